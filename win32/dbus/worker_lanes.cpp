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

bool WorkerLanes::Submit(com::Lane lane, const std::string& client, Task job) {
    Queue& q = lane == com::Lane::Serialized ? serial_ : free_;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (q.stopping)
            return false;
        std::deque<Task>& jobs = q.byClient[client];
        if (jobs.empty())
            q.turns.push_back(client);
        jobs.push_back(std::move(job));
    }
    // After the lock is let go, so that the woken worker does not at once sleep again on it.
    q.wake.notify_one();
    return true;
}

void WorkerLanes::Run(Queue& q) {
    for (;;) {
        Task job;
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            q.wake.wait(lock, [&] { return q.stopping || !q.turns.empty(); });
            if (q.turns.empty())
                return;
            std::string client = std::move(q.turns.front());
            q.turns.pop_front();
            auto jobs = q.byClient.find(client);
            job = std::move(jobs->second.front());
            jobs->second.pop_front();
            if (jobs->second.empty())
                q.byClient.erase(jobs);
            else
                q.turns.push_back(std::move(client));  // its next job waits for the others
        }
        job();
    }
}

}  // namespace dbus
