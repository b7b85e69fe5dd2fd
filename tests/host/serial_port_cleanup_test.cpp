// The clean-up of serial-port settings whose COM port has gone (window timer 444).
#include "host/serial_port_cleanup.h"
#include "support/temp_home.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Removal {
    bool server;
    DWORD port;
};
std::vector<Removal> removals;
bool listFails = false;

void Put(const std::string& path, std::initializer_list<std::pair<const char*, DWORD>> values) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    for (auto& [name, value] : values)
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
}

bool Exists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != 0)
        return false;
    RegCloseKey(key);
    return true;
}

class SerialPortCleanup : public ::testing::Test {
  protected:
    void SetUp() override {
        removals.clear();
        listFails = false;
        ResetSerialCleanupState();
        SerialCleanupHooks hooks;
        hooks.isRadioUp = [] { return true; };
        // Ports 6 and 7 are installed.
        hooks.enumeratePorts = [](BYTE* table) {
            table[6] = table[7] = 1;
            return !listFails;
        };
        hooks.removeConnection = [](bool server, DWORD port) {
            removals.push_back({server, port});
        };
        SetSerialCleanupHooks(hooks);
        Put("Software\\Kelvorn\\BtConfig\\General", {{"AutoDeleteSPP", 1}});
    }
    void TearDown() override { SetSerialCleanupHooks({}); }

    static void Tick() { AutoDeleteSppTimerProc(nullptr, WM_TIMER, kSerialCleanupTimer, 0); }

    TempHome home_;
    const std::string apps_ = "Software\\Kelvorn\\BTConfig\\Applications\\";
    const std::string services_ = "Software\\Kelvorn\\BTConfig\\Services\\";
    const std::string shortcuts_ = "Software\\Kelvorn\\Connections\\";
};

TEST_F(SerialPortCleanup, AnApplicationOnAVanishedPortGoesWithTheShortcutsToVanishedPorts) {
    Put(apps_ + "0001", {{"UUID", 0x1101}, {"ComPortNumber", 6}});
    Put(apps_ + "0002", {{"UUID", 0x1101}, {"ComPortNumber", 5}});
    Put(apps_ + "0003", {{"UUID", 0x1101}, {"ComPortNumber", 9}});
    Put(shortcuts_ + "Modem on 9", {{"UUID", 0x1101}, {"ComPortNumber", 9}});
    Put(shortcuts_ + "Printer on 7", {{"UUID", 0x1101}, {"ComPortNumber", 7}});
    Put(shortcuts_ + "Phone on 8", {{"UUID", 0x1101}, {"ComPortNumber", 8}});
    Tick();
    EXPECT_TRUE(Exists(apps_ + "0001"));
    EXPECT_FALSE(Exists(apps_ + "0002")) << "the first application on a vanished port";
    EXPECT_TRUE(Exists(apps_ + "0003")) << "one application per tick";
    EXPECT_FALSE(Exists(shortcuts_ + "Modem on 9"));
    EXPECT_FALSE(Exists(shortcuts_ + "Phone on 8"));
    EXPECT_TRUE(Exists(shortcuts_ + "Printer on 7"));
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_FALSE(removals[0].server);
    EXPECT_NE(removals[0].port, 5u) << "the port of the last record deleted: a shortcut's";
}

TEST_F(SerialPortCleanup, WithoutApplicationsOnlyTheFirstServiceOnAVanishedPortGoes) {
    Put(services_ + "0001", {{"UUID", 0x1101}, {"ComPortNumber", 3}});
    Put(services_ + "0002", {{"UUID", 0x1101}, {"ComPortNumber", 4}});
    Tick();
    EXPECT_FALSE(Exists(services_ + "0001"));
    EXPECT_TRUE(Exists(services_ + "0002"));
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_TRUE(removals[0].server);
    EXPECT_EQ(removals[0].port, 3u);
}

TEST_F(SerialPortCleanup, NothingGoesWhenThePortsCannotBeListedOrTheCleanUpIsOff) {
    Put(apps_ + "0001", {{"UUID", 0x1101}, {"ComPortNumber", 5}});
    listFails = true;
    Tick();
    EXPECT_TRUE(Exists(apps_ + "0001"));
    listFails = false;
    Put("Software\\Kelvorn\\BtConfig\\General", {{"AutoDeleteSPP", 2}});
    Tick();
    EXPECT_TRUE(Exists(apps_ + "0001"));
    EXPECT_TRUE(removals.empty());
}

}  // namespace
