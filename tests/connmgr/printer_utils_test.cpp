// Printers through a private CUPS scheduler: which printers the printing services may use, by
// their port, state and stored device id; the user's default printer; the status byte the
// spooler's state gives; and the per-user store of device ids.
#include "common/printer_utils.h"
#include "support/private_cups.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using testsupport::CupsPrinter;

std::vector<BYTE> IdOf(const std::string& text) {
    std::vector<BYTE> id(text.size() + 2);
    id[0] = static_cast<BYTE>(id.size() >> 8);
    id[1] = static_cast<BYTE>(id.size());
    std::memcpy(id.data() + 2, text.data(), text.size());
    return id;
}

class PrinterUtilsTest : public ::testing::Test {
  protected:
    void StartCups(const std::vector<CupsPrinter>& printers) {
        cups = std::make_unique<testsupport::PrivateCups>(printers);
        if (!cups->ok())
            GTEST_SKIP() << "no private CUPS scheduler: " << cups->error();
    }
    void SetUp() override {
        StartCups({
            {"Office", "usb://Fake/Office", false, {}, true},
            {"Paper", "parallel:/dev/lp0", false, {"media-empty-error"}, false},
            {"Held", "parallel:/dev/lp1", true, {}, false},
            {"Serial", "serial:/dev/ttyS0", false, {}, false},
            {"ToFile", "file:///dev/null", false, {}, false},
            {"Network", "ipp://printer.example/ipp/print", false, {}, false},
        });
    }

    TempHome home;
    std::unique_ptr<testsupport::PrivateCups> cups;
};

TEST_F(PrinterUtilsTest, ListsTheLocalPrintersByPortKind) {
    CBtPrinterUtils printers;
    ASSERT_EQ(printers.m_count, 4u);  // no file or network printer
    const struct {
        const char* name;
        DWORD kind;
        const char* port;
        DWORD offline;
    } cases[] = {
        {"Office", kPortUsb, "USB001", 0},
        {"Paper", kPortLpt, "LPT1:", 0},
        {"Held", kPortLpt, "LPT2:", 1},
        {"Serial", kPortCom, "COM1:", 0},
    };
    for (const auto& c : cases) {
        const DWORD i = printers.FindPrinter(c.name);
        ASSERT_NE(i, kNoPrinter) << c.name;
        EXPECT_EQ(printers.GetPortKind(i), c.kind) << c.name;
        EXPECT_STREQ(printers.PortName(i), c.port) << c.name;
        EXPECT_EQ(printers.IsOffline(i), c.offline) << c.name;
    }
    for (const char* absent : {"ToFile", "Network", "office", ""})
        EXPECT_EQ(printers.FindPrinter(absent), kNoPrinter) << absent;
    EXPECT_EQ(printers.GetPortKind(kNoPrinter), static_cast<DWORD>(kPortKindNone));
    EXPECT_EQ(printers.IsOffline(4), 1u);
    EXPECT_STREQ(printers.PrinterName(9), "");
}

TEST_F(PrinterUtilsTest, UsableByPortStateAndStoredId) {
    CBtPrinterUtils printers;
    // The spooler decides when no id is required: paper out still answers (0x30).
    EXPECT_EQ(GetPrinterStatusByte("Paper", kPortLpt, nullptr), 0x30);
    EXPECT_EQ(GetPrinterStatusByte("Office", kPortUsb, ""), kPrinterReady);
    EXPECT_EQ(GetPrinterStatusByte(nullptr, kPortUsb, nullptr), 0);
    EXPECT_TRUE(printers.IsUsable("Paper", FALSE));
    EXPECT_FALSE(printers.IsUsable("Paper", TRUE));    // no stored id
    EXPECT_FALSE(printers.IsUsable("Held", FALSE));    // offline
    EXPECT_FALSE(printers.IsUsable("Serial", FALSE));  // a COM printer never is
    EXPECT_FALSE(printers.IsUsable("Nobody", FALSE));
    Save1284Data(IdOf("MFG:Fake;MDL:Paper;"), "LPT1:", nullptr);
    EXPECT_TRUE(printers.IsUsable("Paper", TRUE));
}

TEST_F(PrinterUtilsTest, DefaultPrinterIsFoundThroughCups) {
    char name[kPrinterTextSize];
    char port[kPrinterTextSize];
    // Found, but without a stored id not usable; the probe finds none for a raw queue.
    EXPECT_FALSE(ProbeDefaultPrinter(name, port, FALSE));
    EXPECT_STREQ(name, "Office");
    EXPECT_STREQ(port, "USB001");
    EXPECT_FALSE(ProbeDefaultPrinter(name, port, TRUE));
    EXPECT_TRUE(GetPrinter1284Id("Office").empty());

    const std::vector<BYTE> id = IdOf("MFG:Fake;MDL:Office;");
    Save1284Data(id, "USB001", nullptr);
    EXPECT_TRUE(ProbeDefaultPrinter(name, port, FALSE));
    EXPECT_EQ(GetPrinter1284Id("Office"), id);
    EXPECT_TRUE(GetPrinter1284Id("Held").empty());
}

TEST_F(PrinterUtilsTest, StoredIdsAreKeptPerPortInNumberedSubkeys) {
    CBtPrinterUtils printers;
    Save1284Data(IdOf("MDL:One;"), "USB001", "/dev/usb/lp0");
    Save1284Data(IdOf("MDL:Two;"), "LPT1:", nullptr);
    HKEY key = nullptr;
    for (const char* sub : {"0000", "0001"}) {
        const std::string path = std::string("Software\\Kelvorn\\BtConfig\\BTPrintServer\\") + sub;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), 0) << sub;
        RegCloseKey(key);
    }
    char path[kPrinterTextSize] = {};
    EXPECT_EQ(printers.Load1284Id(printers.FindPrinter("Office"), path), IdOf("MDL:One;"));
    EXPECT_STREQ(path, "/dev/usb/lp0");
    EXPECT_EQ(printers.Load1284Id(printers.FindPrinter("Paper"), nullptr), IdOf("MDL:Two;"));
    Delete1284Data();
    EXPECT_TRUE(printers.Load1284Id(printers.FindPrinter("Office"), nullptr).empty());
}

// The kernel's view of the printers, in a folder of the test's own: a USB printer lp0 that reported
// its id, and the parport autoprobe of the first parallel port.
TEST_F(PrinterUtilsTest, TheProbeStoresTheIdsTheDevicesReportAndFallsBackToTheSpoolers) {
    const std::filesystem::path root = std::filesystem::path(home.path()) / "kernel";
    std::filesystem::create_directories(root / "sys/class/usbmisc/lp0/device");
    std::filesystem::create_directories(root / "proc/sys/dev/parport/parport0");
    std::filesystem::create_directories(root / "proc/sys/dev/parport/parport1");
    std::ofstream(root / "sys/class/usbmisc/lp0/device/ieee1284_id")
        << "MFG:Acme;MDL:Laser 9;CMD:PCL;CLS:PRINTER;\n";
    std::ofstream(root / "proc/sys/dev/parport/parport0/autoprobe")
        << "CLASS:PRINTER;\nMODEL:Dot 24;\nMANUFACTURER:Old;\nDESCRIPTION:Dot matrix;\n"
           "COMMAND SET:ESC/P;\n";
    SetPrinterProbeRoots((root / "sys").c_str(), (root / "proc").c_str());
    CBtPrinterUtils printers;
    Save1284Data(IdOf("MDL:Stale;"), "LPT2:", nullptr);
    printers.Probe1284Ids();
    SetPrinterProbeRoots(nullptr, nullptr);

    char path[kPrinterTextSize] = {};
    EXPECT_EQ(printers.Load1284Id(printers.FindPrinter("Office"), path),
              IdOf("MFG:Acme;MDL:Laser 9;CMD:PCL;CLS:PRINTER;"));
    EXPECT_STREQ(path, "/dev/usb/lp0");
    EXPECT_EQ(printers.Load1284Id(printers.FindPrinter("Paper"), nullptr),
              IdOf("CLS:PRINTER;MDL:Dot 24;MFG:Old;DES:Dot matrix;CMD:ESC/P;"));
    // A port the devices said nothing of, and the spooler neither: the old id is gone.
    EXPECT_TRUE(printers.Load1284Id(printers.FindPrinter("Held"), nullptr).empty());
}

TEST_F(PrinterUtilsTest, PrintersAreFoundByPortKindAndNoneHasKindFour) {
    CBtPrinterUtils printers;  // Office USB, Paper and Held LPT, Serial COM, in the scheduler's order
    const DWORD office = printers.FindPrinter("Office"), serial = printers.FindPrinter("Serial");
    const DWORD lpt1 = std::min(printers.FindPrinter("Paper"), printers.FindPrinter("Held"));
    const DWORD lpt2 = std::max(printers.FindPrinter("Paper"), printers.FindPrinter("Held"));
    const struct {
        DWORD kind, start, found;
    } cases[] = {
        {kPortLpt, 0, lpt1},        {kPortLpt, lpt1 + 1, lpt2}, {kPortLpt, lpt2 + 1, kNoPrinter},
        {kPortUsb, 0, office},      {kPortCom, 0, serial},      {4, 0, kNoPrinter},
        {kPortUsb, 99, kNoPrinter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printers.FindPrinterByKind(c.kind, c.start), c.found)
            << "kind " << c.kind << " from " << c.start;
    for (DWORD i = 0; i <= printers.m_count; ++i)
        EXPECT_FALSE(printers.HasKind4(i)) << i;
}

TEST(PrinterUtilsNoDefaultTest, NoDefaultPrinterGivesNothing) {
    TempHome home;
    testsupport::PrivateCups cups({{"Office", "usb://Fake/Office", false, {}, false}});
    if (!cups.ok())
        GTEST_SKIP() << "no private CUPS scheduler: " << cups.error();
    char name[kPrinterTextSize] = "x";
    char port[kPrinterTextSize] = "y";
    EXPECT_FALSE(ProbeDefaultPrinter(name, port, TRUE));
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(port, "");
}

}  // namespace
