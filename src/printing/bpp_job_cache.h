// The jobs of the printer side of basic printing and the spooler jobs that print them.
//
// A sender creates a job (CreateJob) before it sends the document; the spooler job is created
// later by the HTML print program. The cache keeps up to kBppMaxJobs entries, each a BPP job (id,
// name, print ticket) or a spooler job nobody claimed, and a poll thread that lists the printer's
// BPP spooler jobs every kBppPollMs (kBppFastPollMs while a document waits for its spooler job),
// assigns new spooler jobs to waiting BPP jobs, follows their status, and marks a job completed
// when its spooler job leaves the spooler. Deleting a BPP job cancels its spooler job.
//
// Every operation takes the cache's lock; the poll thread asks the spooler without it, so Stop
// never waits on a thread that holds the lock. A thread that does not end within kBppStopWaitMs
// (a spooler call that hangs) is left to end on its own: it owns nothing of the cache's but its
// own shared state.
#pragma once

#include "printing/bpp_records.h"
#include "printing/bpp_spooler.h"
#include "printing/bpp_ticket.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr size_t kBppMaxJobs = 8;
inline constexpr DWORD kBppPollMs = 2000;
inline constexpr DWORD kBppFastPollMs = 200;
inline constexpr DWORD kBppStopWaitMs = 5000;
// The job id and status of a job whose spooler job has left the spooler.
inline constexpr DWORD kBppSpoolerJobGone = 0xFFFFFFFF;

// A copy of one entry, taken under the lock.
struct BppJobView {
    DWORD jobId = 0;
    std::string name;
    BppSpoolerJob spoolerJob;
    BppPrintTicket ticket;
};

class BppJobCache {
  public:
    explicit BppJobCache(BppSpooler& spooler = BppCupsSpooler());
    ~BppJobCache();
    BppJobCache(const BppJobCache&) = delete;
    BppJobCache& operator=(const BppJobCache&) = delete;

    // The entry of a BPP job; nothing for id 0 or an id not in the cache.
    std::optional<BppJobView> Find(DWORD jobId) const;
    // count + 1; -1 when the cache is full or that id or a lower one is in use.
    LONG NewJobId() const;
    // False when the id is in use or the cache is full.
    bool AddJob(DWORD jobId, const std::string& name, const BppPrintTicket& ticket);
    bool NoBppJobs() const;
    // Removes the job, cancelling its spooler job when that is still in the spooler. False when
    // there is no such job.
    bool DeleteJob(DWORD jobId);

    // Polls once and starts the poll thread. False (and nothing started) when it runs already
    // or the thread cannot start.
    bool StartPolling(const std::string& printer);
    bool IsPolling() const;
    // The next poll comes at once, then every `ms`.
    void SetPollInterval(DWORD ms);
    // Forgets every entry and ends the poll thread.
    void Stop();

    // Test view: entries in use and the interval now.
    size_t Count() const;
    DWORD PollInterval() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> Current() const;
    static void PollThread(std::shared_ptr<Shared> shared);
    static void Poll(Shared& shared);

    BppSpooler& spooler_;
    mutable std::mutex threadLock_;  // guards shared_ (the pointer); held for nothing else
    std::shared_ptr<Shared> shared_;
};
