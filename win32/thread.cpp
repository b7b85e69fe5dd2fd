#include "win32/thread.h"

#include "win32/detail/dispatcher.h"
#include "win32/errors.h"
#include "win32/handle.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace win32 {
namespace {

struct ThreadExitRequest {
    DWORD code;
};

class ThreadObject : public HandleObject {
  public:
    explicit ThreadObject(DWORD id, bool suspended) : id(id), suspendCount(suspended ? 1 : 0) {}
    bool IsSignalled(DWORD) const override { return finished; }

    const DWORD id;
    // Under the dispatcher lock:
    int suspendCount;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
};

struct Registry {
    std::mutex lock;
    std::unordered_set<DWORD> live;
    std::vector<void (*)(DWORD)> hooks;
};

Registry& TheRegistry() {
    static Registry& r = *new Registry;
    return r;
}

std::atomic<DWORD> g_nextId{0x100};

DWORD NewThreadId() {
    return g_nextId.fetch_add(4);
}

// The calling thread's id, handed out on first use; its destructor runs the exit hooks for
// threads that were not made by CreateThread (those run them explicitly before signalling).
struct Identity {
    DWORD id = 0;
    bool ended = false;

    DWORD Get() {
        if (id == 0)
            Adopt(NewThreadId());
        return id;
    }
    void Adopt(DWORD newId) {
        id = newId;
        std::lock_guard held(TheRegistry().lock);
        TheRegistry().live.insert(id);
    }
    void End() {
        if (id == 0 || ended)
            return;
        ended = true;
        std::vector<void (*)(DWORD)> hooks;
        {
            std::lock_guard held(TheRegistry().lock);
            hooks = TheRegistry().hooks;
        }
        for (auto hook : hooks)
            hook(id);
        std::lock_guard held(TheRegistry().lock);
        TheRegistry().live.erase(id);
    }
    ~Identity() { End(); }
};

thread_local Identity t_identity;

void RunThread(std::shared_ptr<ThreadObject> self, LPTHREAD_START_ROUTINE start, LPVOID arg) {
    t_identity.Adopt(self->id);
    {
        auto& d = detail::TheDispatcher();
        std::unique_lock held(d.lock);
        detail::Waiter waiter;
        while (self->suspendCount > 0)
            waiter.wake.wait(held);
    }
    DWORD code;
    try {
        code = start(arg);
    } catch (const ThreadExitRequest& exit) {
        code = exit.code;
    }
    t_identity.End();
    auto& d = detail::TheDispatcher();
    std::lock_guard held(d.lock);
    self->exitCode = code;
    self->finished = true;
    detail::NotifyChanged(static_cast<const HandleObject*>(self.get()));
}

std::shared_ptr<ThreadObject> ThreadOf(HANDLE h) {
    auto t = LookupHandleAs<ThreadObject>(h);
    if (!t)
        SetLastError(ERROR_INVALID_HANDLE);
    return t;
}

}  // namespace

void AtThreadExit(void (*hook)(DWORD)) {
    std::lock_guard held(TheRegistry().lock);
    TheRegistry().hooks.push_back(hook);
}

bool IsLiveThread(DWORD tid) {
    std::lock_guard held(TheRegistry().lock);
    return TheRegistry().live.count(tid) != 0;
}

}  // namespace win32

using win32::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto self =
        std::make_shared<ThreadObject>(win32::NewThreadId(), (flags & CREATE_SUSPENDED) != 0);
    HANDLE h = win32::InsertHandle(self);
    {
        // Counted live from now on, so that messages can be posted to it before it runs.
        std::lock_guard held(win32::TheRegistry().lock);
        win32::TheRegistry().live.insert(self->id);
    }
    try {
        std::thread(win32::RunThread, self, start, parameter).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard held(win32::TheRegistry().lock);
            win32::TheRegistry().live.erase(self->id);
        }
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId)
        *threadId = self->id;
    return h;
}

namespace {
struct BeginThreadArgs {
    unsigned (*start)(void*);
    void* arg;
};
DWORD BeginThreadTrampoline(LPVOID p) {
    BeginThreadArgs args = *static_cast<BeginThreadArgs*>(p);
    delete static_cast<BeginThreadArgs*>(p);
    return args.start(args.arg);
}
}  // namespace

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* arg, unsigned flags,
                         unsigned* threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* args = new BeginThreadArgs{start, arg};
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, BeginThreadTrampoline, args, flags, &id);
    if (!h) {
        delete args;
        return 0;
    }
    if (threadId)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(h);
}

void ExitThread(DWORD exitCode) {
    throw win32::ThreadExitRequest{exitCode};
}
void _endthreadex(unsigned exitCode) {
    ExitThread(exitCode);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto t = win32::ThreadOf(thread);
    if (!t || !exitCode) {
        if (t)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard held(win32::detail::TheDispatcher().lock);
    *exitCode = t->exitCode;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return win32::t_identity.Get();
}

DWORD GetThreadId(HANDLE thread) {
    if (thread == GetCurrentThread())
        return GetCurrentThreadId();
    auto t = win32::ThreadOf(thread);
    return t ? t->id : 0;
}

DWORD ResumeThread(HANDLE thread) {
    auto t = win32::ThreadOf(thread);
    if (!t)
        return static_cast<DWORD>(-1);
    std::lock_guard held(win32::detail::TheDispatcher().lock);
    int previous = t->suspendCount;
    if (t->suspendCount > 0 && --t->suspendCount == 0)
        win32::detail::NotifyChanged();
    return static_cast<DWORD>(previous);
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (thread == GetCurrentThread())
        return TRUE;
    auto t = win32::ThreadOf(thread);
    if (!t)
        return FALSE;
    std::lock_guard held(win32::detail::TheDispatcher().lock);
    t->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    if (thread == GetCurrentThread())
        return THREAD_PRIORITY_NORMAL;
    auto t = win32::ThreadOf(thread);
    if (!t)
        return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
    std::lock_guard held(win32::detail::TheDispatcher().lock);
    return t->priority;
}
