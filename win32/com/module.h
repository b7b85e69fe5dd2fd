// The module lock count of a COM server: every live server object and every LockServer(TRUE)
// holds one lock. A server module derives from ComModule to act when the count falls to 0.
#pragma once

#include "win32/types.h"

#include <atomic>

namespace com {

class ComModule {
  public:
    ComModule();
    virtual ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // Both return the new count.
    virtual LONG Lock();
    virtual LONG Unlock();
    LONG GetLockCount() const { return lockCount_.load(); }

  protected:
    std::atomic<LONG> lockCount_{0};
};

// The module of this process: the most recently constructed ComModule that still exists, or a
// plain one when the process has none.
ComModule& Module();

}  // namespace com
