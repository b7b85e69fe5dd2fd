// The one lock and condition variable behind every wait of the platform layer: kernel object
// waits, Sleep, message-queue waits and the fake clock's time steps all meet here, so that a
// change of any waitable state (or of the time) wakes every thread that might care.
#pragma once

#include "win32/types.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace win32::detail {

struct Dispatcher {
    std::mutex lock;
    std::condition_variable changed;
};

Dispatcher& TheDispatcher();

// Called with the dispatcher lock held after a waitable state changed.
inline void NotifyChanged() {
    TheDispatcher().changed.notify_all();
}

// Blocks on the dispatcher until woken or, when a deadline is given, until the current clock
// reaches it. The caller re-checks its condition afterwards (wake-ups may be spurious).
void WaitDispatcher(std::unique_lock<std::mutex>& held, std::optional<uint64_t> deadlineTick);

// Deadline for a time-out in milliseconds from now on the current clock; none for INFINITE.
std::optional<uint64_t> DeadlineAfter(DWORD timeoutMs);
bool DeadlinePassed(const std::optional<uint64_t>& deadline);

}  // namespace win32::detail
