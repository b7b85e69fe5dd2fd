// A fake logind for tests: org.freedesktop.login1's Manager with Inhibit and the signals
// PrepareForSleep and PrepareForShutdown, on a private bus that stands in for the system bus
// (a process finds it through DBUS_SYSTEM_BUS_ADDRESS). Each lock it grants is the write end of a
// pipe; it is released when every copy of that end is closed.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class FakeLogind {
  public:
    explicit FakeLogind(const std::string& address);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // Whether it serves on the bus under logind's name.
    bool ok() const { return ok_; }
    // Locks of that kind still held.
    int Held(const std::string& what, const std::string& mode);
    // Locks of that kind ever granted.
    int Granted(const std::string& what, const std::string& mode);
    // Sends the signal (PrepareForSleep or PrepareForShutdown) with its boolean.
    void Emit(const char* member, bool value);

  private:
    struct Lock {
        std::string what, mode;
        int fd;  // the read end
    };
    static int OnInhibit(sd_bus_message* m, void* userdata, sd_bus_error*);
    void Run();

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Lock> locks_;
    std::deque<std::pair<std::string, bool>> signals_;
};

}  // namespace testsupport
