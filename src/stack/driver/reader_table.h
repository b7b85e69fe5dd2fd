// Reader threads that wait in the driver on behalf of a table entry (ports, L2CAP
// registrations), the fixed tables that own them, and the readers taken out of their entries
// while they may still run.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// One reader thread, and whether it has run to its end (joining it then never waits).
struct ReaderThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;

    template <typename Body>
    static ReaderThread Start(Body body) {
        ReaderThread r;
        r.finished = std::make_shared<std::atomic<bool>>(false);
        r.thread = std::thread([body = std::move(body), finished = r.finished]() mutable {
            body();
            finished->store(true);
        });
        return r;
    }
    bool joinable() const { return thread.joinable(); }
    bool Finished() const { return !finished || finished->load(); }
};

// A fixed table of entries that each own a reader thread. At process exit a reader may still
// wait for an entry nobody closed: it is let go rather than joined, since the driver's answer
// that would end it never comes.
template <typename Entry, std::size_t N>
struct ReaderTable {
    Entry entries[N];
    ~ReaderTable() {
        for (auto& e : entries)
            if (e.reader.joinable())
                e.reader.thread.detach();
    }
};

// Readers taken out of their entries while they may still run: those of a driver that went
// away, and one left in an entry that a new port or registration takes. Whoever retires a reader
// may hold a lock of its own (a port is opened under its user's lock), so it never joins it
// there: a retired reader no longer serves its entry, ends on its own (its request fails with
// its driver, or ends when a new reader takes its place), and is joined by a later call once it
// has finished. Let go at process exit.
class RetiredReaders {
  public:
    ~RetiredReaders() {
        for (auto& r : readers_)
            if (r.joinable())
                r.thread.detach();
    }
    void Add(ReaderThread reader) {
        if (!reader.joinable())
            return;
        std::lock_guard lock(lock_);
        readers_.push_back(std::move(reader));
    }
    // Joins the retired readers that have finished; the lock is not held across the joins.
    void JoinFinished() {
        std::vector<ReaderThread> done;
        {
            std::lock_guard lock(lock_);
            for (auto it = readers_.begin(); it != readers_.end();) {
                if (it->Finished()) {
                    done.push_back(std::move(*it));
                    it = readers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& r : done)
            if (r.thread.get_id() != std::this_thread::get_id())
                r.thread.join();
            else
                r.thread.detach();
    }

  private:
    std::mutex lock_;
    std::vector<ReaderThread> readers_;
};
