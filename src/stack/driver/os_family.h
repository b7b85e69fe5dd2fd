// Which driver and transport names the stack uses: the Windows NT family (NT 4, 2000, XP) or
// the 95/98/Me family with its ".VXD" device names and shared reader handle.
#pragma once

#include "win32/windows.h"

inline bool StackIsNtFamily() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           info.dwMajorVersion >= 4;
}
