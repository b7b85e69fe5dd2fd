#include "drivers/radio/timers.h"

namespace zorian {

TimerId Timers::After(uint64_t delayMs, std::function<void()> fn) {
    const TimerId id = next_++;
    auto it = queue_.emplace(now_ + delayMs, Entry{id, std::move(fn)});
    byId_.emplace(id, it);
    return id;
}

void Timers::Cancel(TimerId id) {
    auto it = byId_.find(id);
    if (it == byId_.end())
        return;
    queue_.erase(it->second);
    byId_.erase(it);
}

void Timers::AdvanceTo(uint64_t t) {
    while (!queue_.empty() && queue_.begin()->first <= t) {
        auto it = queue_.begin();
        if (it->first > now_)
            now_ = it->first;
        auto fn = std::move(it->second.fn);
        byId_.erase(it->second.id);
        queue_.erase(it);
        fn();
    }
    if (t > now_)
        now_ = t;
}

std::optional<uint64_t> Timers::NextDue() const {
    if (queue_.empty())
        return std::nullopt;
    return queue_.begin()->first;
}

}  // namespace zorian
