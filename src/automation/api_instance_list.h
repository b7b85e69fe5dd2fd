// The live objects of one automation class, in creation order, that the class's static
// callbacks fan events out to. Objects join in their constructor and leave in their
// destructor on worker threads while callback threads walk the list, so a walk works on a
// snapshot: each object in it is held by a reference taken under the list's lock (skipping one
// already on its way out), and released after the walk.
#pragma once

#include "win32/com/object.h"

#include <algorithm>
#include <mutex>
#include <vector>

template <class T>
class ApiInstanceList {
  public:
    void Link(T* owner) {
        std::lock_guard<std::mutex> lock(mutex_);
        members_.push_back(owner);
    }
    void Unlink(T* owner) {
        std::lock_guard<std::mutex> lock(mutex_);
        members_.erase(std::remove(members_.begin(), members_.end(), owner), members_.end());
    }
    bool Empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return members_.empty();
    }

    // Calls `fn` on every live object, first linked first, with no lock held during the calls.
    template <class F>
    void ForEach(F&& fn) {
        std::vector<T*> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held.reserve(members_.size());
            for (T* m : members_)
                if (static_cast<com::ComObjectRoot*>(m)->TryAddRefLive())
                    held.push_back(m);
        }
        for (T* m : held)
            fn(*m);
        for (T* m : held)
            static_cast<com::ComObjectRoot*>(m)->ReleaseLive();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<T*> members_;
};
