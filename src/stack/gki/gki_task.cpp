// GKI scheduling: task slots and their threads, event sets and waits, the GKI lock, sleeps,
// task timers and the tick.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stack/gki/gki.h"
#include "stack/gki/gki_internal.h"
#include "win32/awake_wait.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace gki {

Task tasks[GKI_NUM_TASKS];

namespace {

struct StartHandshake {
    GkiTaskBody body;
    uint8_t task_id;
    HANDLE started;
};

thread_local bool is_task = false;
thread_local uint8_t current_task_id = 0;
// The task's last wait returned a mailbox event.
thread_local bool handled_message = false;

constexpr uint16_t kMailboxEvents =
    GKI_EVT_MBOX_0 | GKI_EVT_MBOX_1 | GKI_EVT_MBOX_2 | GKI_EVT_MBOX_3;
// How long a task that handled a message stays awake for the next before it sleeps, unless a
// test set another time.
constexpr std::chrono::microseconds kAwakeForNextMessage{200};
std::atomic<uint32_t> awake_for_testing_us{0};
std::chrono::microseconds AwakeForNextMessage() {
    const uint32_t forTesting = awake_for_testing_us.load(std::memory_order_relaxed);
    return forTesting != 0 ? std::chrono::microseconds(forTesting) : kAwakeForNextMessage;
}
// The awake polls with descriptors this thread began: one that finds another began in a
// callback it served polls no more with what it took.
thread_local uint64_t descriptor_rounds = 0;

std::atomic<bool> tick_enabled{false};
std::atomic<bool> tick_in_progress{false};
std::atomic<uint32_t> tick_counter{0};

// The lock is built on first use and never torn down: a restart of the stack must not rebuild
// it under threads of the previous run, and the trace and buffer calls may come before the
// first GKI_initialize.
CRITICAL_SECTION& Lock() {
    static CRITICAL_SECTION* section = [] {
        auto* created = new CRITICAL_SECTION;
        InitializeCriticalSection(created);
        return created;
    }();
    return *section;
}

void SetIdle(Task& task) {
    if (task.idle_event != nullptr)
        SetEvent(task.idle_event);
}

// Hands the layer's descriptors back to its threads before the task sleeps.
void GiveDescriptorsBack(Task& task, const GkiDescriptorWait& wait) {
    if (task.descriptors_taken.exchange(false))
        wait.give_back();
}

// Marks the slot ended when the task's thread leaves its entry, by returning from the body or
// by ExitThread (which unwinds to the entry).
struct TaskEndGuard {
    uint8_t task_id;
    ~TaskEndGuard() {
        GKI_lock();
        Task& task = tasks[task_id];
        // Descriptors the task took in an awake poll go back to the layer's threads.
        if (const GkiDescriptorWait* descriptors = task.descriptor_wait) {
            GKI_unlock();
            GiveDescriptorsBack(task, *descriptors);
            GKI_lock();
        }
        task.state = GKI_TASK_DEAD;
        task.waited_events = 0;
        task.thread_ended = true;
        SetIdle(task);
        GKI_unlock();
    }
};

unsigned TaskEntry(void* argument) {
    auto* handshake = static_cast<StartHandshake*>(argument);
    GkiTaskBody body = handshake->body;
    uint8_t task_id = handshake->task_id;
    is_task = true;
    current_task_id = task_id;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    GKI_lock();
    tasks[task_id].event = event;
    GKI_unlock();
    TaskEndGuard end_guard{task_id};
    SetEvent(handshake->started);  // the handshake lives on the starter's stack until this
    body(task_id);
    return 0;
}

}  // namespace

void TaskWake::operator()() const {
    if (fd >= 0) {
        const uint64_t one = 1;
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    } else if (event != nullptr) {
        SetEvent(event);
    }
}

TaskWake PostEventLocked(uint8_t task_id, uint16_t events) {
    Task& task = tasks[task_id];
    task.pending_events |= events;
    // A post wakes a task; it must not bring a slot that is not running back to life, or a
    // later send would queue messages for a task that never reads them.
    if (task.state != GKI_TASK_DEAD) {
        task.state = GKI_TASK_READY;
        if (task.idle_event != nullptr)
            ResetEvent(task.idle_event);
    }
    // A task posting to itself is awake, and looks at its events before it sleeps.
    if (is_task && current_task_id == task_id)
        return TaskWake{};
    if (task.polling_descriptors)
        return TaskWake{nullptr, task.wake_fd};
    return TaskWake{task.event, -1};
}

}  // namespace gki

using namespace gki;

namespace gki {
std::atomic<uint32_t> lock_bypass{0};
}  // namespace gki

void GKI_lock() {
    if (lock_bypass.load() == 0)
        EnterCriticalSection(&Lock());
}

void GKI_unlock() {
    if (lock_bypass.load() == 0)
        LeaveCriticalSection(&Lock());
}

void GKI_disable_lock() {
    ++lock_bypass;
}

void GKI_initialize() {
    BuildPoolsOnce();
    // Threads of a previous run that have ended are released first; a slot whose thread still
    // runs keeps its state so that a second thread is never started on it.
    for (uint8_t id = 0; id < GKI_NUM_TASKS; ++id) {
        GKI_lock();
        bool ended = tasks[id].thread != 0 && tasks[id].thread_ended;
        GKI_unlock();
        if (ended)
            GKI_join_task(id);
    }
    GKI_lock();
    for (Task& task : tasks) {
        if (task.thread != 0)
            continue;
        task.stack_base = nullptr;
        task.stack_size = 0;
        task.name = nullptr;
        task.state = GKI_TASK_DEAD;
        task.pending_events = 0;
        task.waited_events = 0;
    }
    DrainMailboxes();
    ClearExceptionRecord();
    GKI_unlock();
    GKI_reset_timers();
    tick_counter = GetTickCount();
}

uint8_t GKI_start_task(GkiTaskBody body, uint8_t task_id, const char* name, void* stack,
                       uint16_t stack_size) {
    if (task_id >= GKI_NUM_TASKS)
        return 1;
    GKI_lock();
    Task& task = tasks[task_id];
    bool ended = task.thread != 0 && task.thread_ended;
    bool alive = task.thread != 0 && !task.thread_ended;
    GKI_unlock();
    if (alive)
        return 1;
    if (ended)
        GKI_join_task(task_id);

    GKI_lock();
    if (stack != nullptr) {
        task.stack_base = static_cast<uint8_t*>(stack) - stack_size;
        task.stack_size = stack_size;
        std::memset(task.stack_base, 0, stack_size);
    }
    task.state = GKI_TASK_READY;
    task.name = name;
    task.wait_timeout = 0;
    task.pending_events = 0;
    task.thread_ended = false;
    task.idle_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    GKI_unlock();

    // The new task's event exists before this returns; the handshake event replaces a poll.
    StartHandshake handshake{body, task_id, CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    uintptr_t thread = _beginthreadex(nullptr, 0, TaskEntry, &handshake, 0, nullptr);
    if (thread == 0) {
        CloseHandle(handshake.started);
        GKI_lock();
        task.state = GKI_TASK_DEAD;
        CloseHandle(task.idle_event);
        task.idle_event = nullptr;
        GKI_unlock();
        return 1;
    }
    GKI_lock();
    task.thread = thread;
    GKI_unlock();
    WaitForSingleObject(handshake.started, INFINITE);
    CloseHandle(handshake.started);
    return 0;
}

namespace {

constexpr int kMaxPolledDescriptors = 32;
constexpr long kProcessorsForDescriptorPoll = 3;

// The awake poll of a task that polls descriptors (GKI_set_descriptor_wait): its wake-up eventfd
// and the layer's descriptors, polled without sleeping for a moment after a message. What turns
// ready is served on this thread, and the poll goes on until a post for the wait comes or the
// moment is over. Called and returns without the GKI lock; a post or a time-out that came before
// it ends it at once.
void PollDescriptorsAwake(Task& task, const GkiDescriptorWait& wait, uint16_t mask,
                          uint32_t timeout) {
    pollfd fds[1 + kMaxPolledDescriptors];
    const int count = wait.take(fds + 1, kMaxPolledDescriptors);
    const uint64_t round = ++descriptor_rounds;
    task.descriptors_taken = true;
    GKI_lock();
    if (!task.wake_fd_made) {
        task.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        task.wake_fd_made = task.wake_fd >= 0;
    }
    if ((task.pending_events & mask) != 0 || (timeout != 0 && task.wait_timeout == 0) ||
        !task.wake_fd_made) {
        GKI_unlock();
        return;
    }
    task.polling_descriptors = true;
    fds[0] = pollfd{task.wake_fd, POLLIN, 0};
    GKI_unlock();
    win32::SpinFor(AwakeForNextMessage(), [&] {
        const int ready = ::poll(fds, static_cast<nfds_t>(1 + count), 0);
        if (ready <= 0)
            return ready;
        // A post's count may be one written after an earlier awake poll ended: what counts is
        // whether the wait has something now.
        if (fds[0].revents != 0) {
            uint64_t posts = 0;
            while (::read(task.wake_fd, &posts, sizeof posts) < 0 && errno == EINTR) {
            }
        }
        if (std::any_of(fds + 1, fds + 1 + count, [](const pollfd& fd) { return fd.revents; })) {
            wait.serve(fds + 1, count);
            // A callback that waited on the task again had the descriptors taken anew.
            if (round != descriptor_rounds)
                return 1;
        }
        GKI_lock();
        const bool ends = (task.pending_events & mask) != 0 ||
                          (timeout != 0 && task.wait_timeout == 0);
        GKI_unlock();
        return ends ? 1 : 0;
    }, win32::YieldWhileIdle);
    GKI_lock();
    task.polling_descriptors = false;
    GKI_unlock();
}

}  // namespace

uint16_t GKI_wait_events(uint16_t mask, uint32_t timeout_ticks) {
    Task& task = tasks[GKI_get_task_id()];
    const uint32_t timeout = timeout_ticks & 0xFFFF;
    GKI_lock();
    task.wait_timeout = timeout;
    task.waited_events = mask;
    for (int n = 0; n < GKI_NUM_MAILBOXES; ++n) {
        if (MailboxHasMessages(task, n))
            task.pending_events |= static_cast<uint16_t>(1u << n);
    }
    bool polledAwake = false;  // the awake poll of a task with descriptors ran in this wait
    for (;;) {
        uint16_t collected = task.pending_events & mask;
        if (collected != 0 || !is_task || task.event == nullptr) {
            task.wait_timeout = 0;
            task.waited_events = 0;
            task.pending_events &= static_cast<uint16_t>(~collected);
            GKI_unlock();
            handled_message = (collected & kMailboxEvents) != 0;
            return collected;
        }
        task.state = GKI_TASK_WAITING;
        SetIdle(task);
        HANDLE event = task.event;
        const GkiDescriptorWait* descriptors = task.descriptor_wait;
        GKI_unlock();
        // A task that has just handled a message most often gets the next within a round trip
        // to the peer: it stays awake for it a moment (win32/awake_wait.h), so that the thread
        // that posts it wakes nobody. A task woken by its timers alone sleeps at once. A task
        // with descriptors polls them in that moment, and gives them back before it sleeps.
        // Its poll of the descriptors keeps a processor from one message to the next all
        // through a transfer, so it runs only where the process has a processor for each of a
        // transfer's three busy threads (this task, the radio's and the peer's): on two it cost
        // more than it saved, from three on it pays.
        const bool awake = handled_message && !polledAwake;
        if (descriptors != nullptr && awake &&
            win32::MayPollAwake(AwakeForNextMessage(), kProcessorsForDescriptorPoll)) {
            polledAwake = true;
            PollDescriptorsAwake(task, *descriptors, mask, timeout);
        } else {
            if (descriptors != nullptr)
                GiveDescriptorsBack(task, *descriptors);
            win32::PollAwakeThenWait(
                awake ? AwakeForNextMessage() : std::chrono::microseconds(0), DWORD{INFINITE},
                [&](DWORD ms) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; });
        }
        GKI_lock();
        if (timeout != 0 && task.wait_timeout == 0) {
            task.waited_events = 0;
            GKI_unlock();
            return 0;
        }
        // The mailboxes are not scanned again: a new message has posted its bit already.
    }
}

uint8_t GKI_post_event(uint8_t task_id, uint16_t events) {
    if (task_id >= GKI_NUM_TASKS)
        return 1;
    GKI_lock();
    const TaskWake wake = PostEventLocked(task_id, events);
    GKI_unlock();
    // A task that ended meanwhile closed its event: setting a closed handle fails and does
    // nothing (handle values are not used again).
    wake();
    return 0;
}

namespace {

// A task whose slot was stopped while it slept ends here.
void EndTaskIfStopped() {
    if (!is_task)
        return;
    GKI_lock();
    bool stopped = tasks[current_task_id].state == GKI_TASK_DEAD;
    GKI_unlock();
    if (stopped)
        ExitThread(0);
}

}  // namespace

void GKI_sleep(uint32_t milliseconds) {
    Sleep(milliseconds ? milliseconds : 1);
    EndTaskIfStopped();
}

void GKI_sleep_until(uint64_t tick_ms) {
    win32::SleepUntilTick(tick_ms);
    EndTaskIfStopped();
}

uint8_t GKI_get_task_id() {
    return current_task_id;
}

bool GKI_on_task(uint8_t task_id) {
    return is_task && current_task_id == task_id;
}

void GKI_set_awake_time_for_testing(uint32_t microseconds) {
    awake_for_testing_us.store(microseconds, std::memory_order_relaxed);
}

void GKI_set_descriptor_wait(uint8_t task_id, const GkiDescriptorWait* wait) {
    if (task_id >= GKI_NUM_TASKS)
        return;
    GKI_lock();
    tasks[task_id].descriptor_wait = wait;
    GKI_unlock();
}

void GKI_start_task_timer(uint8_t timer, uint32_t ticks, bool periodic) {
    if (timer > 3)
        return;
    if (ticks == 0)
        ticks = 1;
    GKI_lock();
    Task& task = tasks[GKI_get_task_id()];
    task.timer_counter[timer] = ticks;
    task.timer_reload[timer] = periodic ? ticks : 0;
    GKI_unlock();
}

void GKI_stop_task_timer(uint8_t timer) {
    if (timer > 3)
        return;
    GKI_lock();
    Task& task = tasks[GKI_get_task_id()];
    task.timer_counter[timer] = 0;
    task.timer_reload[timer] = 0;
    GKI_unlock();
}

void GKI_tick() {
    if (!tick_enabled)
        return;
    ++tick_counter;
    if (tick_in_progress.exchange(true))
        return;
    for (uint8_t id = 0; id < GKI_NUM_TASKS; ++id) {
        GKI_lock();
        Task& task = tasks[id];
        TaskWake wake;
        if (task.wait_timeout != 0 && --task.wait_timeout == 0)
            wake = PostEventLocked(id, 0);
        for (int n = 0; n < 4; ++n) {
            if (task.timer_counter[n] != 0 && --task.timer_counter[n] == 0) {
                wake = PostEventLocked(id, static_cast<uint16_t>(GKI_EVT_TIMER_0 << n));
                task.timer_counter[n] = task.timer_reload[n];
            }
        }
        GKI_unlock();
        wake();
    }
    tick_in_progress = false;
}

void GKI_reset_timers() {
    GKI_lock();
    for (Task& task : tasks) {
        task.wait_timeout = 0;
        for (int n = 0; n < 4; ++n) {
            task.timer_counter[n] = 0;
            task.timer_reload[n] = 0;
        }
    }
    GKI_unlock();
    tick_enabled = true;
}

void GKI_stop_task(uint8_t task_id) {
    if (task_id >= GKI_NUM_TASKS)
        return;
    GKI_lock();
    tasks[task_id].state = GKI_TASK_DEAD;
    SetIdle(tasks[task_id]);
    GKI_unlock();
}

uint8_t GKI_get_task_state(uint8_t task_id) {
    if (task_id >= GKI_NUM_TASKS)
        return GKI_TASK_DEAD;
    GKI_lock();
    uint8_t state = tasks[task_id].state;
    GKI_unlock();
    return state;
}

const char* GKI_get_task_name() {
    return GKI_map_task_name(GKI_get_task_id());
}

const char* GKI_map_task_name(uint8_t task_id) {
    if (task_id >= GKI_NUM_TASKS || tasks[task_id].name == nullptr)
        return "";
    return tasks[task_id].name;
}

uint32_t GKI_tick_count() {
    return tick_counter;
}

uint8_t GKI_post_event_unlocked(uint8_t task_id, uint16_t events) {
    if (task_id >= GKI_NUM_TASKS)
        return 1;
    PostEventLocked(task_id, events)();
    return 0;
}

void GKI_time_text(char* text13) {
    const uint32_t hundredths = tick_counter;
    const uint32_t seconds = hundredths / 100;
    std::snprintf(text13, 13, "%02u:%02u:%02u:%02u:", (seconds / 3600) % 100, (seconds / 60) % 60,
                  seconds % 60, hundredths % 100);
}

bool GKI_join_task(uint8_t task_id) {
    if (task_id >= GKI_NUM_TASKS)
        return false;
    if (is_task && current_task_id == task_id)
        return false;
    GKI_lock();
    Task& task = tasks[task_id];
    uintptr_t thread = task.joining ? 0 : task.thread;
    task.joining = thread != 0;
    GKI_unlock();
    if (thread == 0)
        return false;

    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);

    GKI_lock();
    task.thread = 0;
    task.joining = false;
    if (task.event != nullptr)
        CloseHandle(task.event);
    if (task.idle_event != nullptr)
        CloseHandle(task.idle_event);
    task.event = nullptr;
    task.idle_event = nullptr;
    GKI_unlock();
    return true;
}

namespace {

// The task's idle event while it is busy, else null.
HANDLE BusyTaskIdleEvent(uint8_t task_id) {
    GKI_lock();
    Task& task = tasks[task_id];
    HANDLE idle = task.state == GKI_TASK_READY ? task.idle_event : nullptr;
    GKI_unlock();
    return idle;
}

}  // namespace

void GKI_wait_task_idle(uint8_t task_id) {
    if (task_id >= GKI_NUM_TASKS)
        return;
    while (HANDLE idle = BusyTaskIdleEvent(task_id))
        WaitForSingleObject(idle, INFINITE);
}

bool GKI_task_busy(uint8_t task_id) {
    return task_id < GKI_NUM_TASKS && BusyTaskIdleEvent(task_id) != nullptr;
}
