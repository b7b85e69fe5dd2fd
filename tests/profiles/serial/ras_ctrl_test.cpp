// The dial-up phone book as pppd peer files: listing, reading and re-pointing an entry's
// device, names that could leave the folder refused, and "not present" without pppd.
#include "profiles/serial/ras_ctrl.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class RasCtrlTest : public ::testing::Test {
  protected:
    void TearDown() override { SetPppdProgram(""); }
    void WriteEntry(const std::string& name, const std::string& text) {
        std::ofstream(PppPeersFolder() + "/" + name) << text;
    }
    std::string ReadEntry(const std::string& name) {
        std::ifstream in(PppPeersFolder() + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempHome home;
};

TEST_F(RasCtrlTest, InitNeedsPppd) {
    CRASCtrl ras;
    SetPppdProgram(home.path() + "/missing-pppd");
    EXPECT_FALSE(ras.Init());
    EXPECT_EQ(ras.ErrorText(), "RAS not present");
    SetPppdProgram("/bin/true");
    EXPECT_TRUE(ras.Init());
}

TEST_F(RasCtrlTest, ListsEntriesAndRepointsTheirDevice) {
    CRASCtrl ras;
    WORD count = 7;
    ASSERT_TRUE(ras.EnumEntries(&count));
    EXPECT_EQ(count, 0) << "an empty phone book lists no entry and succeeds";

    WriteEntry("BluetoothConnection", "# dial through the phone\n/dev/ttyS0\n115200\nnoauth\n");
    WriteEntry("Office", "connect 'chat -f office.chat'\n");
    ASSERT_TRUE(ras.EnumEntries(&count));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(ras.GetEntryName(0), "BluetoothConnection");
    EXPECT_EQ(ras.GetEntryName(1), "Office");
    EXPECT_EQ(ras.GetEntryName(2), "");

    std::string device;
    ASSERT_TRUE(ras.GetEntryDeviceName("BluetoothConnection", &device));
    EXPECT_EQ(device, "/dev/ttyS0");
    EXPECT_FALSE(ras.GetEntryDeviceName("Office", &device)) << "no device line";

    const std::string com = home.path() + "/dev/COM10";
    ASSERT_TRUE(ras.SetEntryDevice("BluetoothConnection", com.c_str()));
    EXPECT_EQ(ReadEntry("BluetoothConnection"),
              "# dial through the phone\n" + com + "\n115200\nnoauth\n");
    ASSERT_TRUE(ras.SetEntryDevice("Office", com.c_str()));
    EXPECT_EQ(ReadEntry("Office"), com + "\nconnect 'chat -f office.chat'\n");
    // Only the entries: no temporary file is left beside them.
    ASSERT_TRUE(ras.EnumEntries(&count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(PppPeersFolder()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(RasCtrlTest, RefusesMissingEntriesAndUnsafeNames) {
    CRASCtrl ras;
    WriteEntry("Home", "/dev/ttyS1\n");
    struct Case {
        const char* entry;
        const char* device;
    } cases[] = {
        {"Nobody", "/dev/ttyS0"},           // no such entry: nothing is written
        {"../Home", "/dev/ttyS0"},          // leaves the folder
        {".hidden", "/dev/ttyS0"},
        {"", "/dev/ttyS0"},
        {"Home", "/dev/ttyS0\nplugin evil.so"},  // would add an option to the file
        {"Home", "ttyS0"},                   // not a path
        {"Home", "/dev/tty S0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " -> " + c.device);
        EXPECT_FALSE(ras.SetEntryDevice(c.entry, c.device));
    }
    EXPECT_FALSE(std::filesystem::exists(PppPeersFolder() + "/Nobody"));
    EXPECT_EQ(ReadEntry("Home"), "/dev/ttyS1\n");
}

}  // namespace
