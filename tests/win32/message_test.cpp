#include "win32/windows.h"

#include "win32/fake_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Timers = FakeTimeTest;

std::vector<std::string>* g_fired;

LRESULT RecordingProc(HWND, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_TIMER)
        g_fired->push_back("window " + std::to_string(w));
    return 0;
}

void RecordThreadTimer(HWND, UINT, UINT_PTR, DWORD) {
    g_fired->push_back("thread");
}

HWND MakeWindow(const char* cls, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    RegisterClassA(&wc);
    return CreateWindowExA(0, cls, cls, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

std::vector<std::string> PumpAll() {
    std::vector<std::string> fired;
    g_fired = &fired;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    return fired;
}

}  // namespace

TEST_F(Timers, TimersFireInDueOrderOnlyWhenPumpedAndCoalesce) {
    std::vector<std::string> none;
    g_fired = &none;
    HWND hwnd = MakeWindow("TimerOrder", RecordingProc);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_NE(SetTimer(hwnd, 1, 100, nullptr), 0u);
    UINT_PTR threadTimer = SetTimer(nullptr, 0, 300, RecordThreadTimer);
    EXPECT_NE(threadTimer, 0u);
    EXPECT_NE(SetTimer(hwnd, 444, 250, nullptr), 0u);

    EXPECT_TRUE(PumpAll().empty());  // nothing due yet
    clock.Advance(1000);
    EXPECT_TRUE(none.empty());  // time passing alone runs nothing
    // Ten periods of timer 1 passed while nobody pumped: one WM_TIMER each, in due order.
    EXPECT_EQ(PumpAll(), (std::vector<std::string>{"window 1", "window 444", "thread"}));
    clock.Advance(100);  // 1100: only timer 1, which kept its phase
    EXPECT_EQ(PumpAll(), (std::vector<std::string>{"window 1"}));
    clock.Advance(100);  // 1200: timer 1 and the thread timer fall due together; older first
    EXPECT_EQ(PumpAll(), (std::vector<std::string>{"window 1", "thread"}));

    EXPECT_TRUE(KillTimer(hwnd, 1));
    EXPECT_FALSE(KillTimer(hwnd, 1));
    EXPECT_TRUE(KillTimer(nullptr, threadTimer));
    clock.Advance(1000);
    EXPECT_EQ(PumpAll(), (std::vector<std::string>{"window 444"}));
    EXPECT_TRUE(DestroyWindow(hwnd));  // takes its timers along
    clock.Advance(1000);
    EXPECT_TRUE(PumpAll().empty());
}

TEST_F(Timers, SettingATimerAgainRestartsIt) {
    HWND hwnd = MakeWindow("TimerRestart", RecordingProc);
    SetTimer(hwnd, 7, 1000, nullptr);
    clock.Advance(900);
    SetTimer(hwnd, 7, 1000, nullptr);
    clock.Advance(900);
    EXPECT_TRUE(PumpAll().empty());
    clock.Advance(100);
    EXPECT_EQ(PumpAll(), (std::vector<std::string>{"window 7"}));
    DestroyWindow(hwnd);
}

namespace {
HANDLE g_tick;
std::atomic<int> g_ticks;
void CountTick(HWND, UINT, UINT_PTR, DWORD) {
    if (++g_ticks == 3)
        PostQuitMessage(5);
    SetEvent(g_tick);
}
DWORD PumpWithSecondTimer(LPVOID) {
    SetTimer(nullptr, 0, 1000, CountTick);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return static_cast<DWORD>(msg.wParam);
}
}  // namespace

TEST_F(Timers, GetMessageWakesForATimerWhenFakeTimePasses) {
    g_ticks = 0;
    g_tick = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, PumpWithSecondTimer, nullptr, 0, nullptr);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(clock.AwaitTimedWaiters(1));
        clock.Advance(999);
        EXPECT_EQ(g_ticks, i - 1);
        clock.Advance(1);
        ASSERT_EQ(WaitForSingleObject(g_tick, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(g_ticks, i);
    }
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 5u);  // WM_QUIT's wParam
    CloseHandle(t);
    CloseHandle(g_tick);
}

namespace {
std::atomic<DWORD> g_ranOn;
HWND g_mainWindow;
HANDLE g_ready;
HWND g_workerWindow;

LRESULT MainProc(HWND, UINT msg, WPARAM w, LPARAM) {
    return msg == WM_USER + 2 ? w + 1 : 0;
}

LRESULT WorkerProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_USER:
            g_ranOn = GetCurrentThreadId();
            // Calls back into the sender while it waits: it must run this rather than deadlock.
            return static_cast<LRESULT>(w) * 2 + SendMessageA(g_mainWindow, WM_USER + 2, 99, 0);
        case WM_COPYDATA: {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
            return static_cast<LRESULT>(cds->dwData + cds->cbData);
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, w, l);
    }
}

DWORD WorkerLoop(LPVOID) {
    g_workerWindow = MakeWindow("Worker", WorkerProc);
    SetEvent(g_ready);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
}  // namespace

TEST(SendMessage, AcrossThreadsRunsOnTheOwnerAndReturnsItsResult) {
    g_mainWindow = MakeWindow("MainSide", MainProc);
    g_ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD workerId = 0;
    HANDLE t = CreateThread(nullptr, 0, WorkerLoop, nullptr, 0, &workerId);
    ASSERT_EQ(WaitForSingleObject(g_ready, 5000), WAIT_OBJECT_0);

    EXPECT_EQ(SendMessageA(g_workerWindow, WM_USER, 21, 0), 42 + 100);
    EXPECT_EQ(g_ranOn, workerId);
    EXPECT_EQ(GetWindowThreadProcessId(g_workerWindow, nullptr), workerId);
    char text[] = "data";
    COPYDATASTRUCT cds{7, sizeof text, text};
    EXPECT_EQ(SendMessageA(g_workerWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 12);
    EXPECT_EQ(FindWindowA("worker", nullptr), g_workerWindow);

    // WM_CLOSE through DefWindowProcA destroys the window, whose WM_DESTROY ends the loop.
    EXPECT_TRUE(PostMessageA(g_workerWindow, WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(IsWindow(g_workerWindow));
    EXPECT_EQ(SendMessageA(g_workerWindow, WM_USER, 1, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostThreadMessageA(workerId, WM_USER, 0, 0));  // the thread is gone
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    CloseHandle(t);
    CloseHandle(g_ready);
    DestroyWindow(g_mainWindow);
}

namespace {
HANDLE g_go;
DWORD OwnerThatNeverPumps(LPVOID) {
    g_workerWindow = MakeWindow("NeverPumps", DefWindowProcA);
    SetEvent(g_ready);
    WaitForSingleObject(g_go, INFINITE);
    return 0;
}
}  // namespace

TEST(SendMessage, ToAThreadThatEndsWithoutPumpingReturnsZero) {
    g_ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, OwnerThatNeverPumps, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(g_ready, 5000), WAIT_OBJECT_0);
    std::thread releaser([] {
        Sleep(20);
        SetEvent(g_go);
    });
    EXPECT_EQ(SendMessageA(g_workerWindow, WM_USER, 1, 0), 0);
    releaser.join();
    WaitForSingleObject(t, INFINITE);
    for (HANDLE h : {t, g_ready, g_go})
        CloseHandle(h);
}

TEST(MessageQueue, PostedMessagesComeInOrderBeforeQuitAndFiltersApply) {
    HWND hwnd = MakeWindow("Filters", DefWindowProcA);
    PostQuitMessage(3);
    PostMessageA(hwnd, WM_USER + 1, 1, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 2, 0);
    PostMessageA(nullptr, WM_USER + 3, 3, 0);
    MSG msg;
    // Thread messages only.
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2);
    // A range that skips the first.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    std::vector<UINT> order;
    while (GetMessageA(&msg, nullptr, 0, 0))
        order.push_back(msg.message);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(hwnd);
}

TEST(MessageQueue, PostToAThreadBeforeItFirstAsksForMessages) {
    g_go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            WaitForSingleObject(g_go, INFINITE);
            MSG msg;
            GetMessageA(&msg, nullptr, 0, 0);
            return static_cast<DWORD>(msg.wParam);
        },
        nullptr, 0, &id);
    EXPECT_TRUE(PostThreadMessageA(id, WM_USER, 77, 0));
    SetEvent(g_go);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 77u);
    CloseHandle(t);
    CloseHandle(g_go);
}

TEST(Windows, ClassRegistrationCreateResultAndUserData) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_CREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
            SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            return cs->lpCreateParams ? 0 : -1;
        }
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "UserData";
    EXPECT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    int context = 0;
    HWND hwnd =
        CreateWindowExA(0, "userdata", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &context);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&context));
    EXPECT_EQ(CreateWindowExA(0, "UserData", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassA("UserData", nullptr));
}
