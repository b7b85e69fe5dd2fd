// The requester an object hands the connection manager with a client request, as a number
// rather than the object: the manager and the client application keep it until the operation
// ends, and a report that arrives after the requesting object went away must find nothing
// rather than freed memory. With the number the class keeps the request's peer address,
// recorded before the manager runs, so that even the earliest report (a discovery that cannot
// start) carries it. The manager runs one request of a kind at a time; the last few accepted
// requests are remembered.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <mutex>

class RequestOwners {
  public:
    // A new request to `addr`: the requester value to hand the manager (never null).
    void* Begin(const BYTE* addr);
    // The manager refused the request: no report will name it.
    void Cancel(void* requester);
    // The peer address of the request; false (and zeros) when it is not known.
    bool AddressOf(void* requester, BYTE* addr) const;

  private:
    static constexpr size_t kRemembered = 8;
    struct Entry {
        uintptr_t token = 0;
        BYTE addr[6] = {};
    };
    mutable std::mutex mutex_;
    Entry entries_[kRemembered];
    size_t next_ = 0;
    uintptr_t sequence_ = 0;
};
