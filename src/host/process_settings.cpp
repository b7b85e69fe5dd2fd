#include "host/process_settings.h"

#include "win32/windows.h"

#include <cstdio>

namespace {
constexpr LCID kLocaleUserDefault = 0x0400;
constexpr LCTYPE kLocaleDefaultAnsiCodePage = 0x1004;
}  // namespace

void InitProcessSettings() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    UseWideFileApi = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    char text[11] = {};
    int codePage = 0;
    if (GetLocaleInfoA(kLocaleUserDefault, kLocaleDefaultAnsiCodePage, text, sizeof text) > 0 &&
        std::sscanf(text, "%d", &codePage) == 1)
        AnsiCodePage = static_cast<UINT>(codePage);
    else
        AnsiCodePage = 3;
    Utf8CodePage = IsValidCodePage(65001) ? 65001 : 1252;
}
