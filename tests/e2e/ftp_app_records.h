// The client applications' records a host reads when it connects to a peer's object exchange
// service, written into a host's home before (or while) it runs: no security asked of the link,
// the service class as UUID and GUID. And the machine setting a host whose services start from
// their records needs.
#pragma once

#include "support/temp_home.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zorian::testing {

inline void WriteClientRecord(const std::string& home, const char* subkey, DWORD uuid16,
                              const std::string& name) {
    HomeInUse inUse(home);
    const std::string key = std::string("Software\\Kelvorn\\BTConfig\\Applications\\") + subkey;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              0);
    const auto dword = [&](const char* value, DWORD v) {
        RegSetValueExA(k, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    };
    const auto text = [&](const char* value, const std::string& t) {
        RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                       static_cast<DWORD>(t.size() + 1));
    };
    char guid[48];
    std::snprintf(guid, sizeof guid, "{%08X-0000-1000-8000-00805F9B34FB}",
                  static_cast<unsigned>(uuid16));
    dword("UUID", uuid16);
    dword("Authorization", 0);
    dword("Authentication", 0);
    dword("Encryption", 0);
    dword("SecurityId", 0);
    text("Name", name);
    text("GUID", guid);
    RegCloseKey(k);
}

// The machine's settings of an installation that runs no setup wizard, written before the
// host's first start: that start then keeps each service record's automatic start, which the
// wizard's rebuild of the user's settings clears.
inline void WriteNoSetupWizard(const std::string& home) {
    HomeInUse inUse(home);
    HKEY general = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\BTConfig\\General", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &general, nullptr),
              0);
    const DWORD noWizard = 0;
    RegSetValueExA(general, "ShowSvcWizardOnStartup", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&noWizard), sizeof noWizard);
    RegCloseKey(general);
}

}  // namespace zorian::testing
