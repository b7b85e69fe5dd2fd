#include "win32/detail/dispatcher.h"

#include "win32/clock.h"

namespace win32::detail {

Dispatcher& TheDispatcher() {
    static Dispatcher& d = *new Dispatcher;  // never destroyed: threads may wait during exit
    return d;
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
