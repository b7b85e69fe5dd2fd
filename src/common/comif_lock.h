// The connection manager's one lock: a recursive critical section that every manager
// operation, the remote-device records, the SDP readers' copies into discovery databases and the
// service and application classes take. It comes after "CodeSemaphore" and before a connection
// point's lock and the GKI lock.
//
// Nothing is called out to while it is held: a requester callback, an automation event or a
// report that arises under the lock is queued with CallAfterComIfLock and runs on the same
// thread once that thread has left the lock at its outermost level.
#pragma once

#include "win32/sync.h"

#include <functional>

// The section itself; created on first use and never deleted.
CRITICAL_SECTION* ComIfCriticalSection();

// Takes and leaves the manager's lock for a caller that cannot scope it (the automation
// layer's lock hooks); leaving the outermost hold runs what was queued under it.
void EnterComIfLock();
void LeaveComIfLock();

// Scoped hold of the manager's lock.
class CBtComIfLock {
  public:
    CBtComIfLock();
    ~CBtComIfLock();
    CBtComIfLock(const CBtComIfLock&) = delete;
    CBtComIfLock& operator=(const CBtComIfLock&) = delete;
};

// Runs `call` at once when this thread holds no CBtComIfLock, else when it leaves its last one.
void CallAfterComIfLock(std::function<void()> call);

// Whether this thread holds a CBtComIfLock.
bool HoldsComIfLock();
