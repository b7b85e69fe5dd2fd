#include "stack/gki/gki_os.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace gki_os {

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    section->impl = new std::recursive_mutex();
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    static_cast<std::recursive_mutex*>(section->impl)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

namespace {

struct Object {
    virtual ~Object() = default;
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

struct Event : Object {
    std::mutex mutex;
    std::condition_variable signalled;
    bool manual_reset = false;
    bool state = false;

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> guard(mutex);
        auto ready = [this] { return state; };
        if (milliseconds == INFINITE) {
            signalled.wait(guard, ready);
        } else if (!signalled.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
            return WAIT_TIMEOUT;
        }
        if (!manual_reset)
            state = false;
        return WAIT_OBJECT_0;
    }
};

struct Thread : Object {
    std::thread thread;
    Event done;

    DWORD Wait(DWORD milliseconds) override { return done.Wait(milliseconds); }
    ~Thread() override {
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }
};

std::atomic<SleepHook> sleep_hook{nullptr};

}  // namespace

HANDLE CreateEventA(void*, BOOL manual_reset, BOOL initial_state, LPCSTR) {
    auto* event = new Event();
    event->manual_reset = manual_reset != FALSE;
    event->state = initial_state != FALSE;
    return static_cast<Object*>(event);
}

BOOL SetEvent(HANDLE handle) {
    auto* event = static_cast<Event*>(static_cast<Object*>(handle));
    {
        std::lock_guard<std::mutex> guard(event->mutex);
        event->state = true;
    }
    event->signalled.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto* event = static_cast<Event*>(static_cast<Object*>(handle));
    std::lock_guard<std::mutex> guard(event->mutex);
    event->state = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return static_cast<Object*>(handle)->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    delete static_cast<Object*>(handle);
    return TRUE;
}

uintptr_t _beginthreadex(void*, unsigned, ThreadProc proc, void* argument, unsigned,
                         unsigned* thread_id) {
    auto* thread = new Thread();
    thread->done.manual_reset = true;
    thread->thread = std::thread([thread, proc, argument] {
        proc(argument);
        SetEvent(static_cast<Object*>(&thread->done));
    });
    if (thread_id != nullptr)
        *thread_id = 0;
    return reinterpret_cast<uintptr_t>(static_cast<Object*>(thread));
}

void Sleep(DWORD milliseconds) {
    if (SleepHook hook = sleep_hook.load()) {
        hook(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetSleepHook(SleepHook hook) {
    sleep_hook.store(hook);
}

}  // namespace gki_os
