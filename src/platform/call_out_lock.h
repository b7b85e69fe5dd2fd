// A lock for an engine that is called from applications' threads and from the OBEX engine's
// callbacks alike, and that reports to its users.
//
// It is recursive: a request that sends through the OBEX engine can have that engine's callback
// run on the same thread before the request returns. Reports are never made while it is held:
// CallOutAfterUnlock() keeps them, and the thread makes them, in order, once it has let the lock
// go for the last time. A report may therefore call back into the engine, and a user may hold a
// lock of its own while it calls the engine and take that same lock in its reports.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CallOutLock {
  public:
    void lock();
    void unlock();  // the last release makes the reports kept meanwhile
    // Runs `report` once this thread no longer holds the lock: at once when it does not.
    void CallOutAfterUnlock(std::function<void()> report);

  private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;                             // only the owner touches it
    std::vector<std::function<void()>> kept_;  // likewise
};
