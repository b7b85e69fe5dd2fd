#include "win32/locale.h"

#include "win32/errors.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ISO 3166 two-letter code of the locale's territory.
std::string Territory() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value)
            continue;
        const char* underscore = std::strchr(value, '_');
        if (underscore && std::isalpha(static_cast<unsigned char>(underscore[1])) &&
            std::isalpha(static_cast<unsigned char>(underscore[2]))) {
            return {static_cast<char>(std::toupper(static_cast<unsigned char>(underscore[1]))),
                    static_cast<char>(std::toupper(static_cast<unsigned char>(underscore[2])))};
        }
        break;  // the first variable set decides, as for the C library
    }
    return "US";
}

int CopyText(const std::string& text, LPSTR data, int size) {
    int needed = static_cast<int>(text.size()) + 1;
    if (size == 0)
        return needed;
    if (!data || size < needed) {
        SetLastError(size < 0 || !data ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text.c_str(), static_cast<size_t>(needed));
    return needed;
}

}  // namespace

GEOID GetUserGeoID(GEOCLASS geoClass) {
    if (geoClass != GEOCLASS_NATION)
        return GEOID_NOT_AVAILABLE;
    std::string t = Territory();
    return (static_cast<GEOID>(t[0]) << 8) | static_cast<GEOID>(t[1]);
}

int GetGeoInfoA(GEOID location, GEOTYPE type, LPSTR data, int size, LANGID) {
    char a = static_cast<char>((location >> 8) & 0xFF), b = static_cast<char>(location & 0xFF);
    if (type != GEO_ISO2 || !std::isupper(static_cast<unsigned char>(a)) ||
        !std::isupper(static_cast<unsigned char>(b))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyText(std::string{a, b}, data, size);
}

int GetLocaleInfoA(LCID, LCTYPE type, LPSTR data, int size) {
    if (type != LOCALE_ICOUNTRY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    struct Code {
        const char* iso2;
        const char* dial;
    };
    static constexpr Code kCodes[] = {
        {"US", "1"},  {"CA", "2"},  {"RU", "7"},  {"NL", "31"},  {"BE", "32"}, {"FR", "33"},
        {"ES", "34"}, {"IT", "39"}, {"CH", "41"}, {"AT", "43"},  {"GB", "44"}, {"DK", "45"},
        {"SE", "46"}, {"NO", "47"}, {"PL", "48"}, {"DE", "49"},  {"BR", "55"}, {"AU", "61"},
        {"JP", "81"}, {"KR", "82"}, {"CN", "86"}, {"TW", "886"}, {"IN", "91"}, {"FI", "358"},
    };
    std::string territory = Territory();
    const char* dial = "1";
    for (const Code& c : kCodes)
        if (territory == c.iso2)
            dial = c.dial;
    return CopyText(dial, data, size);
}
