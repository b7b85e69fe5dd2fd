#include "win32/version.h"

#include "win32/errors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Version {
    DWORD platform;
    DWORD major;
    DWORD minor;
    DWORD build;
};

// Build numbers of the released systems, for versions given without one.
DWORD DefaultBuild(const Version& v) {
    struct Known {
        DWORD platform, major, minor, build;
    };
    static constexpr Known kKnown[] = {
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950},   {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1998},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000}, {VER_PLATFORM_WIN32_NT, 3, 51, 1057},
        {VER_PLATFORM_WIN32_NT, 4, 0, 1381},       {VER_PLATFORM_WIN32_NT, 5, 0, 2195},
        {VER_PLATFORM_WIN32_NT, 5, 1, 2600},       {VER_PLATFORM_WIN32_NT, 5, 2, 3790},
        {VER_PLATFORM_WIN32_NT, 6, 0, 6000},       {VER_PLATFORM_WIN32_NT, 6, 1, 7600},
    };
    for (const Known& k : kKnown)
        if (k.platform == v.platform && k.major == v.major && k.minor == v.minor)
            return k.build;
    return 0;
}

bool Parse(const char* text, Version& out) {
    std::string s(text);
    size_t dash = s.find('-');
    if (dash == std::string::npos)
        return false;
    std::string platform = s.substr(0, dash);
    if (platform == "nt")
        out.platform = VER_PLATFORM_WIN32_NT;
    else if (platform == "win")
        out.platform = VER_PLATFORM_WIN32_WINDOWS;
    else if (platform == "win32s")
        out.platform = VER_PLATFORM_WIN32s;
    else
        return false;
    unsigned major = 0, minor = 0, build = 0;
    int consumed = 0;
    const char* numbers = text + dash + 1;
    int fields = std::sscanf(numbers, "%u.%u%n.%u%n", &major, &minor, &consumed, &build, &consumed);
    if (fields < 2 || numbers[consumed] != '\0')
        return false;
    out.major = major;
    out.minor = minor;
    out.build = fields == 3 ? build : 0;
    if (fields < 3)
        out.build = DefaultBuild(out);
    return true;
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Version v{VER_PLATFORM_WIN32_NT, 5, 1, 2600};
    const char* csd = "Service Pack 2";
    WORD servicePack = 2;
    if (const char* env = std::getenv("MORVANE_OS_VERSION"); env && *env) {
        if (std::strcmp(env, "fail") == 0) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        Version parsed{};
        if (Parse(env, parsed)) {
            v = parsed;
            csd = "";
            servicePack = 0;
        } else {
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true))
                std::fprintf(stderr,
                             "MORVANE_OS_VERSION=%s is not <nt|win|win32s>-<major>.<minor>; "
                             "running as Windows XP\n",
                             env);
        }
    }
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    // The 95/98/Me family keeps the version in the high word of the build number.
    info->dwBuildNumber = v.platform == VER_PLATFORM_WIN32_WINDOWS
                              ? (v.major << 24) | (v.minor << 16) | (v.build & 0xFFFF)
                              : v.build;
    info->dwPlatformId = v.platform;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strncpy(info->szCSDVersion, csd, sizeof info->szCSDVersion - 1);
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
        ex->wServicePackMajor = servicePack;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS
        ex->wProductType = 1;    // VER_NT_WORKSTATION
        ex->wReserved = 0;
    }
    return TRUE;
}
