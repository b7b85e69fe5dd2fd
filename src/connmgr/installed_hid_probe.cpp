// Whether the suite's installation library knows an installed Bluetooth HID device.
#include "connmgr/bt_comif.h"

#include "win32/library.h"

#include <cstring>

namespace {

constexpr DWORD kEnumerationStopped = 1223;  // ERROR_CANCELLED

using EnumCallback = int (*)(const BYTE* addr, void* context);
using EnumInstalledHid = DWORD (*)(EnumCallback callback, void* context);

// Stops the enumeration at the first device when any will do, else at the one asked for.
int StopAtMatch(const BYTE* addr, void* context) {
    if (!context || std::memcmp(context, addr, 6) == 0)
        return 0;
    return 1;
}

}  // namespace

BOOL InstalledHidProbe(const BYTE* filter) {
    HMODULE library = LoadLibraryA("Varn_ins.dll");
    if (!library)
        return FALSE;
    auto enumerate =
        reinterpret_cast<EnumInstalledHid>(GetProcAddress(library, "Varn_EnumInstalledHid"));
    BOOL found = FALSE;
    if (enumerate)
        found = enumerate(StopAtMatch, const_cast<BYTE*>(filter)) == kEnumerationStopped;
    FreeLibrary(library);
    return found;
}
