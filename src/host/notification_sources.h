// Sources that post the system's notifications into the hidden window's message queue, where
// the window procedure handles them as it handles the platform's own:
//   SIGTERM and SIGINT: the end of the session (WM_QUERYENDSESSION, WM_ENDSESSION, then the
//     loop ends);
//   the bus: Stop stands for WM_USER+1, CopyData carries an external application's WM_COPYDATA
//     report (both reach only callers of the server's own user);
//   systemd-logind, when the system bus has it: PrepareForSleep becomes the suspend and resume
//     broadcasts and PrepareForShutdown the end of the session, each run to its end under a
//     delay inhibitor held from the start; the session's Active property the console connect
//     and disconnect, its Lock and Unlock signals the session lock and unlock;
//   udev and the print spooler: see device_change_source.h and printer_change_source.h.
#pragma once

#include "win32/dbus/automation_server.h"
#include "win32/windows.h"

#include <atomic>
#include <memory>
#include <thread>

// Catches SIGTERM and SIGINT from now on (the handler only notes them, for the watcher); the
// signal mask stays as it was, so the programs this process starts can still be ended.
void CatchTerminationSignals();
// A detached thread that turns the first SIGTERM or SIGINT (also one caught before it started)
// into the end of the session.
void StartTerminationWatcher(HWND window, DWORD mainThreadId);

inline constexpr const char* kWindowControlPath = "/com/kelvorn/Morvane/Window";
inline constexpr const char* kWindowControlInterface = "com.kelvorn.Morvane.Window";
inline constexpr size_t kMaxCopyDataBytes = 65536;
// Stop() -> (i) and CopyData(u data, ay bytes) -> (i, b handled) for the window that
// `window` gives at the time of the call (E_UNEXPECTED before there is one).
std::vector<dbus::ControlMethod> WindowControlMethods(HWND (*window)());

// Follows systemd-logind on the system bus; does nothing where there is none.
class LogindWatcher {
  public:
    LogindWatcher();
    ~LogindWatcher();
    LogindWatcher(const LogindWatcher&) = delete;
    LogindWatcher& operator=(const LogindWatcher&) = delete;

    // False when the system bus or logind cannot be reached.
    bool Start(HWND window);
    void Stop();

  private:
    void Run();
    struct Bus;
    std::unique_ptr<Bus> bus_;
    HWND window_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
