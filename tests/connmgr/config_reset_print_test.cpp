// The configuration reset's printing step follows the default printer through a private CUPS
// scheduler: without a usable default printer the print servers go, with one they start again;
// and the whole reset works on the servers while holding the manager's lock.
#include "support/service_harness.h"

#include "common/printer_utils.h"
#include "stack/obex/obex_util.h"
#include "support/private_cups.h"

namespace comif_test {
namespace {

using ConfigResetPrintTest = ComIfTest;

bool PrintServersRun() {
    CBtComIfLock lock;
    return g_btComIf.m_hcrpServer.object && g_btComIf.m_printImagingServer && g_btComIf.m_bppServer;
}

// The default printer "Office" on a USB port, with its stored device id.
void StoreOfficeId() {
    const std::string text = "MFG:Fake;MDL:Office;";
    std::vector<BYTE> id(text.size() + 2);
    id[1] = static_cast<BYTE>(id.size());
    std::copy(text.begin(), text.end(), id.begin() + 2);
    Save1284Data(id, "USB001", nullptr);
}

TEST_F(ConfigResetPrintTest, PrintServersFollowTheDefaultPrinter) {
    testsupport::PrivateCups cups({{"Office", "usb://Fake/Office", false, {}, true}});
    if (!cups.ok())
        GTEST_SKIP() << "no private CUPS scheduler: " << cups.error();
    StoreOfficeId();
    OBEX_RegisterLayerHooks();  // the print imaging server runs on the OBEX engine
    AddServiceRecord(UUID_HCRP_PRINT, "Printing", 1);
    AddServiceRecord(UUID_IMAGING_RESPONDER, "Imaging", 0);
    Up();
    ASSERT_TRUE(PrintServersRun());
    {
        // A scheduler without printers: no default printer.
        testsupport::PrivateCups none({});
        ASSERT_TRUE(none.ok()) << none.error();
        EXPECT_EQ(g_btComIf.ResetConfiguration(), BT_SUCCESS);
    }
    EXPECT_TRUE(Eventually([] {
        CBtComIfLock lock;
        return g_btComIf.m_bppServer.get() == nullptr;
    }));
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_hcrpServer.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_hcrpServer.autoStarted, 0u);
    }
    // The usable default printer is back: the servers start again.
    EXPECT_EQ(g_btComIf.ResetConfiguration(), BT_SUCCESS);
    EXPECT_TRUE(PrintServersRun());
    CBTPrintServiceCfg print;
    ASSERT_EQ(print.Read(), 0);
    EXPECT_STREQ(print.m_printerName, "Office");
}

TEST_F(ConfigResetPrintTest, TheResetRereadsTheRunningPrintingService) {
    // The basic printing server, which runs beside the print servers, rereads its settings in
    // place: the same object carries the new name.
    testsupport::PrivateCups cups({{"Office", "usb://Fake/Office", false, {}, true}});
    if (!cups.ok())
        GTEST_SKIP() << "no private CUPS scheduler: " << cups.error();
    StoreOfficeId();
    OBEX_RegisterLayerHooks();
    AddServiceRecord(UUID_HCRP_PRINT, "Printing", 1);
    Up();
    CBtBppService* before = nullptr;
    ASSERT_TRUE(Eventually([&] {
        CBtComIfLock lock;
        before = g_btComIf.m_bppServer.get();
        return before != nullptr;
    }));
    CBTPrintServiceCfg print;
    ASSERT_EQ(print.Read(), 0);
    CopyTextField(print.m_name, sizeof print.m_name, "Printing Two");
    ASSERT_EQ(print.Write(), 0);
    g_btComIf.ResetConfiguration();
    CBtComIfLock lock;
    ASSERT_EQ(g_btComIf.m_bppServer.get(), before);
    EXPECT_STREQ(g_btComIf.m_bppServer->m_pCfg->m_name, "Printing Two");
}

}  // namespace
}  // namespace comif_test
