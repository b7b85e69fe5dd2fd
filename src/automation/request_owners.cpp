#include "automation/request_owners.h"

#include <cstring>

void* RequestOwners::Begin(const BYTE* addr) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++sequence_ == 0)
        ++sequence_;
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % kRemembered;
    e.token = sequence_;
    std::memcpy(e.addr, addr, sizeof e.addr);
    return reinterpret_cast<void*>(sequence_);
}

void RequestOwners::Cancel(void* requester) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_)
        if (e.token == reinterpret_cast<uintptr_t>(requester))
            e = Entry{};
}

bool RequestOwners::AddressOf(void* requester, BYTE* addr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
        if (e.token != 0 && e.token == reinterpret_cast<uintptr_t>(requester)) {
            std::memcpy(addr, e.addr, sizeof e.addr);
            return true;
        }
    }
    std::memset(addr, 0, 6);
    return false;
}
