// The one thread that owns an sd-bus connection: it processes incoming messages and runs the
// work other threads post to it (replies, signals, the server's own work), because an sd-bus
// connection must be used by one thread at a time. The bus thread holds the connection's lock
// for each turn of its loop and lets it go while it sleeps: a worker that finds it asleep with
// nothing queued sends its reply itself (TryRunHere), which spares the bus thread a wake-up and
// a turn of its loop per call.
#pragma once

#include "win32/dbus/task.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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
    // Queues `task` to run on the bus thread at the latest `within` from now, with the tasks
    // queued before it, in order. Only the first of a batch wakes the bus thread (to set its
    // wait's end); the others join it, and the batch runs at once when anything is posted with
    // Post, when the batch's time is up, or at the stop. A stream of messages thus reaches the
    // socket, the bus daemon and the receiver a few at a time instead of one wake-up each.
    bool PostWithin(Task task, std::chrono::microseconds within);
    // Runs `task` on the bus thread and waits for it (runs it at once on the bus thread itself).
    bool RunSync(const std::function<void()>& task);
    // Runs `task` on the calling thread, with the connection to itself, when the bus thread
    // sleeps and has nothing queued, so that what it sends goes out in the order it would have
    // from the queue; false, without running it, when the bus thread is busy, has work queued
    // or has stopped (the caller then posts it). `task` must be short and take no lock.
    bool TryRunHere(Task& task);
    bool OnBusThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    bool Connected() const;

  private:
    void Loop();
    bool RunQueued();  // false when stopping
    // Under mutex_: whether the queue holds only a batch whose time is not up.
    bool QueueWaits(std::chrono::steady_clock::time_point now) const;
    // The poll timeout in ms until the queued batch is due (-1: none is queued).
    int MsUntilBatchDue() const;
    void Wake();

    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    std::function<void()> onDisconnected_;
    std::thread thread_;
    // Held by the bus thread for each turn of its loop and by a thread in TryRunHere, which
    // only tries it; taken before mutex_.
    std::mutex connectionLock_;
    bool running_ = false;  // under connectionLock_: the loop may still use the connection
    mutable std::mutex mutex_;
    std::deque<Task> queue_;
    bool urgentQueued_ = false;  // a task of Post is queued: run the queue at the next turn
    std::optional<std::chrono::steady_clock::time_point> batchDue_;  // a PostWithin batch waits
    bool accepting_ = false;
    bool stopping_ = false;
    bool connected_ = false;
};

}  // namespace dbus
