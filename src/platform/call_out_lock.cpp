#include "platform/call_out_lock.h"

#include <utility>

void CallOutLock::lock() {
    mutex_.lock();
    if (depth_++ == 0) {
        owner_ = std::this_thread::get_id();
    }
}

void CallOutLock::unlock() {
    if (--depth_ != 0) {
        mutex_.unlock();
        return;
    }
    std::vector<std::function<void()>> reports = std::exchange(kept_, {});
    owner_ = std::thread::id();
    mutex_.unlock();
    for (std::function<void()>& report : reports) {
        report();
    }
}

void CallOutLock::CallOutAfterUnlock(std::function<void()> report) {
    if (owner_ != std::this_thread::get_id()) {
        report();
        return;
    }
    kept_.push_back(std::move(report));
}
