#include "stack/obex/obex_lock.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex g_engine_lock;

// What this thread queued while it held the lock; null while it does not hold it.
thread_local std::vector<ObexCallOut>* t_queued = nullptr;
// An emptied queue kept for the thread's next hold, so that taking the lock allocates nothing
// (a call out that takes the lock again while the queue is being run gets a queue of its own).
thread_local std::unique_ptr<std::vector<ObexCallOut>> t_spare;

void die(const char* why) {
    std::fprintf(stderr, "OBEX engine lock: %s\n", why);
    std::abort();
}

}  // namespace

ObexLock::ObexLock() {
    if (t_queued != nullptr) {
        die("taken again by the thread that holds it");
    }
    g_engine_lock.lock();
    t_queued = t_spare ? t_spare.release() : new std::vector<ObexCallOut>();
}

ObexLock::~ObexLock() {
    std::vector<ObexCallOut>* queued = std::exchange(t_queued, nullptr);
    g_engine_lock.unlock();
    for (ObexCallOut& out : *queued) {
        bool wanted = true;
        if (out.wanted) {
            std::lock_guard check(g_engine_lock);
            wanted = out.wanted();
        }
        DWORD result = 0;
        if (wanted) {
            result = out.call();
        }
        if (!wanted || !out.user_keeps_headers) {
            OBEX_FreeHeaders(out.headers);
        }
        if (result != 0 && out.on_failure) {
            ObexLock again;
            out.on_failure();
        }
    }
    queued->clear();
    if (!t_spare)
        t_spare.reset(queued);
    else
        delete queued;
}

void obex_call_out(ObexCallOut call) {
    if (t_queued == nullptr) {
        die("a call out queued without the lock");
    }
    t_queued->push_back(std::move(call));
}

void obex_call_out(std::function<void()> call) {
    ObexCallOut out;
    out.call = [call = std::move(call)]() -> DWORD {
        call();
        return 0;
    };
    obex_call_out(std::move(out));
}
