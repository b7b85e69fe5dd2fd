// Staying awake briefly before going to sleep on a descriptor.
//
// On a virtual machine most of a request's round trip is the wake-up of a sleeping thread: the
// waker pays for kicking an idle processor, the woken thread for coming back from idle (some
// 20 to 30 us each on the development machine). A thread that expects its next input soon,
// such as zoriand between the packets of a transfer or a host waiting for the answer to a
// write, first polls without blocking for a few hundred microseconds at most; only when
// nothing came does it sleep, and a peer that writes to it meanwhile wakes nobody. It yields
// the processor at every turn, and does not spin at all where this process may run on one
// processor only, where it could only delay the thread it waits for.
#pragma once

#include <sched.h>

#include <chrono>

namespace win32 {

// Whether this process may run on more than one processor (read once).
bool CanSpin();

// Calls `tryOnce` (a non-blocking attempt: a poll or epoll_wait with no time-out) until it
// returns non-zero or `awake` has passed, yielding between calls, and returns its last result
// (0: nothing came in time; the caller then blocks as it would have). An `awake` of zero, or a
// process bound to one processor, makes no attempt and returns 0.
template <typename TryOnce>
int PollAwake(std::chrono::microseconds awake, TryOnce&& tryOnce) {
    if (awake.count() <= 0 || !CanSpin())
        return 0;
    const auto until = std::chrono::steady_clock::now() + awake;
    for (;;) {
        if (const int result = tryOnce(); result != 0)
            return result;
        if (std::chrono::steady_clock::now() >= until)
            return 0;
        ::sched_yield();
    }
}

}  // namespace win32
