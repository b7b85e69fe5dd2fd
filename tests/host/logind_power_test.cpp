// Keep-awake, sleep and shutdown against a fake logind on a private bus standing in for the
// system bus: the keep-awake request holds a block inhibitor until it is withdrawn; the host
// holds a delay inhibitor from its start, runs its suspend path before it gives it back on
// PrepareForSleep, takes it again on waking, and runs its end-of-session path before giving it
// back on PrepareForShutdown.
#include "host/notification_sources.h"
#include "support/fake_logind.h"
#include "support/private_bus.h"
#include "win32/dbus/bus_connection.h"
#include "win32/power.h"
#include "win32/windows.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Polls a condition of another thread's making until it holds or 10 seconds pass.
template <class Pred>
bool Eventually(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A window on a thread of its own that notes the messages it gets, and with each whether the
// host's delay inhibitor was still held when it came.
struct NotedMessage {
    UINT message;
    WPARAM wParam;
    int delaysHeld;
};
testsupport::FakeLogind* g_logind = nullptr;
std::mutex g_notedLock;
std::vector<NotedMessage> g_noted;

LRESULT CALLBACK NotingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_POWERBROADCAST || message == WM_QUERYENDSESSION || message == WM_ENDSESSION) {
        int held = g_logind->Held("sleep:shutdown", "delay");
        std::lock_guard<std::mutex> lock(g_notedLock);
        g_noted.push_back({message, wParam, held});
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class LogindPower : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        savedAddress_ = old ? old : "";
        hadAddress_ = old != nullptr;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
        logind_ = std::make_unique<testsupport::FakeLogind>(bus_.address());
        ASSERT_TRUE(logind_->ok());
        g_logind = logind_.get();
        g_noted.clear();
        std::promise<HWND> made;
        auto madeFuture = made.get_future();
        windowThread_ = std::thread([&made, this] {
            threadId_ = GetCurrentThreadId();
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = &NotingProc;
            wc.lpszClassName = "LogindPowerTest";
            RegisterClassExA(&wc);
            made.set_value(CreateWindowExA(0, "LogindPowerTest", "", 0, 0, 0, 0, 0, nullptr,
                                           nullptr, nullptr, nullptr));
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
        });
        window_ = madeFuture.get();
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        watcher_.Stop();
        if (windowThread_.joinable()) {
            PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
            windowThread_.join();
        }
        SetThreadExecutionState(ES_CONTINUOUS);
        logind_.reset();
        g_logind = nullptr;
        if (hadAddress_)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_.c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::vector<NotedMessage> Noted() {
        std::lock_guard<std::mutex> lock(g_notedLock);
        return g_noted;
    }

    testsupport::PrivateBus bus_;
    std::unique_ptr<testsupport::FakeLogind> logind_;
    LogindWatcher watcher_;
    HWND window_ = nullptr;
    std::thread windowThread_;
    std::atomic<DWORD> threadId_{0};
    std::string savedAddress_;
    bool hadAddress_ = false;
};

TEST_F(LogindPower, KeepAwakeHoldsOneBlockInhibitorUntilWithdrawn) {
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
    EXPECT_EQ(logind_->Held("sleep", "block"), 1);
    // Asked again while held (the keep-awake tick every 300 seconds): still one lock.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(logind_->Granted("sleep", "block"), 1);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_TRUE(Eventually([&] { return logind_->Held("sleep", "block") == 0; }));
}

TEST_F(LogindPower, SleepAndShutdownRunTheirPathsBeforeTheDelayGoes) {
    ASSERT_TRUE(watcher_.Start(window_));
    EXPECT_EQ(logind_->Held("sleep:shutdown", "delay"), 1) << "taken at start";

    logind_->Emit("PrepareForSleep", true);
    ASSERT_TRUE(Eventually([&] { return logind_->Held("sleep:shutdown", "delay") == 0; }));
    auto noted = Noted();
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].message, WM_POWERBROADCAST);
    EXPECT_EQ(noted[0].wParam, PBT_APMSUSPEND);
    EXPECT_EQ(noted[0].delaysHeld, 1) << "the suspend path ran while logind waited";

    logind_->Emit("PrepareForSleep", false);
    ASSERT_TRUE(Eventually([&] { return logind_->Held("sleep:shutdown", "delay") == 1; }));
    ASSERT_TRUE(Eventually([&] { return Noted().size() == 2; }));
    EXPECT_EQ(Noted()[1].wParam, PBT_APMRESUMEAUTOMATIC);

    logind_->Emit("PrepareForShutdown", true);
    ASSERT_TRUE(Eventually([&] { return logind_->Held("sleep:shutdown", "delay") == 0; }));
    noted = Noted();
    ASSERT_EQ(noted.size(), 4u);
    EXPECT_EQ(noted[2].message, WM_QUERYENDSESSION);
    EXPECT_EQ(noted[3].message, WM_ENDSESSION);
    EXPECT_EQ(noted[3].delaysHeld, 1) << "the end-of-session path ran while logind waited";
}

}  // namespace
