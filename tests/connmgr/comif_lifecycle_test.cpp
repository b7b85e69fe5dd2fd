// The manager follows the radio: every configured service starts by its class when the radio
// comes up, everything is deleted when it goes down, with a device status broadcast each way.
#include "stack/btm/btm_requests.h"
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
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_syncServer.object, nullptr);
    }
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

// The manager starts on a radio it follows up already, as when the stack's event reader heard
// the radio come up on this start before the manager's own start ran: clients are not told
// "up" a second time, and the services started are kept, not started again.
TEST_F(ComIfTest, TheManagerStartingOnARadioItFollowsUpAnnouncesNothingAgain) {
    AddServiceRecord(0x1105, "Object Push", 1);
    Up();
    CBtOppService* opp = nullptr;
    {
        CBtComIfLock lock;
        opp = g_btComIf.m_oppServer.object.get();
        ASSERT_NE(opp, nullptr);
    }
    const size_t events = status->Events().size();
    g_btComIf.Init();
    EXPECT_EQ(CBtComIf::IsRadioUp(), 1);
    EXPECT_EQ(status->Events().size(), events) << "a second \"up\" for one radio-up";
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_oppServer.object.get(), opp);
}

// The radio goes between the stack's start (from which IsDeviceUp answers 1) and the manager's:
// the manager's start tells clients that it is down, and they hear it come up as usual.
TEST_F(ComIfTest, RadioGoneBeforeTheManagerStartsIsAnnouncedDown) {
    StackTransportConfig config{};
    config.type = STACK_TRANSPORT_NONE;
    stack.Init(config);
    stack.Tick();
    ASSERT_TRUE(BTM_IsDeviceUp());
    SetAttached(false);
    stack.Tick();
    EXPECT_TRUE(SawDeviceStatus(0));
    SetAttached(true);
    EXPECT_TRUE(SawDeviceStatus(1));
    EXPECT_EQ(CBtComIf::IsRadioUp(), 1);
}

// The driver goes away under the running stack (every handle of the host ends, as when the
// radio daemon dies): clients hear the radio go down, the services go, and nothing answers
// that the radio is up; while the driver cannot be opened the stack waits, and once it can,
// the stack and the manager start again by themselves and the services come back.
TEST_F(ComIfTest, LostDriverIsRadioDownAndTheStackComesBackWithIt) {
    AddServiceRecord(0x1105, "Object Push", 1);
    Up();
    auto serving = [] {
        CBtComIfLock lock;
        return g_btComIf.m_oppServer.object != nullptr;
    };
    ASSERT_TRUE(serving());
    win32::SetDeviceProvider([](const win32::DeviceName&, DWORD& error) {
        error = ERROR_FILE_NOT_FOUND;  // the daemon's socket is gone
        return std::shared_ptr<win32::DeviceConnection>();
    });
    radio.Locked([&](zorian::Radio& r) {
        std::vector<zorian::Session*> hosts;
        for (uint64_t id = 1; id < 1000; ++id)
            if (zorian::Session* s = r.FindSession(id); s && s->controller == a)
                hosts.push_back(s);
        for (zorian::Session* s : hosts)
            r.Close(*s);
        return 0;
    });
    ASSERT_TRUE(SawDeviceStatus(0));
    EXPECT_EQ(CBtComIf::IsRadioUp(), 0);
    EXPECT_FALSE(serving());
    EXPECT_FALSE(BTM_IsDeviceUp());
    const size_t events = status->Events().size();
    stack.Tick(3);  // no driver yet: tried each tick, nothing changes
    EXPECT_EQ(status->Events().size(), events);
    EXPECT_EQ(CBtComIf::IsRadioUp(), 0);

    radio.UseFor(*a);  // the driver can be opened again
    for (int tick = 0; tick < 10 && CBtComIf::IsRadioUp() == 0; ++tick) {
        stack.Tick();
        Eventually([] { return CBtComIf::IsRadioUp() == 1; }, 50);
    }
    const auto after = status->Events();
    ASSERT_EQ(after.size(), events + 1);
    EXPECT_EQ(after.back().id, DISPID_DeviceStatus);
    EXPECT_EQ(after.back().args, (std::vector<LONG>{0, 1}));
    EXPECT_TRUE(Eventually(serving));
    EXPECT_TRUE(BTM_IsDeviceUp());
}

}  // namespace
