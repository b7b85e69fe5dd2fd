#include "platform/country.h"

#include "platform/os_class.h"

#include "win32/locale.h"

#include <cstring>

BOOL IsCountryFrOrCn() {
    char name[10] = {};
    int os = GetOsClass();
    if (os > kOsWin2000 || os == kOsWinMe) {
        GEOID nation = GetUserGeoID(GEOCLASS_NATION);
        if (GetGeoInfoA(nation, GEO_ISO2, name, sizeof name, 0x409) == 0)
            return FALSE;
        return std::strcmp(name, "FR") == 0 || std::strcmp(name, "CN") == 0;
    }
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_ICOUNTRY, name, sizeof name) == 0)
        return FALSE;
    return std::strcmp(name, "33") == 0 || std::strcmp(name, "86") == 0;
}
