#include "host/notification_sources.h"

#include "host/server_window.h"
#include "win32/power.h"

#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Written by the signal handler, read by the watcher thread.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    int saved = errno;
    char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchTerminationSignals() {
    if (g_signalPipe[0] >= 0 || pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The reading end blocks; the handler's end must not.
    fcntl(g_signalPipe[0], F_SETFL, 0);
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void StartTerminationWatcher(HWND window, DWORD mainThreadId) {
    if (g_signalPipe[0] < 0)
        return;
    std::thread([window, mainThreadId] {
        char byte = 0;
        ssize_t n;
        while ((n = read(g_signalPipe[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1)
            return;
        SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        SendMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        PostThreadMessageA(mainThreadId, WM_QUIT, 0, 0);
    }).detach();
}

std::vector<dbus::ControlMethod> WindowControlMethods(HWND (*window)()) {
    std::vector<dbus::ControlMethod> methods;
    methods.push_back({"Stop", "", "", {}, [window](const auto&, auto*) -> HRESULT {
                           HWND target = window();
                           if (!target)
                               return E_UNEXPECTED;
                           return PostMessageA(target, WM_SERVER_STOP, 0, 0) ? S_OK : E_FAIL;
                       }});
    methods.push_back({"CopyData",
                       "uay",
                       "b",
                       {"data", "bytes", "handled"},
                       [window](const std::vector<dbus::WireValue>& ins,
                                std::vector<dbus::WireValue>* outs) -> HRESULT {
                           HWND target = window();
                           if (!target)
                               return E_UNEXPECTED;
                           if (ins.size() != 2)
                               return E_INVALIDARG;
                           const auto& bytes = std::get<dbus::Bytes>(ins[1]);
                           if (bytes.size() > kMaxCopyDataBytes)
                               return E_INVALIDARG;
                           // The copy stays alive until the window procedure has returned.
                           dbus::Bytes copy = bytes;
                           COPYDATASTRUCT data{std::get<uint32_t>(ins[0]),
                                               static_cast<DWORD>(copy.size()),
                                               copy.empty() ? nullptr : copy.data()};
                           LRESULT handled = SendMessageA(target, WM_COPYDATA, 0,
                                                          reinterpret_cast<LPARAM>(&data));
                           outs->emplace_back(handled != 0);
                           return S_OK;
                       }});
    return methods;
}

namespace {

// The delay inhibitor logind grants for sleep and shutdown: while it is held logind waits (up to
// its InhibitDelayMaxSec) for this process to run its suspend or end-of-session path, which
// starts on PrepareForSleep or PrepareForShutdown; it is given back when the path has run and
// taken again on resume.
struct PowerDelay {
    HWND window = nullptr;
    int fd = -1;
    void Take() {
        if (fd < 0)
            fd =
                win32::TakeInhibitor("sleep:shutdown", "Bluetooth links are closed first", "delay");
    }
    void Release() {
        if (fd >= 0)
            close(std::exchange(fd, -1));
    }
};

}  // namespace

struct LogindWatcher::Bus {
    sd_bus* bus = nullptr;
    PowerDelay delay;
    sd_bus_slot* sleepSlot = nullptr;
    sd_bus_slot* shutdownSlot = nullptr;
    sd_bus_slot* sessionSlot = nullptr;
    sd_bus_slot* lockSlot = nullptr;
    sd_bus_slot* unlockSlot = nullptr;
    ~Bus() {
        sd_bus_slot_unref(sleepSlot);
        sd_bus_slot_unref(shutdownSlot);
        sd_bus_slot_unref(sessionSlot);
        sd_bus_slot_unref(lockSlot);
        sd_bus_slot_unref(unlockSlot);
        sd_bus_flush_close_unref(bus);
        delay.Release();
    }
};

namespace {

// Going to sleep: the suspend path runs to its end, then logind may go on. Waking: the resume
// path, and the delay taken again for the next time.
int OnPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* delay = static_cast<PowerDelay*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read_basic(m, 'b', &sleeping) < 0)
        return 0;
    if (sleeping) {
        SendMessageA(delay->window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        delay->Release();
    } else {
        PostMessageA(delay->window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        delay->Take();
    }
    return 0;
}

// The system shuts down: the end-of-session path runs (the stack stops, clients hear the
// radio go) before logind goes on; the process itself ends on the SIGTERM that follows.
int OnPrepareForShutdown(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* delay = static_cast<PowerDelay*>(userdata);
    int stopping = 0;
    if (sd_bus_message_read_basic(m, 'b', &stopping) < 0 || !stopping)
        return 0;
    SendMessageA(delay->window, WM_QUERYENDSESSION, 0, 0);
    SendMessageA(delay->window, WM_ENDSESSION, TRUE, 0);
    delay->Release();
    return 0;
}

// PropertiesChanged of the session: (s interface, a{sv} changed, as invalidated).
int OnSessionLock(sd_bus_message*, void* userdata, sd_bus_error*) {
    PostMessageA(static_cast<HWND>(userdata), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
    return 0;
}

int OnSessionUnlock(sd_bus_message*, void* userdata, sd_bus_error*) {
    PostMessageA(static_cast<HWND>(userdata), WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
    return 0;
}

int OnSessionChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* iface = nullptr;
    if (sd_bus_message_read_basic(m, 's', &iface) < 0 ||
        sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read_basic(m, 's', &name) < 0)
            return 0;
        if (name && std::strcmp(name, "Active") == 0) {
            int active = 0;
            if (sd_bus_message_enter_container(m, 'v', "b") < 0 ||
                sd_bus_message_read_basic(m, 'b', &active) < 0)
                return 0;
            PostMessageA(static_cast<HWND>(userdata), WM_WTSSESSION_CHANGE,
                         active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT, 0);
            return 0;
        }
        if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0)
            return 0;
    }
    return 0;
}

}  // namespace

LogindWatcher::LogindWatcher() = default;

LogindWatcher::~LogindWatcher() {
    Stop();
}

bool LogindWatcher::Start(HWND window) {
    auto bus = std::make_unique<Bus>();
    if (sd_bus_open_system(&bus->bus) < 0)
        return false;
    bus->delay.window = window;
    int r = sd_bus_match_signal(bus->bus, &bus->sleepSlot, "org.freedesktop.login1",
                                "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", &OnPrepareForSleep, &bus->delay);
    if (r >= 0)
        r = sd_bus_match_signal(bus->bus, &bus->shutdownSlot, "org.freedesktop.login1",
                                "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForShutdown", &OnPrepareForShutdown, &bus->delay);
    if (r < 0)
        return false;
    bus->delay.Take();
    // The session of this process, when it has one.
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_call_method(bus->bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "GetSessionByPID", &error, &reply, "u",
                           static_cast<uint32_t>(getpid())) >= 0) {
        const char* path = nullptr;
        if (sd_bus_message_read_basic(reply, 'o', &path) >= 0 && path)
            sd_bus_match_signal(bus->bus, &bus->sessionSlot, "org.freedesktop.login1", path,
                                "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                &OnSessionChanged, window);
        if (path) {
            sd_bus_match_signal(bus->bus, &bus->lockSlot, "org.freedesktop.login1", path,
                                "org.freedesktop.login1.Session", "Lock", &OnSessionLock, window);
            sd_bus_match_signal(bus->bus, &bus->unlockSlot, "org.freedesktop.login1", path,
                                "org.freedesktop.login1.Session", "Unlock", &OnSessionUnlock,
                                window);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    window_ = window;
    bus_ = std::move(bus);
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void LogindWatcher::Stop() {
    if (!thread_.joinable())
        return;
    stopping_ = true;
    thread_.join();
    bus_.reset();
}

void LogindWatcher::Run() {
    // Woken at least every quarter second to see a stop.
    constexpr uint64_t kWakeUs = 250000;
    while (!stopping_) {
        int r = sd_bus_process(bus_->bus, nullptr);
        if (r < 0)
            return;
        if (r == 0)
            sd_bus_wait(bus_->bus, kWakeUs);
    }
}
