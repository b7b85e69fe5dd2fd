// The COM ports and modems that the suite's device library lists (the ports the device installer
// made), with the system's COM name database filling in the numbers other ports hold.
#include "common/port_modem_utils.h"
#include "suite/installer/installer_state.h"
#include "support/temp_home.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace {

class PortModemUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The installer's folder, as the installer makes it.
        ASSERT_EQ(::mkdir((home.path() + "/installer").c_str(), 0700), 0);
        ASSERT_TRUE(installer::Update([](installer::State& state) {
            state.ports.push_back({5, installer::PortKind::Serial, false});
            state.ports.push_back({7, installer::PortKind::DialupModem, false});
        }));
    }
    static void WriteComDb(BYTE first) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "System\\CurrentControlSet\\Control\\COM Name Arbiter", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        BYTE comDb[32] = {first};
        ASSERT_EQ(RegSetValueExA(key, "ComDB", 0, REG_BINARY, comDb, sizeof comDb), 0);
        RegCloseKey(key);
    }
    TempHome home;
};

TEST_F(PortModemUtilsTest, PortsOfTheLibraryAndTheNameDatabase) {
    WriteComDb(0x15);  // COM1, COM3 and COM5
    CBtPortUtils ports;
    ASSERT_EQ(ports.Refresh(), 0);
    EXPECT_EQ(ports.m_count, 4u);
    EXPECT_FALSE(ports.IsFree(1));
    EXPECT_TRUE(ports.IsFree(2));
    EXPECT_FALSE(ports.IsBluetooth(3));
    EXPECT_TRUE(ports.IsBluetooth(5));  // listed: the database does not change it
    EXPECT_TRUE(ports.IsBluetooth(7));
    EXPECT_EQ(ports.IsPresent(7), 1u);
    EXPECT_EQ(ports.IsPresent(200), 0u);
    EXPECT_FALSE(ports.IsFree(127));
    EXPECT_EQ(ports.FindFree(0), 0u);  // entry 0 is free by construction
    EXPECT_EQ(ports.FindFree(1), 2u);
    EXPECT_EQ(ports.FindPort(1, 1), 5u);
    EXPECT_EQ(ports.FindPort(6, 0), 0u);
    EXPECT_EQ(ports.FindPort(2, 0), 3u);
    ports.ClearPort(5);
    EXPECT_TRUE(ports.IsFree(5));
}

TEST_F(PortModemUtilsTest, ModemsAreTheDeviceLibrarysWithTheBluetoothOnesMarked) {
    CBtModemUtils modems;
    ASSERT_EQ(modems.m_count, 1u);
    EXPECT_NE(std::strstr(modems.Name(0), "Bluetooth"), nullptr);
    EXPECT_NE(std::strstr(modems.Name(0), "COM7"), nullptr);
    EXPECT_TRUE(modems.IsBluetooth(0));
    EXPECT_EQ(modems.FindModem(1, 0), 0u);
    EXPECT_EQ(modems.FindModem(0, 0), kNoModem);  // no modem but the Bluetooth one
    EXPECT_EQ(modems.FindModem(1, 1), kNoModem);
    EXPECT_STREQ(modems.Name(3), "");
}

}  // namespace
