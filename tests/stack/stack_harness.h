// Running the user-mode stack in a test: BtStack_Init on the test thread, its thread timer's
// ticks moved by a fake clock and dispatched here, and a stop that lets the clock run while it
// pauses. StackOnRadioTest puts it on the in-process radio with two controllers, the host's (A)
// and a peer (B).
#pragma once

#include "drivers/radio_host.h"
#include "stack/btm/btm_events.h"
#include "stack/driver/bt_stack.h"
#include "stack/driver/driver_channel.h"
#include "stack/driver/trace_if.h"
#include "support/temp_home.h"
#include "win32/clock.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class StackRun {
  public:
    explicit StackRun(win32::FakeClock& clock) : clock_(clock) {}
    ~StackRun() {
        if (started_)
            Stop();
    }
    StackRun(const StackRun&) = delete;
    StackRun& operator=(const StackRun&) = delete;

    // BtStack_Init on this thread: its thread timer ticks only when Tick() dispatches it.
    void Init(const StackTransportConfig& config) {
        BtStack_Init(&config);
        started_ = true;
    }
    // Without a transport, trace records going nowhere.
    void Init() {
        StackTransportConfig config{};
        config.type = STACK_TRANSPORT_NONE;
        config.traceCallback = BtStack_TraceCallbackToken([](const ProtocolTraceRecord*) {});
        Init(config);
    }
    // One second passes and the thread timer's tick is dispatched here, `count` times.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            clock_.Advance(1000);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
        }
    }
    // The stop pauses on the clock, which moves on while it runs. Its waits for the readers are
    // bounded on that clock too: time moves only once the readers, whose reads the stop request
    // ended, are gone, so that a loaded machine cannot make those waits run out. `first` runs
    // on the same thread just before (the host's shutdown of the layers above).
    void Stop(const std::function<void()>& first = {}) {
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            if (first)
                first();
            BtStack_Stop();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done) {
            if (!clock_.AwaitTimedWaiters(1, std::chrono::milliseconds(5)))
                continue;
            const bool readers =
                BtStack_IsStopped() && (BTM_ReaderRunning() || app_trace_if_reader_running());
            if (!readers || std::chrono::steady_clock::now() > deadline)
                clock_.Advance(100);
        }
        stopper.join();
        started_ = false;
    }
    bool started() const { return started_; }

  private:
    win32::FakeClock& clock_;
    bool started_ = false;
};

class StackOnRadioTest : public ::testing::Test {
  protected:
    static constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
    static constexpr char kAddrB[] = "00:00:00:0b:0b:0b";
    static constexpr BYTE kB[6] = {0x00, 0x00, 0x00, 0x0b, 0x0b, 0x0b};

    void SetUp() override {
        win32::SetClock(&clock);
        a = &radio.AddController(kAddrA, "Host A", 0x000104);
        b = &radio.AddController(kAddrB, "Peer B", 0x5A020C);
        radio.UseFor(*a);
        BtStack_SetLayerHooks({});
    }
    void TearDown() override {
        if (stack.started())
            stack.Stop();
        win32::SetClock(nullptr);
    }

    // Brings the stack up and waits until the BTM reader waits in the radio.
    void Up() {
        stack.Init();
        stack.Tick();
        ASSERT_NE(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX);
        WaitIdle();
    }
    // Every BTM event the radio queued for the host has been read and the reader waits again.
    void WaitIdle() { zorian::testing::Settle(radio, *a, BTM_GetRegistrationIndex()); }

    TempHome home;
    win32::FakeClock clock;
    zorian::TestRadio radio;
    zorian::Controller* a = nullptr;
    zorian::Controller* b = nullptr;
    StackRun stack{clock};
};
