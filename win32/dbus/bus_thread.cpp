#include "win32/dbus/bus_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <future>

namespace dbus {

BusThread::~BusThread() {
    Stop();
}

bool BusThread::Start(sd_bus* bus, std::function<void()> onDisconnected) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return false;
    bus_ = bus;
    onDisconnected_ = std::move(onDisconnected);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = true;
        connected_ = true;
    }
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void BusThread::Stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
}

bool BusThread::Post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_)
            return false;
        queue_.push_back(std::move(task));
    }
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    return true;
}

bool BusThread::RunSync(const std::function<void()>& task) {
    if (OnBusThread()) {
        task();
        return true;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    if (!Post([&] {
            task();
            done.set_value();
        }))
        return false;
    finished.wait();
    return true;
}

bool BusThread::Connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

bool BusThread::RunQueued() {
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                if (stopping_) {
                    accepting_ = false;
                    return false;
                }
                return true;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void BusThread::Loop() {
    bool connected = true;
    for (;;) {
        if (!RunQueued())
            break;
        if (connected) {
            int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                connected = false;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    connected_ = false;
                }
                if (onDisconnected_)
                    onDisconnected_();
                continue;
            }
            if (r > 0)
                continue;  // more may be queued in the connection
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeoutMs = -1;
        if (connected) {
            fds[1].fd = sd_bus_get_fd(bus_);
            fds[1].events = static_cast<short>(sd_bus_get_events(bus_));
            uint64_t until = 0;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
                timeoutMs = until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
            }
        }
        if (poll(fds, connected ? 2 : 1, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            (void)!read(wakeFd_, &count, sizeof count);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    RunQueued();  // nothing posted before the stop is lost, and no RunSync caller is left waiting
    if (connected)
        sd_bus_flush(bus_);
}

}  // namespace dbus
