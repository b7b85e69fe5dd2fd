// The one lock behind every wait of the platform layer: kernel object waits, Sleep,
// message-queue waits and the fake clock's time steps all meet here. Each waiting thread has a
// wake-up of its own and names what it waits on (an object, a message queue); a change of one
// thing wakes only the threads that wait on it, and a change that names nothing (the time, a
// thread's end) wakes every waiting thread.
#pragma once

#include "win32/types.h"

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>

namespace win32::detail {

void NotifyChanged();
void NotifyChanged(const void* key);

// A thread blocked on the dispatcher, listed while it waits. Made and ended with the
// dispatcher lock held.
class Waiter {
  public:
    // Woken by changes of `keys`, and by every change when it names none.
    explicit Waiter(std::span<const void* const> keys = {});
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    bool WaitsOn(const void* key) const;
    // Counts as a settled timed waiter on the fake clock until a change wakes it.
    void MarkFakeTimed() { fakeTimed_ = true; }

    std::condition_variable wake;

  private:
    friend void NotifyChanged();
    friend void NotifyChanged(const void* key);
    friend int SettledFakeTimedWaiters();
    friend void NotifyFakeTimedWaiterArrived();
    void Wake() {
        notified_ = true;
        wake.notify_one();
    }
    std::span<const void* const> keys_;
    bool fakeTimed_ = false;
    bool notified_ = false;
    Waiter* prev_ = nullptr;
    Waiter* next_ = nullptr;
};

struct Dispatcher {
    std::mutex lock;
    Waiter* waiters = nullptr;  // every thread waiting now
};

Dispatcher& TheDispatcher();

// Called with the dispatcher lock held after a waitable state changed: wakes every waiter.
void NotifyChanged();
// Called with the dispatcher lock held after the state of `key` changed: wakes its waiters.
void NotifyChanged(const void* key);
// With the dispatcher lock held: the timed waiters on the fake clock that no change has woken
// since they went to sleep (a woken one still sits in its old wait until it runs).
int SettledFakeTimedWaiters();
// With the dispatcher lock held: wakes FakeClock::AwaitTimedWaiters (and nobody else, so that
// timed waiters do not wake each other) when a timed waiter on the fake clock goes to sleep.
void NotifyFakeTimedWaiterArrived();
// The key only AwaitTimedWaiters waits on.
extern const char kFakeTimedWaiterArrived;

// Blocks until woken or, when a deadline is given, until the current clock reaches it. The
// caller re-checks its condition afterwards (wake-ups may be spurious). With no keys the wait
// ends at every change.
void WaitDispatcher(std::unique_lock<std::mutex>& held, std::optional<uint64_t> deadlineTick,
                    std::span<const void* const> keys = {});

// Deadline for a time-out in milliseconds from now on the current clock; none for INFINITE.
std::optional<uint64_t> DeadlineAfter(DWORD timeoutMs);
bool DeadlinePassed(const std::optional<uint64_t>& deadline);

}  // namespace win32::detail
