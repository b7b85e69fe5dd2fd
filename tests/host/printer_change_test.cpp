// Default-printer changes through a private CUPS scheduler: the poll sees a new default and a
// new printer and posts WM_SETTINGCHANGE; the window's handling stores the new default and
// resets the configuration only while the radio is up, or when the print service should run.
#include "config/service_cfg.h"
#include "common/printer_utils.h"
#include "host/default_printer_change.h"
#include "host/printer_change_source.h"
#include "host/startup_configuration.h"
#include "support/private_cups.h"
#include "support/temp_home.h"
#include "win32/windows.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// One administrative request to the scheduler CUPS_SERVER names.
bool AdminRequest(ipp_op_t op, const char* printer, const char* deviceUri = nullptr) {
    cupsSetServer(nullptr);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http)
        return false;
    ipp_t* request = ippNewRequest(op);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    if (deviceUri)
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUri);
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    httpClose(http);
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

struct Seen {
    int resets = 0;
    bool radioUp = false;
    bool printServerRunning = false;
} seen;

class PrinterChange : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!cups.ok())
            GTEST_SKIP() << "no private CUPS scheduler: " << cups.error();
        seen = Seen{};
        g_defaultPrinter = DefaultPrinterState{};
        PrinterChangeHooks hooks;
        hooks.isRadioUp = [] { return seen.radioUp; };
        hooks.isPrintServerRunning = [] { return seen.printServerRunning; };
        hooks.resetConfiguration = []() -> LONG {
            ++seen.resets;
            return 0;
        };
        SetPrinterChangeHooks(hooks);
    }
    void TearDown() override { SetPrinterChangeHooks(PrinterChangeHooks{}); }

    TempHome home;
    testsupport::PrivateCups cups{{{"Alpha", "usb://Fake/Alpha", false, {}, true},
                                   {"Beta", "usb://Fake/Beta", false, {}, false}}};
};

TEST_F(PrinterChange, TheNewDefaultIsStoredAndResetsTheConfigurationOnlyWithTheRadioUp) {
    OnDefaultPrinterChange();
    EXPECT_STREQ(g_defaultPrinter.name, "Alpha");
    EXPECT_STREQ(g_defaultPrinter.port, "USB001");
    EXPECT_EQ(g_defaultPrinter.usable, 0);
    EXPECT_EQ(seen.resets, 0) << "the radio is down";

    seen.radioUp = true;
    OnDefaultPrinterChange();
    EXPECT_EQ(seen.resets, 0) << "nothing changed";
    ASSERT_TRUE(AdminRequest(IPP_OP_CUPS_SET_DEFAULT, "Beta"));
    OnDefaultPrinterChange();
    EXPECT_STREQ(g_defaultPrinter.name, "Beta");
    EXPECT_EQ(seen.resets, 1);

    // The same printer becoming usable is a change too.
    const std::string text = "MFG:Fake;MDL:Beta;";
    std::vector<BYTE> id(text.size() + 2);
    id[1] = static_cast<BYTE>(id.size());
    std::copy(text.begin(), text.end(), id.begin() + 2);
    Save1284Data(id, "USB002", nullptr);
    OnDefaultPrinterChange();
    EXPECT_EQ(g_defaultPrinter.usable, 1);
    EXPECT_EQ(seen.resets, 2);
}

TEST_F(PrinterChange, AnUnusablePrinterForcesTheResetWhileTheAutomaticPrintServerIsDown) {
    seen.radioUp = true;
    OnDefaultPrinterChange();
    ASSERT_EQ(seen.resets, 1);
    OnDefaultPrinterChange();
    EXPECT_EQ(seen.resets, 1) << "no printing service record";

    CBTPrintServiceCfg record;
    record.m_auto = 1;
    ASSERT_EQ(record.Write(), 0);
    OnDefaultPrinterChange();
    EXPECT_EQ(seen.resets, 2);
    seen.printServerRunning = true;
    OnDefaultPrinterChange();
    EXPECT_EQ(seen.resets, 2);
}

TEST_F(PrinterChange, ThePollSeesANewDefaultAndANewPrinter) {
    PrinterSettingsWatch watch;
    EXPECT_FALSE(watch.Changed());
    ASSERT_TRUE(AdminRequest(IPP_OP_CUPS_SET_DEFAULT, "Beta"));
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());
    ASSERT_TRUE(AdminRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, "Gamma", "usb://Fake/Gamma"));
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());
}

TEST_F(PrinterChange, TheSourcePostsTheChangeAfterAPollPeriod) {
    win32::FakeClock clock;
    win32::SetClock(&clock);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "PrinterChangeTest";
    RegisterClassExA(&wc);
    HWND window = CreateWindowExA(0, "PrinterChangeTest", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    {
        PrinterChangeSource source;
        ASSERT_TRUE(source.Start(window));
        // The first settings are read before the first wait.
        ASSERT_TRUE(clock.AwaitTimedWaiters(1));
        ASSERT_TRUE(AdminRequest(IPP_OP_CUPS_SET_DEFAULT, "Beta"));
        MSG msg;
        EXPECT_FALSE(PeekMessageA(&msg, window, WM_SETTINGCHANGE, WM_SETTINGCHANGE, PM_REMOVE));
        clock.Advance(kPrinterPollMs);
        bool posted = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!posted && std::chrono::steady_clock::now() < deadline) {
            posted = PeekMessageA(&msg, window, WM_SETTINGCHANGE, WM_SETTINGCHANGE, PM_REMOVE);
            if (!posted)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(posted);
        source.Stop();
    }
    DestroyWindow(window);
    UnregisterClassA("PrinterChangeTest", nullptr);
    win32::SetClock(nullptr);
}

}  // namespace
