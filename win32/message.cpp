#include "win32/message.h"

#include "win32/clock.h"
#include "win32/detail/dispatcher.h"
#include "win32/errors.h"
#include "win32/thread.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

struct Timer {
    HWND hwnd;  // null for a thread timer
    UINT_PTR id;
    UINT intervalMs;
    uint64_t due;
    TIMERPROC proc;
    uint64_t order;  // creation order, to break ties between timers due at the same time
};

struct Queue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
};

struct Window {
    DWORD tid;
    WNDPROC proc;
    std::string className;
    std::string name;
    LONG_PTR userData = 0;
};

struct ClassInfo {
    std::string name;
    WNDPROC proc;
    ATOM atom;
};

// Everything below is guarded by the dispatcher lock: a message arriving is one more state
// change that wakes waiting threads, like an event being set.
struct State {
    std::map<DWORD, std::shared_ptr<Queue>> queues;
    std::map<uintptr_t, Window> windows;
    std::vector<ClassInfo> classes;
    uintptr_t nextWindow = 0x10000;
    ATOM nextAtom = 0xC000;
    UINT_PTR nextThreadTimerId = 0x7FFF;
    uint64_t nextTimerOrder = 1;
};

State& S() {
    static State& s = *new State;
    return s;
}

std::mutex& Lock() {
    return detail::TheDispatcher().lock;
}

uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

void DropQueueOf(DWORD tid) {
    std::lock_guard held(Lock());
    State& s = S();
    auto it = s.queues.find(tid);
    if (it != s.queues.end()) {
        for (auto& sent : it->second->sent)
            sent->done = true;  // result 0
        s.queues.erase(it);
    }
    std::erase_if(s.windows, [tid](const auto& entry) { return entry.second.tid == tid; });
    detail::NotifyChanged();
}

// The queue of a thread; made on first use for a running thread, null for any other id.
Queue* QueueOf(DWORD tid) {
    static const bool hooked = (AtThreadExit(DropQueueOf), true);
    (void)hooked;
    State& s = S();
    auto it = s.queues.find(tid);
    if (it != s.queues.end())
        return it->second.get();
    if (tid != GetCurrentThreadId() && !IsLiveThread(tid))
        return nullptr;
    return s.queues.emplace(tid, std::make_shared<Queue>()).first->second.get();
}

Window* WindowOf(HWND hwnd) {
    auto it = S().windows.find(Key(hwnd));
    return it == S().windows.end() ? nullptr : &it->second;
}

ClassInfo* ClassOf(LPCSTR name) {
    for (auto& c : S().classes) {
        bool match = reinterpret_cast<uintptr_t>(name) < 0x10000
                         ? c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                         : strcasecmp(c.name.c_str(), name) == 0;
        if (match)
            return &c;
    }
    return nullptr;
}

// Calls the window procedure of a window of this thread without holding the lock.
LRESULT CallWindow(std::unique_lock<std::mutex>& held, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    Window* window = WindowOf(hwnd);
    if (!window || !window->proc)
        return 0;
    WNDPROC proc = window->proc;
    held.unlock();
    LRESULT result = proc(hwnd, msg, w, l);
    held.lock();
    return result;
}

// Runs the calls other threads sent to this thread's windows.
void RunSentMessages(std::unique_lock<std::mutex>& held, DWORD tid) {
    for (;;) {
        Queue* q = QueueOf(tid);
        if (!q || q->sent.empty())
            return;
        auto sent = q->sent.front();
        q->sent.pop_front();
        sent->result = CallWindow(held, sent->hwnd, sent->message, sent->wParam, sent->lParam);
        sent->done = true;
        detail::NotifyChanged(sent.get());
    }
}

bool Matches(HWND filter, UINT min, UINT max, HWND hwnd, UINT msg) {
    bool windowOk =
        !filter || (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) ? hwnd == nullptr
                                                                                : hwnd == filter);
    bool rangeOk = (min == 0 && max == 0) || (msg >= min && msg <= max);
    return windowOk && rangeOk;
}

MSG MakeMsg(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    return MSG{hwnd, message, w, l, GetTickCount(), POINT{0, 0}};
}

// The next message for the calling thread, as GetMessage (wait) or PeekMessage (no wait) see
// it. Order: sent calls run first, then posted messages, then WM_QUIT, then due timers.
bool NextMessage(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait) {
    const DWORD tid = GetCurrentThreadId();
    std::unique_lock held(Lock());
    for (;;) {
        RunSentMessages(held, tid);
        Queue* q = QueueOf(tid);
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (Matches(filter, min, max, it->hwnd, it->message)) {
                *out = *it;
                if (remove)
                    q->posted.erase(it);
                return true;
            }
        }
        if (q->quit && Matches(filter, min, max, nullptr, WM_QUIT)) {
            *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0);
            if (remove)
                q->quit = false;
            return true;
        }
        const uint64_t now = CurrentClock().TickMs();
        Timer* next = nullptr;
        for (auto& t : q->timers) {
            if (!Matches(filter, min, max, t.hwnd, WM_TIMER))
                continue;
            if (!next || t.due < next->due || (t.due == next->due && t.order < next->order))
                next = &t;
        }
        if (next && next->due <= now) {
            *out = MakeMsg(next->hwnd, WM_TIMER, next->id, reinterpret_cast<LPARAM>(next->proc));
            if (remove) {
                uint64_t periods = (now - next->due) / next->intervalMs + 1;
                next->due += periods * next->intervalMs;
            }
            return true;
        }
        if (!wait)
            return false;
        std::optional<uint64_t> deadline;
        if (next)
            deadline = next->due;
        const void* const keys[] = {q};
        detail::WaitDispatcher(held, deadline, keys);
    }
}

bool PostTo(DWORD tid, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    Queue* q = QueueOf(tid);
    if (!q)
        return false;
    q->posted.push_back(MakeMsg(hwnd, msg, w, l));
    detail::NotifyChanged(q);
    return true;
}

}  // namespace
}  // namespace win32

using namespace win32;

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || !wc->lpszClassName || reinterpret_cast<uintptr_t>(wc->lpszClassName) < 0x10000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard held(Lock());
    if (ClassOf(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ATOM atom = S().nextAtom++;
    S().classes.push_back(ClassInfo{wc->lpszClassName, wc->lpfnWndProc, atom});
    return atom;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    std::lock_guard held(Lock());
    ClassInfo* c = className ? ClassOf(className) : nullptr;
    if (!c) {
        SetLastError(ERROR_FILE_NOT_FOUND);  // ERROR_CLASS_DOES_NOT_EXIST on Windows
        return FALSE;
    }
    S().classes.erase(S().classes.begin() + (c - S().classes.data()));
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    HWND hwnd;
    {
        std::lock_guard held(Lock());
        ClassInfo* c = className ? ClassOf(className) : nullptr;
        if (!c) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        hwnd = reinterpret_cast<HWND>(S().nextWindow);
        S().nextWindow += 4;
        S().windows.emplace(Key(hwnd), Window{GetCurrentThreadId(), c->proc, c->name,
                                              windowName ? windowName : ""});
        QueueOf(GetCurrentThreadId());
    }
    CREATESTRUCTA cs{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_CANCELLED);
        return nullptr;
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    {
        std::lock_guard held(Lock());
        Window* w = WindowOf(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard held(Lock());
    if (Queue* q = QueueOf(GetCurrentThreadId()))
        std::erase_if(q->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    S().windows.erase(Key(hwnd));
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard held(Lock());
    return WindowOf(hwnd) ? TRUE : FALSE;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    std::lock_guard held(Lock());
    for (auto& [key, w] : S().windows) {
        if (className && strcasecmp(w.className.c_str(), className) != 0)
            continue;
        if (windowName && strcasecmp(w.name.c_str(), windowName) != 0)
            continue;
        return reinterpret_cast<HWND>(key);
    }
    return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    std::lock_guard held(Lock());
    Window* w = WindowOf(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = static_cast<DWORD>(getpid());
    return w->tid;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    std::lock_guard held(Lock());
    Window* w = WindowOf(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard held(Lock());
    Window* w = WindowOf(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous;
    switch (index) {
        case GWLP_USERDATA:
            previous = w->userData;
            w->userData = value;
            return previous;
        case GWLP_WNDPROC:
            previous = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return previous;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        default:
            return 0;
    }
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard held(Lock());
    DWORD tid = GetCurrentThreadId();
    if (hwnd) {
        Window* w = WindowOf(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        tid = w->tid;
    }
    return PostTo(tid, hwnd, msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard held(Lock());
    if (!PostTo(threadId, nullptr, msg, wParam, lParam)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const DWORD me = GetCurrentThreadId();
    std::unique_lock held(Lock());
    Window* w = WindowOf(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->tid == me)
        return CallWindow(held, hwnd, msg, wParam, lParam);
    Queue* target = QueueOf(w->tid);
    if (!target)
        return 0;
    auto sent = std::make_shared<SentMessage>(SentMessage{hwnd, msg, wParam, lParam});
    target->sent.push_back(sent);
    detail::NotifyChanged(target);
    while (!sent->done) {
        RunSentMessages(held, me);
        // Woken by the answer, or by a call sent to this thread meanwhile.
        const void* const keys[] = {sent.get(), QueueOf(me)};
        if (!sent->done)
            detail::WaitDispatcher(held, std::nullopt, keys);
    }
    return sent->result;
}

void PostQuitMessage(int exitCode) {
    std::lock_guard held(Lock());
    Queue* q = QueueOf(GetCurrentThreadId());
    q->quit = true;
    q->quitCode = exitCode;
    detail::NotifyChanged(q);
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    NextMessage(msg, hwnd, filterMin, filterMax, true, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return NextMessage(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false)
               ? TRUE
               : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    std::unique_lock held(Lock());
    Window* w = WindowOf(msg->hwnd);
    if (!w || w->tid != GetCurrentThreadId())
        return 0;
    return CallWindow(held, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    std::lock_guard held(Lock());
    DWORD tid = GetCurrentThreadId();
    if (hwnd) {
        Window* w = WindowOf(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        tid = w->tid;
    }
    Queue* q = QueueOf(tid);
    if (!q)
        return 0;
    UINT interval = std::max(elapseMs, USER_TIMER_MINIMUM);
    uint64_t due = CurrentClock().TickMs() + interval;
    auto existing = std::find_if(q->timers.begin(), q->timers.end(),
                                 [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (existing != q->timers.end() && (hwnd || id != 0)) {
        existing->intervalMs = interval;
        existing->due = due;
        existing->proc = proc;
        detail::NotifyChanged(q);
        return hwnd ? 1 : id;
    }
    if (!hwnd) {
        // A fresh id not used by another thread timer of this thread.
        do {
            id = S().nextThreadTimerId--;
            if (S().nextThreadTimerId == 0)
                S().nextThreadTimerId = 0x7FFF;
        } while (std::any_of(q->timers.begin(), q->timers.end(),
                             [&](const Timer& t) { return !t.hwnd && t.id == id; }));
    }
    q->timers.push_back(Timer{hwnd, id, interval, due, proc, S().nextTimerOrder++});
    detail::NotifyChanged(q);
    return hwnd ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard held(Lock());
    DWORD tid = GetCurrentThreadId();
    if (hwnd) {
        Window* w = WindowOf(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        tid = w->tid;
    }
    Queue* q = QueueOf(tid);
    size_t removed =
        q ? std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; })
          : 0;
    if (removed == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
