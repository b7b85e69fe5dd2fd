#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "gki_test_support.h"
#include "stack/btu/btu.h"

namespace {

// What the handlers saw, in order, as "who:detail" lines.
std::mutex log_lock;
std::vector<std::string> calls;

void Record(const std::string& line) {
    std::lock_guard<std::mutex> guard(log_lock);
    calls.push_back(line);
}

std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> guard(log_lock);
    return std::exchange(calls, {});
}

std::string Hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", value);
    return text;
}

// Message handlers own the buffer and free it, as the real ones do.
template <const char* kWho>
void MsgHandler(StackMsgHeader* msg) {
    Record(std::string(kWho) + ":" + Hex(msg->event));
    GKI_free_buffer(msg);
}

constexpr char kClient[] = "client", kServer[] = "server", kPort[] = "port", kSyncA[] = "syncA",
               kSyncB[] = "syncB";

// Timer entries carry their name in a wrapper so the handlers can say which fired.
struct NamedTimer {
    TimerListEntry entry;
    char name;
};

std::string NameOf(TimerListEntry* entry) {
    return std::string(1, reinterpret_cast<NamedTimer*>(entry)->name);
}

template <const char* kWho>
void TimerHandler(TimerListEntry* entry) {
    Record(std::string(kWho) + ":" + NameOf(entry));
}

constexpr char kCallback[] = "callback", kObexClient[] = "obexClient", kObexServer[] = "obexServer",
               kSlot[] = "slot", kOtherSlot[] = "otherSlot", kSdp[] = "sdp";

class BtuTaskTest : public GkiTest {
  protected:
    void SetUp() override {
        GkiTest::SetUp();
        TakeCalls();
        BtuLayerHooks& hooks = BTU_LayerHooks();
        hooks.l2cap_init = [] { Record("init:l2cap"); };
        hooks.gap_init = [] { Record("init:gap"); };
        hooks.sdp_start = [] { Record("init:sdp"); };
        hooks.obex_init = [] { Record("init:obex"); };
        hooks.obex_client_core = MsgHandler<kClient>;
        hooks.obex_server_core = MsgHandler<kServer>;
        hooks.obex_lower_layer_msg = MsgHandler<kPort>;
        hooks.sdp_timer = TimerHandler<kSdp>;
        hooks.obex_client_timeout = TimerHandler<kObexClient>;
        hooks.obex_server_timeout = TimerHandler<kObexServer>;
        hooks.stop_keep_awake = [] { Record("keepAwake:end"); };
        StartBtu();
        EXPECT_EQ(TakeCalls(),
                  (std::vector<std::string>{"init:l2cap", "init:gap", "init:sdp", "init:obex"}));
        baseline_in_use_ = InUse();
    }
    void TearDown() override {
        BTU_StopTask();
        BTU_LayerHooks() = BtuLayerHooks{};
        GkiTest::TearDown();
    }

    // The task sleeps one second before anything else; the fake clock lets it go.
    void StartBtu() {
        ASSERT_EQ(BTU_StartTask(nullptr), 0);
        ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
        clock_.Advance(1000);
        BTU_WaitIdle();
    }
    static void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            GKI_tick();
            BTU_WaitIdle();
        }
    }
    static void Post(uint16_t event) {
        auto* msg = static_cast<StackMsgHeader*>(GKI_get_buffer(16));
        *msg = StackMsgHeader{event, 0, 0, 0};
        GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
    }
    static int InUse() {
        int in_use = 0;
        for (uint8_t p = 0; p < GKI_NUM_POOLS; ++p)
            in_use += GKI_get_pool(p).in_use;
        return in_use;
    }
    static NamedTimer MakeTimer(char name) {
        NamedTimer timer{{}, name};
        TimerList::InitEntry(&timer.entry);
        return timer;
    }

    int baseline_in_use_ = 0;
};

TEST_F(BtuTaskTest, MessagesAreRoutedByClassAndUnhandledOnesFreed) {
    BTU_RegisterEventHandler(BTU_MSG_SYNC_SERVER, MsgHandler<kSyncA>);
    BTU_RegisterEventHandler(BTU_MSG_SYNC_CLIENT, MsgHandler<kSyncB>);
    BTU_RegisterEventHandler(0x1000, MsgHandler<kSyncA>);  // a driver layer's class: never routed
    const uint16_t events[] = {
        0x1701, 0x1800, BTU_MSG_OBEX_CLIENT_PORT, BTU_MSG_OBEX_SERVER_PORT, 0x3100, 0x3405, 0x4200,
        0x1000, 0x1900};
    for (uint16_t event : events)
        Post(event);
    BTU_WaitIdle();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"client:1701", "server:1800", "port:3301",
                                                     "port:3302", "syncA:3100", "syncB:3405"}));
    EXPECT_EQ(InUse(), baseline_in_use_);

    BTU_LayerHooks().obex_client_core = nullptr;  // a layer that is not there
    BTU_UnregisterEventHandler(BTU_MSG_SYNC_CLIENT);
    Post(0x1700);
    Post(0x3400);
    BTU_WaitIdle();
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(InUse(), baseline_in_use_);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(BtuTaskTest, ClassSlotsAreReplacedFreedAndLimitedToTwo) {
    BTU_RegisterEventHandler(0x3100, MsgHandler<kSyncA>);
    BTU_RegisterEventHandler(0x3400, MsgHandler<kSyncA>);
    BTU_RegisterEventHandler(0x5000, MsgHandler<kSyncA>);  // both slots taken: ignored
    BTU_RegisterEventHandler(0x3400, MsgHandler<kSyncB>);  // replaced in place
    BTU_UnregisterEventHandler(0x3100);
    BTU_RegisterEventHandler(0x5100, MsgHandler<kSyncA>);  // takes the freed slot
    for (uint16_t event : {0x3100, 0x3400, 0x5000, 0x5100})
        Post(event);
    BTU_WaitIdle();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"syncB:3400", "syncA:5100"}));
    EXPECT_EQ(InUse(), baseline_in_use_);
}

TEST_F(BtuTaskTest, ExpiredTimersAreDispatchedByType) {
    NamedTimer callback = MakeTimer('a'), client = MakeTimer('b'), server = MakeTimer('c'),
               slotted = MakeTimer('d'), unslotted = MakeTimer('e'), driver = MakeTimer('f'),
               type6 = MakeTimer('g'), sdp = MakeTimer('h');
    BTU_SetTimerCallback(&callback.entry, TimerHandler<kCallback>);
    BTU_TimerStart(&callback.entry, BTU_TTYPE_CALLBACK, 1);
    BTU_TimerStart(&client.entry, BTU_TTYPE_OBEX_CLIENT, 1);
    BTU_TimerStart(&server.entry, BTU_TTYPE_OBEX_SERVER, 1);
    BTU_RegisterTimerHandler(&slotted.entry, BTU_TTYPE_SYNC_WATCHDOG, 1, TimerHandler<kSlot>);
    BTU_TimerStart(&unslotted.entry, BTU_TTYPE_SYNC_WATCHDOG, 1);
    BTU_TimerStart(&driver.entry, 3, 1);
    BTU_RegisterTimerHandler(&type6.entry, 6, 1, TimerHandler<kOtherSlot>);
    BTU_TimerStart(&sdp.entry, 5, 1);
    Tick();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"callback:a", "obexClient:b", "obexServer:c",
                                                     "slot:d", "otherSlot:g", "sdp:h"}));
    for (NamedTimer* t :
         {&callback, &client, &server, &slotted, &unslotted, &driver, &type6, &sdp}) {
        EXPECT_EQ(t->entry.ticks, BTU_TIMER_NOT_QUEUED) << t->name;
    }
}

// A call handed over with BTU_RunSoon runs without waiting for a tick, where an entry started
// with 0 ticks waits for the next one; the message's buffer goes back to its pool.
TEST_F(BtuTaskTest, RunSoonRunsBeforeTheNextTick) {
    NamedTimer soon = MakeTimer('s'), zero = MakeTimer('z');
    BTU_SetTimerCallback(&zero.entry, TimerHandler<kCallback>);
    BTU_TimerStart(&zero.entry, BTU_TTYPE_CALLBACK, 0);
    ASSERT_TRUE(BTU_RunSoon(TimerHandler<kSlot>, &soon.entry));
    BTU_WaitIdle();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"slot:s"});
    EXPECT_EQ(InUse(), baseline_in_use_);
    Tick();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"callback:z"});
}

TEST_F(BtuTaskTest, TimerHandlerSlotsRestartHeldEntriesAndRefuseAThird) {
    NamedTimer a = MakeTimer('a'), b = MakeTimer('b'), c = MakeTimer('c');
    BTU_RegisterTimerHandler(&a.entry, 16, 5, TimerHandler<kSlot>);
    BTU_RegisterTimerHandler(&b.entry, 16, 2, TimerHandler<kSlot>);
    BTU_RegisterTimerHandler(&c.entry, 16, 1, TimerHandler<kSlot>);  // no slot: not started
    EXPECT_EQ(c.entry.ticks, BTU_TIMER_NOT_QUEUED);
    BTU_RegisterTimerHandler(&a.entry, 16, 1, TimerHandler<kOtherSlot>);  // restarted, new handler
    Tick();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"otherSlot:a"});
    BTU_UnregisterTimerHandler(&b.entry);  // stops it and frees the slot
    BTU_RegisterTimerHandler(&c.entry, 16, 1, TimerHandler<kSlot>);
    Tick(3);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"slot:c"});
}

// Restarts itself every period from inside its own handler.
NamedTimer periodic;
uint32_t period_ticks;
void RestartingHandler(TimerListEntry* entry) {
    Record("periodic:" + NameOf(entry));
    BTU_TimerStart(entry, BTU_TTYPE_CALLBACK, period_ticks);
}

TEST_F(BtuTaskTest, HandlersThatRestartThemselvesFireOncePerPeriod) {
    struct Case {
        uint32_t period;
        size_t fires_in_six_ticks;
    };
    for (const Case& c : {Case{2, 3}, Case{1, 6}, Case{0, 6}}) {
        periodic = MakeTimer('p');
        period_ticks = c.period;
        BTU_SetTimerCallback(&periodic.entry, RestartingHandler);
        BTU_TimerStart(&periodic.entry, BTU_TTYPE_CALLBACK, c.period);
        Tick(6);
        EXPECT_EQ(TakeCalls().size(), c.fires_in_six_ticks) << c.period;
        BTU_TimerStop(&periodic.entry);
        Tick();
        EXPECT_TRUE(TakeCalls().empty()) << c.period;
    }
}

// A handler that stops the next entry due at the same tick keeps it from firing.
NamedTimer first_due, second_due;
void StopSecond(TimerListEntry* entry) {
    Record("callback:" + NameOf(entry));
    BTU_TimerStop(&second_due.entry);
}

TEST_F(BtuTaskTest, EntryStoppedBeforeItsTurnInTheSameTickDoesNotFire) {
    first_due = MakeTimer('a');
    second_due = MakeTimer('b');
    BTU_SetTimerCallback(&first_due.entry, StopSecond);
    BTU_SetTimerCallback(&second_due.entry, TimerHandler<kCallback>);
    BTU_TimerStart(&first_due.entry, BTU_TTYPE_CALLBACK, 2);
    BTU_TimerStart(&second_due.entry, BTU_TTYPE_CALLBACK, 2);
    Tick(3);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"callback:a"});
}

TEST_F(BtuTaskTest, TimersStartedAndStoppedFromAnotherThreadKeepTheListSound) {
    NamedTimer steady = MakeTimer('s'), churn = MakeTimer('c'), cancelled = MakeTimer('x');
    BTU_SetTimerCallback(&steady.entry, TimerHandler<kCallback>);
    BTU_SetTimerCallback(&churn.entry, TimerHandler<kSlot>);
    BTU_SetTimerCallback(&cancelled.entry, TimerHandler<kOtherSlot>);
    BTU_TimerStart(&steady.entry, BTU_TTYPE_CALLBACK, 20);
    BTU_TimerStart(&cancelled.entry, BTU_TTYPE_CALLBACK, 15);

    std::atomic<bool> done{false}, stopped{false};
    std::thread other([&] {
        for (uint32_t i = 0; !done; ++i) {
            BTU_TimerStart(&churn.entry, BTU_TTYPE_CALLBACK, i % 3);
            BTU_TimerStop(&churn.entry);
            if (i == 1000) {
                BTU_TimerStop(&cancelled.entry);
                stopped = true;
            }
        }
    });
    while (!stopped)
        std::this_thread::yield();
    for (int i = 0; i < 25; ++i) {
        GKI_tick();
        std::this_thread::yield();
        BTU_WaitIdle();
    }
    done = true;
    other.join();
    BTU_TimerStop(&churn.entry);
    std::vector<std::string> seen = TakeCalls();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "callback:s"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "otherSlot:x"), 0);

    // The list still works afterwards.
    BTU_TimerStart(&steady.entry, BTU_TTYPE_CALLBACK, 1);
    Tick();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"callback:s"});
}

TEST_F(BtuTaskTest, KeepAwakeEventReachesItsHook) {
    GKI_post_event(BTU_TASK_ID, BTU_EVT_KEEP_AWAKE_END);
    BTU_WaitIdle();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"keepAwake:end"});
}

TEST_F(BtuTaskTest, ExitEndsTheTaskAndARestartStartsClean) {
    NamedTimer left = MakeTimer('l');
    BTU_SetTimerCallback(&left.entry, TimerHandler<kCallback>);
    BTU_TimerStart(&left.entry, BTU_TTYPE_CALLBACK, 10);
    BTU_RegisterEventHandler(0x3100, MsgHandler<kSyncA>);

    EXPECT_EQ(BTU_StartTask(nullptr), 1);  // one BTU task at a time; it keeps its timers
    Tick(10);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"callback:l"});
    BTU_TimerStart(&left.entry, BTU_TTYPE_CALLBACK, 10);

    BTU_StopTask();  // returns once the thread has ended
    Post(0x3100);    // nobody reads mailbox 0 any more: refused and freed
    EXPECT_EQ(Codes(), std::vector<uint16_t>{GKI_ERR_UNKNOWN_DEST});
    EXPECT_EQ(InUse(), baseline_in_use_);

    GKI_initialize();
    StartBtu();
    EXPECT_EQ(left.entry.ticks, BTU_TIMER_NOT_QUEUED);  // not queued in the new run
    Post(0x3100);                                       // the class slot went with the old run
    Tick(10);
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"init:l2cap", "init:gap", "init:sdp", "init:obex"}));
    BTU_TimerStart(&left.entry, BTU_TTYPE_CALLBACK, 1);
    Tick();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"callback:l"});
}

TEST_F(BtuTaskTest, NothingRunsBeforeTheFirstSecond) {
    BTU_StopTask();
    GKI_initialize();
    ASSERT_EQ(BTU_StartTask(nullptr), 0);
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    clock_.Advance(999);
    Post(0x1700);
    EXPECT_TRUE(TakeCalls().empty());
    clock_.Advance(1);
    BTU_WaitIdle();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"init:l2cap", "init:gap", "init:sdp",
                                                     "init:obex", "client:1700"}));
}

}  // namespace
