#include "driver_fake.h"
#include "stack_harness.h"
#include "drivers/interface/btm_codes.h"
#include "stack/btm/btm_events.h"
#include "stack/driver/bt_stack.h"
#include "stack/btu/btu.h"
#include "stack/driver/driver_channel.h"
#include "win32/com/class_objects.h"
#include "win32/com/com_errors.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_sdpInits{0};
std::atomic<int> g_connMgrInits{0};
std::mutex g_tracesLock;
std::vector<std::pair<WORD, WORD>> g_traces;

void OnTrace(const ProtocolTraceRecord* record) {
    std::lock_guard guard(g_tracesLock);
    g_traces.emplace_back(record->firstLength, record->secondLength);
}

StackTransportConfig Config(BYTE type) {
    StackTransportConfig c{};
    c.type = type;
    c.comPort = 4;
    c.baudRate = 115200;
    c.byteSize = 8;
    c.flowControl = 1;
    c.deviceDelay = 15;
    c.traceCallback = BtStack_TraceCallbackToken(OnTrace);
    return c;
}

class StackLifeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        win32::SetClock(&clock);
        g_sdpInits = 0;
        g_connMgrInits = 0;
        {
            std::lock_guard guard(g_tracesLock);
            g_traces.clear();
        }
        StackLayerHooks hooks;
        hooks.sdpInit = [] { ++g_sdpInits; };
        hooks.connMgrInit = [] { ++g_connMgrInits; };
        BtStack_SetLayerHooks(hooks);
        driver.Reply(IOCTL_BTM_REGISTER, RecordBuilder().u16(0).u32(2).padTo(269));
        driver.Reply(IOCTL_TRANSPORT_ADD_TARGET, RecordBuilder().u32(0x77));
    }
    void TearDown() override {
        if (stack.started())
            stack.Stop();
        BtStack_SetLayerHooks({});
        win32::SetClock(nullptr);
        unsetenv("MORVANE_OS_VERSION");
    }

    void Init(BYTE type) { stack.Init(Config(type)); }
    size_t Count(DWORD code) { return driver.CallsOf(code).size(); }

    win32::FakeClock clock;
    FakeDriver driver;
    StackRun stack{clock};
};

TEST_F(StackLifeTest, TheBtuTaskRunsInTheMultithreadedApartment) {
    static std::atomic<HRESULT> probe{S_OK};
    static std::atomic<bool> probed{false};
    BTU_LayerHooks().gap_init = [] {
        probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        probed = true;
    };
    Init(STACK_TRANSPORT_NONE);
    // The task sleeps a second on the clock before it runs the layers' start hooks.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!probed && std::chrono::steady_clock::now() < limit) {
        if (clock.AwaitTimedWaiters(1, std::chrono::milliseconds(5)))
            clock.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    BTU_LayerHooks().gap_init = nullptr;
    ASSERT_TRUE(probed);
    EXPECT_EQ(probe.load(), RPC_E_CHANGED_MODE) << "the thread had joined no apartment";
}

TEST_F(StackLifeTest, FirstTickStartsTheStackSecondTheConnectionManagerAndStopEndsEveryReader) {
    Init(STACK_TRANSPORT_NONE);
    EXPECT_EQ(Count(IOCTL_STACK_START), 0u);
    stack.Tick();
    EXPECT_EQ(Count(IOCTL_STACK_START), 1u);
    EXPECT_EQ(Count(IOCTL_BTM_REGISTER), 1u);
    EXPECT_EQ(g_sdpInits, 1);
    EXPECT_EQ(g_connMgrInits, 0);
    EXPECT_EQ(Count(IOCTL_TRANSPORT_ADD_TARGET), 0u);
    ASSERT_TRUE(driver.WaitFor([](const FakeDriver& d) {
        return d.ParkedReads(IOCTL_BTM_READ) == 1 && d.ParkedReads(IOCTL_TRACE_READ) == 1;
    }));
    stack.Tick();
    EXPECT_EQ(g_connMgrInits, 1);

    stack.Stop();
    EXPECT_EQ(Count(IOCTL_STACK_STOP), 1u);
    EXPECT_EQ(driver.ParkedReads(IOCTL_BTM_READ), 0);
    EXPECT_EQ(driver.ParkedReads(IOCTL_TRACE_READ), 0);
    EXPECT_EQ(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX);
    EXPECT_FALSE(BtStack_SharedHandleOpen());
    stack.Tick();
    EXPECT_EQ(Count(IOCTL_STACK_START), 1u);

    // A later initialisation starts everything again, tick by tick.
    Init(STACK_TRANSPORT_NONE);
    stack.Tick();
    EXPECT_EQ(Count(IOCTL_STACK_START), 2u);
    EXPECT_EQ(g_connMgrInits, 1);
    stack.Tick();
    EXPECT_EQ(g_connMgrInits, 2);
}

// A BTU task whose thread is slow to get through its start (held here in its first start hook):
// the second tick waits for its layers, so that the manager never starts its servers on an
// OBEX engine that is not there yet.
TEST_F(StackLifeTest, TheConnectionManagerStartsOnlyOnceTheBtuTaskHasStartedItsLayers) {
    static std::atomic<bool> layersStarted{false};
    static std::atomic<bool> startedBeforeManager{false};
    static std::promise<void>* held = nullptr;
    std::promise<void> release;
    held = &release;
    layersStarted = false;
    startedBeforeManager = false;
    BTU_LayerHooks().l2cap_init = [] { held->get_future().wait(); };
    BTU_LayerHooks().obex_init = [] { layersStarted = true; };
    StackLayerHooks hooks;
    hooks.connMgrInit = [] {
        startedBeforeManager = layersStarted.load();
        ++g_connMgrInits;
    };
    BtStack_SetLayerHooks(hooks);
    Init(STACK_TRANSPORT_NONE);
    stack.Tick();
    // The hold ends a moment after the second tick (on this thread, which owns the timer)
    // began: time for a manager that did not wait to start meanwhile.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    stack.Tick();
    releaser.join();
    BTU_LayerHooks().l2cap_init = nullptr;
    BTU_LayerHooks().obex_init = nullptr;
    EXPECT_EQ(g_connMgrInits, 1);
    EXPECT_TRUE(startedBeforeManager);
}

TEST_F(StackLifeTest, SerialTransportGetsItsTargetAddedAtStartAndDeletedAtStop) {
    Init(STACK_TRANSPORT_SERIAL);
    stack.Tick();
    auto adds = driver.CallsOf(IOCTL_TRANSPORT_ADD_TARGET);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].kind, win32::DeviceKind::Serial);
    EXPECT_EQ(adds[0].in,
              RecordBuilder().text("COM4", 10).u32(115200).u8(8).u8(0).u8(0).u8(1).bytes);
    EXPECT_EQ(adds[0].outCapacity, 4u);
    stack.Stop();
    auto deletes = driver.CallsOf(IOCTL_TRANSPORT_DELETE_TARGET);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].in, RecordBuilder().u32(0x77).bytes);
}

TEST_F(StackLifeTest, MissingTransportDriverClosesTheSharedHandle) {
    driver.FailOpen(win32::DeviceKind::Serial);
    Init(STACK_TRANSPORT_SERIAL);
    stack.Tick();
    EXPECT_FALSE(BtStack_SharedHandleOpen());
    EXPECT_EQ(Count(IOCTL_TRANSPORT_ADD_TARGET), 0u);
}

TEST_F(StackLifeTest, FailedStartRequestStillRunsTheConnectionManagerAtTheSecondTick) {
    driver.Refuse(IOCTL_STACK_START, ERROR_GEN_FAILURE);
    Init(STACK_TRANSPORT_NONE);
    stack.Tick();
    EXPECT_EQ(Count(IOCTL_BTM_REGISTER), 0u);
    stack.Tick();
    EXPECT_EQ(g_connMgrInits, 1);
}

// The host stops an idle stack and starts it again when a client returns; the driver was gone
// meanwhile, so that the start registers nothing and no reader could report a loss. The timer
// keeps trying, and the stack registers once the driver is back.
TEST_F(StackLifeTest, AStartThatFindsNoDriverIsTriedAgainUntilTheStackRegisters) {
    Init(STACK_TRANSPORT_NONE);
    stack.Tick();
    ASSERT_TRUE(
        driver.WaitFor([](const FakeDriver& d) { return d.ParkedReads(IOCTL_BTM_READ) == 1; }));
    stack.Stop();
    driver.FailOpen(win32::DeviceKind::Stack);
    Init(STACK_TRANSPORT_NONE);
    stack.Tick(3);
    EXPECT_EQ(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX);
    EXPECT_EQ(Count(IOCTL_BTM_REGISTER), 1u);

    driver.FailOpen(win32::DeviceKind::Stack, false);
    // The restart waits for the BTU task to be idle, which runs on its own thread.
    for (int tick = 0; tick < 20 && BTM_GetRegistrationIndex() == BTM_INVALID_INDEX; ++tick) {
        stack.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX) << "the stack never started again";
    EXPECT_EQ(Count(IOCTL_BTM_REGISTER), 2u);
    EXPECT_TRUE(
        driver.WaitFor([](const FakeDriver& d) { return d.ParkedReads(IOCTL_BTM_READ) == 1; }));
}

// The host's shutdown deregisters before it stops the stack: the reader that this ends is not
// taken for a lost driver by the ticks in between. No protocol trace reader runs, whose running
// would hold any restart back.
TEST_F(StackLifeTest, TheShutdownsDeregistrationIsNotUndoneBeforeTheStop) {
    StackTransportConfig config = Config(STACK_TRANSPORT_NONE);
    config.traceCallback = 0;
    stack.Init(config);
    stack.Tick();
    ASSERT_TRUE(
        driver.WaitFor([](const FakeDriver& d) { return d.ParkedReads(IOCTL_BTM_READ) == 1; }));
    BtStack_PrepareShutdown();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (BTM_ReaderRunning() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(BTM_ReaderRunning());
    // Time for the BTU task, on its own thread, to handle what the reader's end sent it: a
    // restart would wait for it to be idle.
    for (int tick = 0; tick < 5; ++tick) {
        stack.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Count(IOCTL_BTM_REGISTER), 1u);
    EXPECT_EQ(Count(IOCTL_STACK_START), 1u);
}

TEST_F(StackLifeTest, BcspTargetWaitsOutTheDeviceDelayOnThe98Family) {
    struct Case {
        const char* os;
        int addTick;
    };
    // The first tick sets the countdown and, further down the same tick, runs it down once.
    // An NT version no class names (4.1) is not taken for the NT family.
    for (Case c :
         {Case{"nt-5.1", 1}, Case{"nt-4.0", 1}, Case{"win-4.10", 15}, Case{"nt-4.1", 15}}) {
        SCOPED_TRACE(c.os);
        setenv("MORVANE_OS_VERSION", c.os, 1);
        driver.ClearCalls();
        Init(STACK_TRANSPORT_BCSP);
        int tick = 0;
        while (Count(IOCTL_TRANSPORT_ADD_TARGET) == 0 && tick < 20) {
            stack.Tick();
            ++tick;
        }
        EXPECT_EQ(tick, c.addTick);
        EXPECT_EQ(driver.CallsOf(IOCTL_TRANSPORT_ADD_TARGET)[0].kind, win32::DeviceKind::Bcsp);
        stack.Stop();
    }
}

TEST_F(StackLifeTest, TraceRecordLengthsAreClampedAndAnEmptyReadEndsTheTraceReader) {
    Init(STACK_TRANSPORT_NONE);
    stack.Tick();
    ASSERT_TRUE(
        driver.WaitFor([](const FakeDriver& d) { return d.ParkedReads(IOCTL_TRACE_READ) == 1; }));
    driver.PushTrace(RecordBuilder().u16(5).u16(10).u16(20).u16(0).zeros(30));     // fits
    driver.PushTrace(RecordBuilder().u16(5).u16(900).u16(900).u16(0).zeros(100));  // claims more
    driver.PushTrace({});
    ASSERT_TRUE(driver.WaitFor([](const FakeDriver& d) {
        return d.CallsOf(IOCTL_TRACE_READ).size() == 3 && d.ParkedReads(IOCTL_TRACE_READ) == 0;
    }));
    std::lock_guard guard(g_tracesLock);
    EXPECT_EQ(g_traces, (std::vector<std::pair<WORD, WORD>>{{10, 20}, {100, 0}}));
}

}  // namespace
