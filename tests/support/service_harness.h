// A host's stack with its connection manager on the in-process radio: controller A is this host,
// B a peer the test drives through its own handles. The stack's timer ticks on a fake clock;
// a management object with an advised client records the device status the manager raises.
#pragma once

#include "automation/management_api.h"
#include "config/service_cfg.h"
#include "connmgr/bt_comif.h"
#include "connmgr/connect_request.h"
#include "drivers/radio/sdp.h"
#include "drivers/radio_host.h"
#include "profiles/profile_classes.h"
#include "stack/btm/btm_events.h"
#include "stack/driver/bt_stack.h"
#include "stack/driver_fake.h"
#include "stack/obex/obex_util.h"
#include "stack/stack_harness.h"
#include "support/recording_sink.h"
#include "support/temp_home.h"
#include "suite/installer/installer_state.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace comif_test {

inline constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
inline constexpr char kAddrB[] = "00:00:00:0b:0b:0b";
inline const BYTE kB[6] = {0x00, 0x00, 0x00, 0x0b, 0x0b, 0x0b};

inline GUID ShortGuid(WORD value) {
    GUID g;
    MakeBaseUuid16(value, &g);
    return g;
}

// Writes a local service record (a numbered subkey of the services' list).
inline void AddServiceRecord(WORD uuid, const char* name, DWORD autoStart) {
    CBTServiceCfg cfg(nullptr);
    cfg.m_uuid = uuid;
    cfg.m_guid = ShortGuid(uuid);
    GuidToText(cfg.m_guid, cfg.m_guidText);  // what a service reads its GUID from
    CopyTextField(cfg.m_name, sizeof cfg.m_name, name);
    cfg.m_auto = autoStart;
    ASSERT_EQ(cfg.Write(), 0);
}

using StatusSink = RecordingSink<&DIID__IBTMApiEvents>;

class ComIfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        win32::SetClock(&clock);
        // The suite's audio devices are installed, as on a machine set up for the suite (the
        // installer's folder as the installer makes it).
        ::mkdir(installer::Folder().c_str(), 0700);
        ASSERT_TRUE(installer::Update([](installer::State& state) {
            state.drivers.push_back(installer::kAudioOldId);
            state.drivers.push_back(installer::kAudioId);
        }));
        ASSERT_EQ(com::ComObject<CBTMApi>::Create(&management), S_OK);
        status = StatusSink::AdviseTo(static_cast<IBTMApi*>(management), &statusCookie);
        a = &radio.AddController(kAddrA, "Host A", 0x000104);
        b = &radio.AddController(kAddrB, "Peer B", 0x5A020C);
        radio.UseFor(*a);
        StackLayerHooks hooks;
        hooks.connMgrInit = [] { g_btComIf.Init(); };
        hooks.connMgrSuspend = [](int flag) { g_btComIf.Suspend(flag); };
        BtStack_SetLayerHooks(hooks);
        // The object exchange servers run on the OBEX engine, as in the host.
        OBEX_RegisterLayerHooks();
        peer = std::make_unique<zorian::testing::Host>(radio, *b);
        peer->Start();
    }
    void TearDown() override {
        if (stack.started())
            Stop();
        peer.reset();
        BtStack_SetLayerHooks({});
        win32::SetClock(nullptr);
        if (management)
            management->Release();  // unadvises the client
        if (status)
            status->Release();
    }

    // Two stack ticks: the stack starts, then the manager.
    void Up() {
        StackTransportConfig config{};
        config.type = STACK_TRANSPORT_NONE;
        stack.Init(config);
        stack.Tick();
        ASSERT_NE(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX);
        zorian::testing::Settle(radio, *a, BTM_GetRegistrationIndex());
        stack.Tick();
        // The radio-up path runs in Init or on the BTM reader, whichever sees the radio first.
        ASSERT_TRUE(SawDeviceStatus(1));
    }
    // The host's stop: the manager goes down, then the stack.
    void Stop() { stack.Stop(BtStack_PrepareShutdown); }
    // Runs `work` on a thread of its own, moving the clock on while anything waits on it (the
    // stack's and the peer's threads wait on the same clock), until the work is done.
    void WhileAdvancing(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        while (!done)
            if (clock.AwaitTimedWaiters(1, std::chrono::milliseconds(5)))
                clock.Advance(100);
        worker.join();
    }
    // Waits (bounded) for the management object's client to be told the radio is up or down.
    bool SawDeviceStatus(LONG up) { return status->WaitForEvent(DISPID_DeviceStatus, {0, up}); }
    // A record of service class `uuid16` with RFCOMM `channel` on B, through B's own driver
    // requests.
    void RecordOnB(WORD uuid16, BYTE channel) {
        auto created = peer->Call(IOCTL_SDP_CREATE_RECORD, Bytes(19, 0), 1020);
        ASSERT_EQ(zorian::testing::StatusOf(created), 0);
        const uint32_t handle = zorian::testing::U32At(created.out, 4);
        RecordBuilder classes;
        classes.u32(handle).u16(1).u16(uuid16).zeros(18);
        ASSERT_EQ(zorian::testing::StatusOf(
                      peer->Call(IOCTL_SDP_ADD_CLASS_ID_LIST, classes, 1020)),
                  0);
        RecordBuilder protocols;
        protocols.u32(handle).u16(2).u16(0x0100).u16(0).u16(0).u16(0x0003).u16(1).u16(channel);
        protocols.padTo(66);
        ASSERT_EQ(zorian::testing::StatusOf(
                      peer->Call(IOCTL_SDP_ADD_PROTOCOL_LIST, protocols, 1020)),
                  0);
    }
    // Moves the air on until the pending request is answered (or a bound passes).
    bool AirUntilIdle() {
        for (int step = 0; step < 2000; ++step) {
            {
                CBtComIfLock lock;
                if (!g_pendingRequest.busy)
                    return true;
            }
            radio.Advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void SetAttached(bool attached) {
        radio.Locked([&](zorian::Radio& r) { return r.SetAttached(*a, attached), 0; });
    }
    // Waits (real time, bounded) for a reader thread's work.
    static bool Eventually(const std::function<bool()>& done, int rounds = 2000) {
        for (int i = 0; i < rounds; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    TempHome home;
    win32::FakeClock clock;
    zorian::TestRadio radio;
    zorian::Controller* a = nullptr;
    zorian::Controller* b = nullptr;
    std::unique_ptr<zorian::testing::Host> peer;
    com::ComObject<CBTMApi>* management = nullptr;
    com::ComObject<StatusSink>* status = nullptr;
    DWORD statusCookie = 0;
    StackRun stack{clock};
};

}  // namespace comif_test
