// The fax port store: after a fax client brings the Bluetooth fax modem in, only it may fax out.
#include "profiles/serial/fax_port_store.h"
#include "support/temp_home.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Port {
    const char* key;
    const char* device;
    DWORD flags;
    DWORD priority;
};

class FaxPortStoreTest : public ::testing::Test {
  protected:
    void Write(const Port& p) {
        HKEY key = nullptr;
        const std::string path = std::string(kFaxPortsRoot) + "\\" + p.key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "DeviceName", 0, REG_SZ, reinterpret_cast<const BYTE*>(p.device),
                       static_cast<DWORD>(std::strlen(p.device) + 1));
        RegSetValueExA(key, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&p.flags), 4);
        RegSetValueExA(key, "Priority", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&p.priority),
                       4);
        RegCloseKey(key);
    }
    DWORD Read(const char* port, const char* value) {
        HKEY key = nullptr;
        const std::string path = std::string(kFaxPortsRoot) + "\\" + port;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return 0xFFFFFFFF;
        DWORD v = 0, size = 4, type = 0;
        RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(key);
        return v;
    }
    TempHome home;
};

TEST_F(FaxPortStoreTest, WithoutAStoreNothingIsConfigured) {
    EXPECT_FALSE(ConfigureFaxPorts());
}

TEST_F(FaxPortStoreTest, OnlyTheFaxModemSendsAfterwards) {
    const Port ports[] = {
        {"1", "Bluetooth Modem", kFaxPortSend | kFaxPortReceive, 1},
        {"2", "Office Modem", kFaxPortSend | kFaxPortReceive, 2},
        {"3", "bluetooth fax modem", kFaxPortSend | kFaxPortReceive, 3},
        {"4", "Bluetooth Null Modem", kFaxPortReceive, 4},
    };
    for (const Port& p : ports)
        Write(p);
    ASSERT_TRUE(ConfigureFaxPorts());
    const struct {
        const char* port;
        DWORD flags;
        DWORD priority;
    } want[] = {
        {"1", 0, 4},                  // sent first: now last, and neither sends nor receives
        {"2", kFaxPortSend | kFaxPortReceive, 1},
        {"3", kFaxPortSend, 2},       // the fax modem sends but does not answer calls
        {"4", 0, 3},                  // received only: its priority moved up with the others
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.port);
        EXPECT_EQ(Read(w.port, "Flags"), w.flags);
        EXPECT_EQ(Read(w.port, "Priority"), w.priority);
    }
}

}  // namespace
