#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "gki_test_support.h"
#include "win32/awake_wait.h"

namespace {

constexpr uint8_t kTask = 2;

// A task whose body runs one scripted function and records what its waits returned.
struct ScriptedTask {
    static inline std::vector<uint16_t> results;
    static inline std::function<void()> script;

    static uint32_t Body(uint8_t) {
        script();
        return 0;
    }
    static void Record(uint16_t events) {
        GKI_lock();
        results.push_back(events);
        GKI_unlock();
    }
    static std::vector<uint16_t> Results() {
        GKI_lock();
        std::vector<uint16_t> copy = results;
        GKI_unlock();
        return copy;
    }
};

class GkiTaskTest : public GkiTest {
  protected:
    void SetUp() override {
        GkiTest::SetUp();
        ScriptedTask::results.clear();
    }
    void TearDown() override {
        GKI_post_event(kTask, 0x8000);
        GKI_join_task(kTask);
        GkiTest::TearDown();
    }
    void Start(std::function<void()> script) {
        ScriptedTask::script = std::move(script);
        ASSERT_EQ(GKI_start_task(ScriptedTask::Body, kTask, "TEST", nullptr, 0), 0);
    }
    // Runs the tick and lets the task react to it before the test looks.
    static void Tick() {
        GKI_tick();
        GKI_wait_task_idle(kTask);
    }
};

TEST_F(GkiTaskTest, WaitWithTimeoutReturnsZeroAtTheNthTick) {
    Start([] { ScriptedTask::Record(GKI_wait_events(0x8000, 3)); });
    GKI_wait_task_idle(kTask);
    Tick();
    Tick();
    EXPECT_TRUE(ScriptedTask::Results().empty());
    Tick();
    EXPECT_EQ(ScriptedTask::Results(), std::vector<uint16_t>{0});
}

TEST_F(GkiTaskTest, PostWakesTheTaskAndTheBitsAreCollectedOnce) {
    Start([] {
        for (;;) {
            uint16_t events = GKI_wait_events(0xFFFF, 0);
            ScriptedTask::Record(events);
            if (events & 0x8000)
                return;
        }
    });
    GKI_wait_task_idle(kTask);
    GKI_post_event(kTask, 0x0100);
    GKI_wait_task_idle(kTask);
    GKI_post_event(kTask, 0x8000);
    GKI_join_task(kTask);
    EXPECT_EQ(ScriptedTask::Results(), (std::vector<uint16_t>{0x0100, 0x8000}));
    EXPECT_EQ(GKI_post_event(GKI_NUM_TASKS, 1), 1);
}

TEST_F(GkiTaskTest, EventsNotInTheMaskStayPending) {
    Start([] {
        ScriptedTask::Record(GKI_wait_events(0x0200, 0));
        ScriptedTask::Record(GKI_wait_events(0xFFFF, 0));
    });
    GKI_wait_task_idle(kTask);
    GKI_post_event(kTask, 0x0400);  // wakes the task, which waits again
    GKI_wait_task_idle(kTask);
    EXPECT_TRUE(ScriptedTask::Results().empty());
    GKI_post_event(kTask, 0x0200);
    GKI_join_task(kTask);
    EXPECT_EQ(ScriptedTask::Results(), (std::vector<uint16_t>{0x0200, 0x0400}));
}

TEST_F(GkiTaskTest, TaskTimersFireEveryTickWhenPeriodicAndOnceOtherwise) {
    struct Case {
        uint32_t ticks;
        bool periodic;
        std::vector<uint16_t> expected_after_three_ticks;
    };
    const Case cases[] = {
        {1, true, {0x0010, 0x0010, 0x0010}},
        {1, false, {0x0010}},
        {0, false, {0x0010}},  // 0 counts as 1
        {2, true, {0x0010}},
    };
    for (const Case& c : cases) {
        ScriptedTask::results.clear();
        Start([c] {
            GKI_start_task_timer(0, c.ticks, c.periodic);
            for (;;) {
                uint16_t events = GKI_wait_events(0xFFFF, 0);
                if (events & 0x8000)
                    return;
                ScriptedTask::Record(events);
            }
        });
        GKI_wait_task_idle(kTask);
        for (int i = 0; i < 3; ++i)
            Tick();
        GKI_post_event(kTask, 0x8000);
        GKI_join_task(kTask);
        EXPECT_EQ(ScriptedTask::Results(), c.expected_after_three_ticks)
            << c.ticks << (c.periodic ? " periodic" : " one-shot");
    }
}

TEST_F(GkiTaskTest, MessageSentBeforeTheFirstWaitIsSeenAtOnce) {
    std::atomic<bool> go{false};
    Start([&go] {
        while (!go)
            std::this_thread::yield();
        ScriptedTask::Record(GKI_wait_events(0xFFFF, 0));
        ScriptedTask::Record(GKI_get_buffer_size(GKI_read_mailbox(2)));
    });
    void* buffer = GKI_get_buffer(100);
    GKI_send_message(kTask, 2, buffer);
    go = true;
    GKI_join_task(kTask);
    EXPECT_EQ(ScriptedTask::Results(), (std::vector<uint16_t>{GKI_EVT_MBOX_2, 144}));
    GKI_free_buffer(buffer);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(GkiTaskTest, MailboxKeepsEachSendersOrderAcrossThreads) {
    constexpr int kPerSender = 200;
    std::vector<std::pair<uint8_t, uint16_t>> received;
    Start([&received] {
        while (received.size() < 2 * kPerSender) {
            GKI_wait_events(GKI_EVT_MBOX_0, 0);
            while (auto* msg = static_cast<StackMsgHeader*>(GKI_read_mailbox(0))) {
                received.emplace_back(static_cast<uint8_t>(msg->kind), msg->length);
                GKI_free_buffer(msg);
            }
        }
    });
    auto sender = [](uint8_t id) {
        for (uint16_t i = 0; i < kPerSender; ++i) {
            auto* msg = static_cast<StackMsgHeader*>(GKI_get_buffer(sizeof(StackMsgHeader)));
            *msg = StackMsgHeader{0x4200, i, 0, id};
            GKI_send_message(kTask, 0, msg);
        }
    };
    const uint16_t in_use = GKI_get_pool(0).in_use;
    std::thread a(sender, 1), b(sender, 2);
    a.join();
    b.join();
    GKI_join_task(kTask);
    ASSERT_EQ(received.size(), 2u * kPerSender);
    uint16_t next[3] = {0, 0, 0};
    for (auto [id, seq] : received)
        EXPECT_EQ(seq, next[id]++) << int(id);
    EXPECT_EQ(GKI_get_pool(0).in_use, in_use);
    EXPECT_TRUE(Codes().empty());
}

// A pipe the task polls while it is awake after a message (GKI_set_descriptor_wait): a byte
// the task finds in it is taken on the task, which then posts itself `kReadyEvent`, as a port
// polled by the task does with its results. `withTask` tells whether the task holds the pipe.
struct PolledPipe {
    static constexpr uint16_t kReadyEvent = 0x0100;
    static inline int fds[2] = {-1, -1};
    static inline std::atomic<int> taken{0};
    static inline std::atomic<int> takenOffTask{0};
    static inline std::atomic<bool> withTask{false};

    static int Take(pollfd* out, int room) {
        if (room < 1)
            return 0;
        withTask = true;
        out[0] = pollfd{fds[0], POLLIN, 0};
        return 1;
    }
    static void Serve(const pollfd* polled, int count) {
        if (count < 1 || !(polled[0].revents & POLLIN))
            return;
        char byte = 0;
        if (::read(fds[0], &byte, 1) != 1)
            return;
        if (!GKI_on_task(kTask))
            ++takenOffTask;
        ++taken;
        GKI_post_event(kTask, kReadyEvent);
    }
    static void GiveBack() { withTask = false; }
    static inline const GkiDescriptorWait kWait{Take, Serve, GiveBack};

    PolledPipe() {
        taken = 0;
        takenOffTask = 0;
        withTask = false;
        EXPECT_EQ(::pipe(fds), 0);
        GKI_set_descriptor_wait(kTask, &kWait);
    }
    ~PolledPipe() {
        GKI_set_descriptor_wait(kTask, nullptr);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    static void Write() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
};

// The machine taken as idle or busy by the awake polls while it lives.
struct MachineIdle {
    explicit MachineIdle(bool idle) { win32::SetMachineIdleForTesting(idle); }
    ~MachineIdle() { win32::SetMachineIdleForTesting(std::nullopt); }
};

// Whether `done` holds within a few seconds of real time (the task runs on its own thread).
bool Eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The task takes the descriptors only in its awake poll after a message, and only while the
// machine has a processor to spare: what came while it slept is left to the layer until then.
// It gives them back before it sleeps, and its waits still end at their time-out.
TEST_F(GkiTaskTest, ATaskPollsDescriptorsOnlyWhileAwakeAfterAMessage) {
    for (const bool idle : {true, false}) {
        SCOPED_TRACE(idle ? "machine idle" : "machine busy");
        MachineIdle machine(idle);
        PolledPipe pipe;
        Start([] {
            for (;;) {
                const uint16_t events = GKI_wait_events(0xFFFF & ~0x4000, 0);
                while (void* msg = GKI_read_mailbox(0))
                    GKI_free_buffer(msg);
                ScriptedTask::Record(events);
                if (events & 0x8000)
                    break;
            }
            ScriptedTask::Record(GKI_wait_events(0x4000, 2));
        });
        GKI_wait_task_idle(kTask);
        PolledPipe::Write();  // while the task sleeps: not its to take
        GKI_post_event(kTask, 0x0200);  // no message: the task sleeps again at once
        ASSERT_TRUE(Eventually([] { return ScriptedTask::Results().size() == 1; }));
        GKI_send_message(kTask, 0, GKI_get_buffer(16));
        ASSERT_TRUE(Eventually([&] { return ScriptedTask::Results().size() == (idle ? 3u : 2u); }));
        ASSERT_TRUE(Eventually([] { return !PolledPipe::withTask; }));
        GKI_post_event(kTask, 0x8000);
        ASSERT_TRUE(Eventually([&] { return ScriptedTask::Results().size() == (idle ? 4u : 3u); }));
        GKI_wait_task_idle(kTask);
        Tick();
        EXPECT_EQ(ScriptedTask::Results().size(), idle ? 4u : 3u);
        Tick();
        GKI_join_task(kTask);
        std::vector<uint16_t> expected{0x0200, GKI_EVT_MBOX_0};
        if (idle)
            expected.push_back(PolledPipe::kReadyEvent);
        expected.insert(expected.end(), {0x8000, 0});
        EXPECT_EQ(ScriptedTask::Results(), expected);
        EXPECT_EQ(PolledPipe::taken.load(), idle ? 1 : 0);
        EXPECT_EQ(PolledPipe::takenOffTask.load(), 0);
        EXPECT_FALSE(PolledPipe::withTask);
        GKI_lock();
        ScriptedTask::results.clear();
        GKI_unlock();
    }
}

// Each message goes just after the task handled the one before, while it is still awake for
// the next, and every so often late, once it has gone to sleep: each must wake it, whether the
// task sleeps on its event or polls descriptors beside it.
TEST_F(GkiTaskTest, EachMessageOfAnExchangeWakesTheTaskAwakeOrAsleep) {
    for (const bool polling : {false, true}) {
        SCOPED_TRACE(polling ? "polling a descriptor" : "on its event");
        std::optional<PolledPipe> pipe;
        std::optional<MachineIdle> machine;
        if (polling) {
            pipe.emplace();
            machine.emplace(true);  // the awake polls run, with the descriptor
        }
        constexpr int kRounds = 2000;
        std::atomic<int> handled{0};
        Start([&handled] {
            while (handled < kRounds) {
                // 0x8000 is the fixture's stop, should a message be lost.
                if (GKI_wait_events(GKI_EVT_MBOX_0 | 0x8000, 0) & 0x8000)
                    return;
                while (void* msg = GKI_read_mailbox(0)) {
                    GKI_free_buffer(msg);
                    ++handled;
                }
            }
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < kRounds; ++i) {
            if (i % 100 == 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            GKI_send_message(kTask, 0, GKI_get_buffer(16));
            while (handled <= i && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            ASSERT_EQ(handled, i + 1) << "message " << i << " did not wake the task";
        }
        GKI_join_task(kTask);
        EXPECT_TRUE(Codes().empty());
    }
}

TEST_F(GkiTaskTest, SendsThatCannotBeQueuedAreReported) {
    Start([] { GKI_wait_events(0x8000, 0); });
    const uint16_t in_use = GKI_get_pool(0).in_use;
    GKI_send_message(5, 0, GKI_get_buffer(8));      // never started: freed
    GKI_send_message(kTask, 4, GKI_get_buffer(8));  // no such mailbox: freed
    EXPECT_EQ(GKI_get_pool(0).in_use, in_use);

    auto* buffer = static_cast<uint8_t*>(GKI_get_buffer(48));
    GKI_send_message(kTask, 1, buffer);
    GKI_send_message(kTask, 1, buffer);  // already queued
    buffer[48] ^= 1;
    GKI_send_message(kTask, 1, buffer);
    buffer[48] ^= 1;
    EXPECT_EQ(Codes(), (std::vector<uint16_t>{GKI_ERR_UNKNOWN_DEST, GKI_ERR_UNKNOWN_DEST,
                                              GKI_ERR_SEND_LINKED, GKI_ERR_BUF_CORRUPTED}));
}

TEST_F(GkiTaskTest, RestartKeepsHeldBuffersAndReturnsQueuedOnes) {
    Start([] { GKI_wait_events(0x8000, 0); });
    const uint16_t in_use = GKI_get_pool(1).in_use;
    void* held = GKI_get_buffer(100);
    GKI_send_message(kTask, 0, GKI_get_buffer(100));
    GKI_post_event(kTask, 0x8000);
    GKI_join_task(kTask);
    EXPECT_EQ(GKI_get_pool(1).in_use, in_use + 2);

    GKI_initialize();
    EXPECT_EQ(GKI_get_pool(1).in_use, in_use + 1);
    GKI_free_buffer(held);  // still a valid buffer of the new run
    EXPECT_EQ(GKI_get_pool(1).in_use, in_use);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(GkiTaskTest, StoppedTaskEndsAtItsNextSleepAndItsSlotCanBeReused) {
    Start([] {
        for (;;)
            GKI_sleep(10);
    });
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    GKI_stop_task(kTask);
    clock_.Advance(10);
    EXPECT_TRUE(GKI_join_task(kTask));
    Start([] { ScriptedTask::Record(GKI_get_task_id()); });
    GKI_join_task(kTask);
    EXPECT_EQ(ScriptedTask::Results(), std::vector<uint16_t>{kTask});
}

TEST_F(GkiTaskTest, StartRefusesBadIdsAndSlotsWhoseThreadStillRuns) {
    EXPECT_EQ(GKI_start_task(ScriptedTask::Body, 9, "X", nullptr, 0), 1);
    Start([] { GKI_wait_events(0x8000, 0); });
    EXPECT_EQ(GKI_start_task(ScriptedTask::Body, kTask, "TEST", nullptr, 0), 1);
    EXPECT_STREQ(GKI_map_task_name(kTask), "TEST");
    EXPECT_STREQ(GKI_map_task_name(9), "");
}

// The tick counter starts at the platform tick count and is read as hundredths of a second.
TEST_F(GkiTest, TimeTextShowsTheTickCounterAsHoursMinutesSecondsAndHundredths) {
    clock_.Advance(372345 - clock_.TickMs());  // 1 h 2 min 3 s and 45 hundredths
    GKI_initialize();
    char text[13];
    GKI_time_text(text);
    EXPECT_STREQ(text, "01:02:03:45:");
}

}  // namespace
