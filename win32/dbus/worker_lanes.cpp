#include "win32/dbus/worker_lanes.h"

namespace dbus {

WorkerLanes::~WorkerLanes() {
    Stop();
}

void WorkerLanes::Start(unsigned freeThreads) {
    threads_.emplace_back([this] { Run(serial_); });
    for (unsigned i = 0; i < (freeThreads ? freeThreads : 1); ++i)
        threads_.emplace_back([this] { Run(free_); });
}

void WorkerLanes::Stop() {
    for (Queue* q : {&serial_, &free_}) {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->stopping = true;
        q->wake.notify_all();
    }
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

bool WorkerLanes::Submit(com::Lane lane, Task job) {
    Queue& q = lane == com::Lane::Serialized ? serial_ : free_;
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.stopping)
        return false;
    q.jobs.push_back(std::move(job));
    q.wake.notify_one();
    return true;
}

void WorkerLanes::Run(Queue& q) {
    for (;;) {
        Task job;
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            q.wake.wait(lock, [&] { return q.stopping || !q.jobs.empty(); });
            if (q.jobs.empty())
                return;
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        job();
    }
}

}  // namespace dbus
