// The manager follows the radio: every configured service starts by its class when the radio
// comes up, everything is deleted when it goes down, with a device status broadcast each way.
#include "stack/btu/btu.h"
#include "support/service_harness.h"

#include "stack/obex/obex_util.h"

namespace {

using namespace comif_test;

TEST_F(ComIfTest, RadioUpStartsConfiguredServicesAndDownDeletesThem) {
    AddServiceRecord(0x1105, "Object Push", 1);
    AddServiceRecord(0x1106, "File Transfer", 1);
    AddServiceRecord(0x1107, "Unknown class", 1);  // no such service: skipped
    AddServiceRecord(0x1104, "Sync", 0);           // Auto off
    AddServiceRecord(0x1108, "Headset", 1);        // the headset and the hands-free unit
    Up();
    ASSERT_EQ(CBtComIf::IsRadioUp(), 1);
    const auto upEvents = status->Events();
    ASSERT_EQ(upEvents.size(), 1u);
    EXPECT_EQ(upEvents[0].id, DISPID_DeviceStatus);
    EXPECT_FALSE(Logged("new CBtSyncService"));
    CBtOppService* opp = nullptr;
    {
        CBtComIfLock lock;
        opp = g_btComIf.m_oppServer.object.get();
        ASSERT_NE(opp, nullptr);
        EXPECT_EQ(opp->m_bStarted, 1u);
        ASSERT_NE(g_btComIf.m_ftpServer.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_ftpServer.object->m_bStarted, 1u);
        EXPECT_EQ(g_btComIf.m_oppServer.autoStarted, 1u);
        ASSERT_NE(g_btComIf.m_headset.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_headset.object->m_bStarted, 1u);
        ASSERT_NE(g_btComIf.m_handsFree.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_handsFree.object->m_bStarted, 1u);
        EXPECT_EQ(g_btComIf.m_handsFree.object->m_bDeleteWhenDone, 0u);
        ASSERT_NE(g_btComIf.m_audioSink.get(), nullptr);  // the audio sink beside the headset
        EXPECT_EQ(g_btComIf.m_audioSink->m_bStarted, 1u);
    }

    // A second radio-up report changes nothing.
    BtComIf::device_state_cb();
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_oppServer.object.get(), opp);
    }
    EXPECT_EQ(status->Events().size(), 1u);

    SetAttached(false);
    ASSERT_TRUE(SawDeviceStatus(0));
    EXPECT_EQ(CBtComIf::IsRadioUp(), 0);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_oppServer.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_ftpServer.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_headset.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_handsFree.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_audioSink.get(), nullptr);
    }

    SetAttached(true);
    ASSERT_TRUE(Eventually([] {
        CBtComIfLock lock;
        return g_btComIf.m_oppServer.object.get() != nullptr;
    }));
}

TEST_F(ComIfTest, FailedStartsLeaveTheServiceAbsent) {
    AddServiceRecord(0x1126, "Printing", 1);
    AddServiceRecord(0x1105, "Object Push", 1);
    // No printer is installed: the HCRP service cannot start; without its OBEX engine running,
    // neither can the object push service.
    BTU_LayerHooks() = BtuLayerHooks{};
    OBEX_ForgetStartForTests();  // an earlier test of this process may have started it
    Up();
    CBtComIfLock lock;
    // HCRP keeps its flag clear so that a reset tries again; the others are marked all the same.
    EXPECT_EQ(g_btComIf.m_hcrpServer.object.get(), nullptr);
    EXPECT_EQ(g_btComIf.m_hcrpServer.autoStarted, 0u);
    EXPECT_EQ(g_btComIf.m_oppServer.object.get(), nullptr);
    EXPECT_EQ(g_btComIf.m_oppServer.autoStarted, 1u);
}

TEST_F(ComIfTest, SuspendCountsAsDownUntilResume) {
    AddServiceRecord(0x1105, "Object Push", 1);
    Up();
    WhileAdvancing([] { g_btComIf.Suspend(TRUE); });
    EXPECT_EQ(CBtComIf::IsRadioUp(), 0);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_oppServer.object.get(), nullptr);
    }
    // A radio report while suspending changes nothing.
    BtComIf::device_state_cb();
    EXPECT_EQ(CBtComIf::IsRadioUp(), 0);
    WhileAdvancing([] { g_btComIf.Resume(); });
    EXPECT_EQ(CBtComIf::IsRadioUp(), 1);
}

}  // namespace
