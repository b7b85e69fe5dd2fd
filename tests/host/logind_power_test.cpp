// Keep-awake, sleep and shutdown against a fake logind on a private bus standing in for the
// system bus: the keep-awake request holds a block inhibitor until it is withdrawn; the host
// holds a delay inhibitor from its start, runs its suspend path before it gives it back on
// PrepareForSleep, takes it again on waking, and runs its end-of-session path before giving it
// back on PrepareForShutdown.
#include "host/notification_sources.h"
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

// org.freedesktop.login1's Manager with Inhibit and the two signals. Each lock it grants is
// the write end of a pipe; it is released when every copy of that end is closed.
class FakeLogind {
  public:
    explicit FakeLogind(const std::string& address) {
        static const sd_bus_vtable kVtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::OnInhibit, 0),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
            SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
            SD_BUS_VTABLE_END,
        };
        ok_ = dbus::OpenBus(address, &bus_) >= 0 &&
              sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", kVtable, this) >= 0 &&
              sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeLogind() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
        for (const Lock& l : locks_)
            close(l.fd);
    }
    bool ok() const { return ok_; }

    // Locks of that kind still held.
    int Held(const std::string& what, const std::string& mode) {
        std::lock_guard<std::mutex> lock(mutex_);
        int held = 0;
        for (const Lock& l : locks_) {
            pollfd p{l.fd, POLLIN, 0};
            bool released = poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
            held += l.what == what && l.mode == mode && !released;
        }
        return held;
    }
    int Granted(const std::string& what, const std::string& mode) {
        std::lock_guard<std::mutex> lock(mutex_);
        int granted = 0;
        for (const Lock& l : locks_)
            granted += l.what == what && l.mode == mode;
        return granted;
    }
    void Emit(const char* member, bool value) {
        std::lock_guard<std::mutex> lock(mutex_);
        signals_.push_back({member, value});
    }

  private:
    struct Lock {
        std::string what, mode;
        int fd;  // the read end
    };
    static int OnInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(userdata);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        if (r < 0)
            return r;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -errno;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->locks_.push_back({what, mode, fds[0]});
        }
        r = sd_bus_reply_method_return(m, "h", fds[1]);  // the message holds a copy
        close(fds[1]);
        return r;
    }
    void Run() {
        while (!stop_) {
            std::deque<std::pair<std::string, bool>> due;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                due.swap(signals_);
            }
            for (auto& [member, value] : due) {
                int b = value;
                sd_bus_emit_signal(bus_, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", member.c_str(), "b", b);
            }
            if (sd_bus_process(bus_, nullptr) > 0)
                continue;
            sd_bus_wait(bus_, 5000);
        }
    }

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Lock> locks_;
    std::deque<std::pair<std::string, bool>> signals_;
};

// A window on a thread of its own that notes the messages it gets, and with each whether the
// host's delay inhibitor was still held when it came.
struct NotedMessage {
    UINT message;
    WPARAM wParam;
    int delaysHeld;
};
FakeLogind* g_logind = nullptr;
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
        logind_ = std::make_unique<FakeLogind>(bus_.address());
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
    std::unique_ptr<FakeLogind> logind_;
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
