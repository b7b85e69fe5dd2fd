#include "platform/os_class.h"

#include "win32/version.h"

#include <cstring>

int GetOsClass() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return kOsUnknown;
    const DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
    switch (info.dwPlatformId) {
        case VER_PLATFORM_WIN32_WINDOWS:
            if (major == 4 && minor == 10)
                return kOsWin98;
            if (major == 4 && minor == 90)
                return kOsWinMe;
            return kOsWin95;
        case VER_PLATFORM_WIN32_NT:
            if (major == 5 && minor == 0)
                return kOsWin2000;
            if (major > 5 || (major == 5 && minor >= 1))
                return kOsXpOrLater;
            if (major == 4 && minor == 0)
                return kOsNt4;
            return kOsUnknown;
        default:
            return kOsUnknown;
    }
}
