// The worker threads that run remote calls (the multithreaded apartment): a serialised lane of
// one thread that runs its calls one at a time, and a free lane of a few threads for calls that
// must not wait behind a serialised call.
//
// Each lane keeps one queue per client and takes the clients in turn, one job each: a client
// that floods the server with calls waits behind its own calls, never makes another client
// wait behind them. Within one client, jobs run in the order they were submitted.
#pragma once

#include "win32/com/class_desc.h"
#include "win32/dbus/task.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dbus {

class WorkerLanes {
  public:
    WorkerLanes() = default;
    ~WorkerLanes();
    WorkerLanes(const WorkerLanes&) = delete;
    WorkerLanes& operator=(const WorkerLanes&) = delete;

    void Start(unsigned freeThreads);
    // Runs every job already submitted, then joins the threads.
    void Stop();
    // Queues `job` behind the earlier jobs of `client` (a bus name; empty for the server's own
    // work). False once stopped.
    bool Submit(com::Lane lane, const std::string& client, Task job);

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::map<std::string, std::deque<Task>> byClient;  // only clients with work queued
        std::deque<std::string> turns;                     // each of them once, next first
        bool stopping = false;
    };
    static void Run(Queue& q);

    Queue serial_;
    Queue free_;
    std::vector<std::thread> threads_;
};

}  // namespace dbus
