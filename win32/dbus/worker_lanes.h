// The worker threads that run remote calls (the multithreaded apartment): a serialised lane of
// one thread that runs its calls one at a time in arrival order, and a free lane of a few
// threads for calls that must not wait behind a serialised call.
#pragma once

#include "win32/com/class_desc.h"
#include "win32/dbus/task.h"

#include <condition_variable>
#include <deque>
#include <mutex>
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
    // False once stopped.
    bool Submit(com::Lane lane, Task job);

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> jobs;
        bool stopping = false;
    };
    static void Run(Queue& q);

    Queue serial_;
    Queue free_;
    std::vector<std::thread> threads_;
};

}  // namespace dbus
