// The one thread that owns an sd-bus connection: it processes incoming messages and runs the
// work other threads post to it (replies and signals), because an sd-bus connection must only
// be used from one thread.
#pragma once

#include "win32/dbus/task.h"

#include <systemd/sd-bus.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dbus {

class BusThread {
  public:
    BusThread() = default;
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    // Starts processing `bus`; `onDisconnected` runs on the bus thread once the bus is lost.
    bool Start(sd_bus* bus, std::function<void()> onDisconnected);
    // Runs what is queued, flushes the connection and joins the thread.
    void Stop();

    // Queues `task` for the bus thread; false once the thread stopped.
    bool Post(Task task);
    // Runs `task` on the bus thread and waits for it (runs it at once on the bus thread itself).
    bool RunSync(const std::function<void()>& task);
    bool OnBusThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    bool Connected() const;

  private:
    void Loop();
    bool RunQueued();  // false when stopping

    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    std::function<void()> onDisconnected_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<Task> queue_;
    bool accepting_ = false;
    bool stopping_ = false;
    bool connected_ = false;
};

}  // namespace dbus
