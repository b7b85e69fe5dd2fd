// Staying awake briefly before going to sleep on a descriptor or an event.
//
// On a virtual machine most of a request's round trip is the wake-up of a sleeping thread: the
// waker pays for kicking an idle processor, the woken thread for coming back from idle (some
// 20 to 30 us each on the development machine). A thread that expects its next input soon,
// such as zoriand between the packets of a transfer or a host waiting for the answer to a
// write, first polls without blocking for a few hundred microseconds at most; only when
// nothing came does it sleep, and a peer that writes to it meanwhile wakes nobody.
//
// It spins only while the machine has processors to spare. Where every processor has work, a
// spinning thread takes time from the threads it waits for, and a thread that yields instead of
// sleeping loses the quick turn the scheduler gives a thread it wakes: under load spinning
// made transfers several times slower, so then the thread sleeps at once, as without it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace win32 {

// The threads runnable on the machine now, from the text of /proc/loadavg
// ("1.00 0.50 0.25 3/190 4242": the fourth field is runnable/all); none when it cannot be read.
std::optional<unsigned> ParseRunnableThreads(std::string_view loadavg);
// Whether fewer threads are runnable on the machine than this process has processors to run
// on, read again at most every kRunQueueAge.
constexpr std::chrono::milliseconds kRunQueueAge{10};
bool MachineHasIdleProcessors();

// Yields the processor; false when another thread ran meanwhile (the yield took longer than
// kBusyMachineYield), which means the machine has no processor to spare.
constexpr std::chrono::microseconds kBusyMachineYield{20};
bool YieldWhileIdle();

// Calls `tryOnce` (a non-blocking attempt: a poll, epoll_wait or wait with no time-out) until it
// returns non-zero, `awake` has passed or `yield` between attempts returns false, and returns
// the last result (0: nothing came; the caller then blocks as it would have).
template <typename TryOnce, typename Yield>
int SpinFor(std::chrono::microseconds awake, TryOnce&& tryOnce, Yield&& yield) {
    const auto until = std::chrono::steady_clock::now() + awake;
    for (;;) {
        if (const int result = tryOnce(); result != 0)
            return result;
        if (std::chrono::steady_clock::now() >= until || !yield())
            return 0;
    }
}

// Whether spinning for `awake` can help now: a non-zero `awake`, at least `processors` for this
// process to run on (two for a spin: the spinner's and one for what it waits for) and some of
// the machine's idle.
bool MayPollAwake(std::chrono::microseconds awake, long processors = 2);
// Makes MayPollAwake (and YieldWhileIdle, when idle) take the machine as idle (true) or busy
// (false) whatever it is, for a test that must know which way a waiter goes; nullopt goes back
// to the machine's own state.
void SetMachineIdleForTesting(std::optional<bool> idle);

// SpinFor with YieldWhileIdle, where spinning can help (MayPollAwake). Else no attempt, and 0.
template <typename TryOnce>
int PollAwake(std::chrono::microseconds awake, TryOnce&& tryOnce) {
    if (!MayPollAwake(awake))
        return 0;
    return SpinFor(awake, tryOnce, YieldWhileIdle);
}

// Waits with `wait(timeout)` (a poll, epoll_wait or object wait taking a time-out): first
// PollAwake with `wait(0)`, then, when nothing came, `wait(blockFor)`. Returns what the wait
// that ended it returned.
template <typename Timeout, typename Wait>
int PollAwakeThenWait(std::chrono::microseconds awake, Timeout blockFor, Wait&& wait) {
    if (const int ready = PollAwake(awake, [&] { return wait(Timeout{0}); }); ready != 0)
        return ready;
    return wait(blockFor);
}

}  // namespace win32
