#include "support/fake_logind.h"

#include "win32/dbus/bus_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

FakeLogind::FakeLogind(const std::string& address) {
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

FakeLogind::~FakeLogind() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    for (const Lock& l : locks_)
        close(l.fd);
}

int FakeLogind::Held(const std::string& what, const std::string& mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    int held = 0;
    for (const Lock& l : locks_) {
        pollfd p{l.fd, POLLIN, 0};
        bool released = poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
        held += l.what == what && l.mode == mode && !released;
    }
    return held;
}

int FakeLogind::Granted(const std::string& what, const std::string& mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    int granted = 0;
    for (const Lock& l : locks_)
        granted += l.what == what && l.mode == mode;
    return granted;
}

void FakeLogind::Emit(const char* member, bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    signals_.push_back({member, value});
}

int FakeLogind::OnInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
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

void FakeLogind::Run() {
    while (!stop_) {
        std::deque<std::pair<std::string, bool>> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            due.swap(signals_);
        }
        for (auto& [member, value] : due) {
            int b = value;
            sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               member.c_str(), "b", b);
        }
        if (sd_bus_process(bus_, nullptr) > 0)
            continue;
        sd_bus_wait(bus_, 5000);
    }
}

}  // namespace testsupport
