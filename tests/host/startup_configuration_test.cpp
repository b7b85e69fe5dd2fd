// The host's start-up configuration in this process, against a private home: each step leaves
// its mark, and the suite's service configuration is called in its place in the order.
#include "host/startup_configuration.h"

#include "config/cfg_paths.h"
#include "config/install_cfg.h"
#include "platform/startup_config.h"
#include "support/temp_home.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void SetDword(HKEY hive, const char* path, const char* name, DWORD value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(hive, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

DWORD GetDword(HKEY hive, const char* path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(hive, path, 0, KEY_READ, &key) != 0)
        return 0;
    DWORD value = 0, size = sizeof value;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
}

TEST(StartupConfiguration, MigratesTheUserCallsTheSuiteReadsThePrinterAndAgesDevices) {
    TempHome home;
    const std::string calls = home.path() + "/calls.log";
    setenv("MORVANE_SUITE_CALL_LOG", calls.c_str(), 1);
    // A print scheduler that is not there: no default printer.
    setenv("CUPS_SERVER", (home.path() + "/no-cups.sock").c_str(), 1);
    CBTInstallCfg install;
    std::snprintf(install.m_krxVers, sizeof install.m_krxVers, "2.0");
    ASSERT_EQ(install.Write(), 0);
    SetDword(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\BTConfig\\General", "TemplateOnly", 5);
    SetDword(HKEY_LOCAL_MACHINE, kDevicesRoot, "TimeStamp", 1);
    std::snprintf(g_defaultPrinter.name, sizeof g_defaultPrinter.name, "stale");
    g_defaultPrinter.usable = 1;

    RunStartupConfiguration();
    unsetenv("MORVANE_SUITE_CALL_LOG");
    unsetenv("CUPS_SERVER");

    // The user's tree came from the machine's template.
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, "Software\\Kelvorn\\BTConfig\\General", "TemplateOnly"),
              5u);
    std::ifstream in(calls);
    std::stringstream log;
    log << in.rdbuf();
    // The migration's audio set-up first, then the service configuration's two calls.
    EXPECT_EQ(log.str(),
              "SetupDefaultAudio\nCARVELL_DisableOutlookPreFirstRunMessage\n"
              "CARVELL_ConfigureServices 0\n");
    EXPECT_STREQ(g_defaultPrinter.name, "");
    EXPECT_EQ(g_defaultPrinter.usable, 0);
    // The device list was aged today.
    SYSTEMTIME now;
    GetSystemTime(&now);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kDevicesRoot, "TimeStamp"), DosDateOf(now));
}

}  // namespace
