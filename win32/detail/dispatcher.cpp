#include "win32/detail/dispatcher.h"

#include "win32/clock.h"

#include <algorithm>

namespace win32::detail {

Dispatcher& TheDispatcher() {
    static Dispatcher& d = *new Dispatcher;  // never destroyed: threads may wait during exit
    return d;
}

Waiter::Waiter(std::span<const void* const> keys) : keys_(keys) {
    Dispatcher& d = TheDispatcher();
    next_ = d.waiters;
    if (next_)
        next_->prev_ = this;
    d.waiters = this;
}

Waiter::~Waiter() {
    Dispatcher& d = TheDispatcher();
    if (prev_)
        prev_->next_ = next_;
    else
        d.waiters = next_;
    if (next_)
        next_->prev_ = prev_;
}

bool Waiter::WaitsOn(const void* key) const {
    return keys_.empty() || std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

const char kFakeTimedWaiterArrived = 0;

void NotifyChanged() {
    for (Waiter* w = TheDispatcher().waiters; w; w = w->next_)
        w->Wake();
}

void NotifyChanged(const void* key) {
    for (Waiter* w = TheDispatcher().waiters; w; w = w->next_)
        if (w->WaitsOn(key))
            w->Wake();
}

void NotifyFakeTimedWaiterArrived() {
    for (Waiter* w = TheDispatcher().waiters; w; w = w->next_)
        if (std::find(w->keys_.begin(), w->keys_.end(), &kFakeTimedWaiterArrived) != w->keys_.end())
            w->wake.notify_one();
}

int SettledFakeTimedWaiters() {
    int settled = 0;
    for (Waiter* w = TheDispatcher().waiters; w; w = w->next_)
        settled += w->fakeTimed_ && !w->notified_;
    return settled;
}

std::optional<uint64_t> DeadlineAfter(DWORD timeoutMs) {
    if (timeoutMs == INFINITE)
        return std::nullopt;
    return CurrentClock().TickMs() + timeoutMs;
}

bool DeadlinePassed(const std::optional<uint64_t>& deadline) {
    return deadline && CurrentClock().TickMs() >= *deadline;
}

}  // namespace win32::detail
