#include "obexapps/obex_callback_gate.h"

void ObexCallbackGate::Enter() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        return !changing_ || changer_ == self || (running_ > 0 && runner_ == self);
    });
    ++running_;
    runner_ = self;
}

void ObexCallbackGate::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
}

void ObexCallbackGate::BeginChange() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !changing_; });
    changing_ = true;
    changer_ = self;
    changed_.wait(lock, [&] { return running_ == 0 || runner_ == self; });
}

void ObexCallbackGate::EndChange() {
    std::lock_guard<std::mutex> lock(mutex_);
    changing_ = false;
    changer_ = {};
    changed_.notify_all();
}
