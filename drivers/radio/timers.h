// The radio's clock and timers. Time is milliseconds on the radio's own clock: the daemon moves
// it with real time, tests move it by hand, so every delay of the air is replayable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

namespace zorian {

using TimerId = uint64_t;

class Timers {
  public:
    uint64_t Now() const { return now_; }
    TimerId After(uint64_t delayMs, std::function<void()> fn);
    void Cancel(TimerId id);
    // Runs every timer due up to t, each at its own time, in order (equal times: in the order
    // they were set), then sets the clock to t. Timers set meanwhile run too when due.
    void AdvanceTo(uint64_t t);
    std::optional<uint64_t> NextDue() const;

  private:
    struct Entry {
        TimerId id;
        std::function<void()> fn;
    };
    uint64_t now_ = 0;
    TimerId next_ = 1;
    std::multimap<uint64_t, Entry> queue_;
    std::unordered_map<TimerId, std::multimap<uint64_t, Entry>::iterator> byId_;
};

}  // namespace zorian
