// The live objects of one automation class, in creation order, that the class's static
// callbacks fan events out to. Objects join in their constructor and leave in their
// destructor on worker threads while callback threads walk the list, so a walk works on a
// snapshot: each object in it is held by a reference taken under the list's lock (skipping one
// already on its way out), and released after the walk.
//
// A shared object's references do not keep it (it lives as long as its class factory), so the
// walk's reference alone would not stop its destructor: an object leaving the list also waits
// until no walk of another thread is still calling it or letting it go.
#pragma once

#include "win32/com/object.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

template <class T>
class ApiInstanceList {
  public:
    void Link(T* owner) {
        std::lock_guard<std::mutex> lock(mutex_);
        members_.push_back(owner);
    }
    // Waits for the walks of other threads that hold `owner`. A walk of this thread is not
    // waited for: its release of `owner` is what destroys it, and it does not touch it after.
    void Unlink(T* owner) {
        std::unique_lock<std::mutex> lock(mutex_);
        members_.erase(std::remove(members_.begin(), members_.end(), owner), members_.end());
        const std::thread::id self = std::this_thread::get_id();
        walked_.wait(lock, [&] {
            return std::none_of(inUse_.begin(), inUse_.end(), [&](const InUse& u) {
                return u.member == owner && u.walker != self;
            });
        });
    }
    bool Empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return members_.empty();
    }

    // Calls `fn` on every live object, first linked first, with no lock held during the calls.
    template <class F>
    void ForEach(F&& fn) {
        const std::thread::id self = std::this_thread::get_id();
        std::vector<T*> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held.reserve(members_.size());
            for (T* m : members_)
                if (static_cast<com::ComObjectRoot*>(m)->TryAddRefLive()) {
                    held.push_back(m);
                    inUse_.push_back({m, self});
                }
        }
        for (T* m : held)
            fn(*m);
        for (T* m : held)
            static_cast<com::ComObjectRoot*>(m)->ReleaseLive();
        if (held.empty())
            return;
        {
            // Only the pointers' values from here: an object released above may be gone.
            std::lock_guard<std::mutex> lock(mutex_);
            for (T* m : held) {
                auto it = std::find_if(inUse_.begin(), inUse_.end(), [&](const InUse& u) {
                    return u.member == m && u.walker == self;
                });
                if (it != inUse_.end())
                    inUse_.erase(it);
            }
        }
        walked_.notify_all();
    }

  private:
    struct InUse {
        T* member;
        std::thread::id walker;
    };

    mutable std::mutex mutex_;
    std::condition_variable walked_;
    std::vector<T*> members_;
    std::vector<InUse> inUse_;  // one entry per object a walk holds, until it let it go
};
