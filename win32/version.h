// The operating-system version the system sees. The host runs as Windows XP (NT 5.1, build
// 2600, Service Pack 2) unless the environment variable MORVANE_OS_VERSION names another:
//
//   MORVANE_OS_VERSION = <platform>-<major>.<minor>[.<build>]   or   fail
//
// <platform> is "nt" (the NT family), "win" (the 95/98/Me family) or "win32s". Examples:
// "win-4.0" (95), "win-4.10" (98), "win-4.90" (Me), "nt-4.0", "nt-5.0" (2000), "nt-5.2",
// "nt-6.1". "fail" makes the version query fail, as it could on an old system. The variable is
// read on every call, so tests can switch it; a value that does not parse is reported once on
// stderr and XP is used.
#pragma once

#include "win32/types.h"

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;  // 0
    DWORD dwMajorVersion;       // 4
    DWORD dwMinorVersion;       // 8
    DWORD dwBuildNumber;        // 12
    DWORD dwPlatformId;         // 16
    CHAR szCSDVersion[128];     // 20
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;  // 0
    DWORD dwMajorVersion;       // 4
    DWORD dwMinorVersion;       // 8
    DWORD dwBuildNumber;        // 12
    DWORD dwPlatformId;         // 16
    CHAR szCSDVersion[128];     // 20
    WORD wServicePackMajor;     // 148
    WORD wServicePackMinor;     // 150
    WORD wSuiteMask;            // 152
    BYTE wProductType;          // 154
    BYTE wReserved;             // 155
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

// The size field must be 148 or 156 (ERROR_INSUFFICIENT_BUFFER otherwise).
BOOL GetVersionExA(OSVERSIONINFOA* info);
