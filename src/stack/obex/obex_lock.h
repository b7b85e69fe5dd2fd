// The engine lock and the engine's calls out.
//
// The lock guards the client, server and port tables. It is not recursive and it is never held
// while the engine calls out of itself: a user callback or session notice is queued with
// obex_call_out() while the lock is held and runs, in the order queued, on the same thread once
// that thread has let the lock go. A callback may therefore call any OBEX function, and a user
// may hold a lock of its own while it calls the engine and take that same lock in its
// callbacks.
#pragma once

#include <functional>

#include "stack/obex/obex_headers.h"
#include "win32/types.h"

class ObexLock {
  public:
    ObexLock();
    ~ObexLock();  // lets go, then makes the calls queued meanwhile
    ObexLock(const ObexLock&) = delete;
    ObexLock& operator=(const ObexLock&) = delete;
};

// One call out of the engine. `wanted` and `on_failure` run under the lock: the first just
// before the call (false drops it: its user has gone or is going), the second when the call
// returned non-zero. Both find their user again by handle, as it may have changed meanwhile.
// `headers` is the record the call hands over: the engine frees it after the call unless
// `user_keeps_headers`, and always when the call is dropped.
struct ObexCallOut {
    std::function<bool()> wanted;
    std::function<DWORD()> call;
    std::function<void()> on_failure;
    tOBEX_HEADERS* headers = nullptr;
    bool user_keeps_headers = false;
};

// Queues a call; only while this thread holds the lock.
void obex_call_out(ObexCallOut call);
// Queues a call that hands over nothing and whose result does not matter.
void obex_call_out(std::function<void()> call);
