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
        std::lock_guard<std::mutex> connection(connectionLock_);
        running_ = true;
    }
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

void BusThread::Wake() {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

bool BusThread::Post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_)
            return false;
        queue_.push_back(std::move(task));
        urgentQueued_ = true;
    }
    Wake();
    return true;
}

bool BusThread::PostWithin(Task task, std::chrono::microseconds within) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_)
            return false;
        queue_.push_back(std::move(task));
        if (!batchDue_ && !urgentQueued_) {
            batchDue_ = std::chrono::steady_clock::now() + within;
            first = true;
        }
    }
    if (first)
        Wake();
    return true;
}

bool BusThread::QueueWaits(std::chrono::steady_clock::time_point now) const {
    return !urgentQueued_ && batchDue_ && now < *batchDue_;
}

int BusThread::MsUntilBatchDue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!batchDue_ || urgentQueued_)
        return -1;
    const auto left = *batchDue_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool BusThread::TryRunHere(Task& task) {
    if (OnBusThread()) {
        // The turn is this thread's already: its own replies go in the order it makes them.
        task();
        return true;
    }
    std::unique_lock<std::mutex> connection(connectionLock_, std::try_to_lock);
    if (!connection.owns_lock() || !running_)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty())
            return false;
    }
    task();
    // A message the socket did not take whole waits in the connection: the bus thread, asleep
    // on input alone, must wake to write it. The wake-up is sent before the lock is let go, so
    // that the descriptor is still open.
    if (sd_bus_get_events(bus_) & POLLOUT)
        Wake();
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
            if (!stopping_ && batchDue_ && QueueWaits(std::chrono::steady_clock::now()))
                return true;  // a batch whose time is not up, and nothing else
            if (queue_.empty()) {
                urgentQueued_ = false;
                batchDue_.reset();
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
    // The connection is this thread's but while it sleeps in poll.
    std::unique_lock<std::mutex> turn(connectionLock_);
    for (;;) {
        if (!RunQueued())
            break;
        bool processed = false;
        if (connected) {
            int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                connected = false;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    connected_ = false;
                }
                if (onDisconnected_) {
                    turn.unlock();
                    onDisconnected_();
                    turn.lock();
                }
                continue;
            }
            processed = r > 0;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeoutMs = -1;
        if (connected) {
            const int events = sd_bus_get_events(bus_);
            uint64_t until = 0;
            const int timed = sd_bus_get_timeout(bus_, &until);
            fds[1].fd = sd_bus_get_fd(bus_);
            fds[1].events = static_cast<short>(events < 0 ? 0 : events);
            if (timed >= 0 && until != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
                timeoutMs = until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
            }
            // After a message the connection says itself whether it has more at hand (a message
            // already read, a departed name to report) or has closed (it answers neither
            // question then): both go back to sd_bus_process at once, which reports a close
            // as an error. Otherwise the next message is in the socket or not yet sent, and
            // poll tells which: asking sd-bus again would cost a read that finds nothing, per
            // message.
            if (processed && (events < 0 || timed < 0 || timeoutMs == 0))
                continue;
        }
        if (const int batchMs = MsUntilBatchDue();
            batchMs >= 0 && (timeoutMs < 0 || batchMs < timeoutMs))
            timeoutMs = batchMs;
        turn.unlock();
        const int polled = poll(fds, connected ? 2 : 1, timeoutMs);
        const int pollError = errno;
        turn.lock();
        if (polled < 0 && pollError != EINTR)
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
    running_ = false;
}

}  // namespace dbus
