#include "printing/bpp_job_cache.h"

#include "stack/obex/obex_trace.h"
#include "win32/handle.h"
#include "win32/sync.h"

#include <thread>
#include <vector>

namespace {

struct Entry {
    DWORD jobId = 0;
    std::string name;
    BppSpoolerJob spoolerJob;
    BppPrintTicket ticket;
    bool seen = false;
};

}  // namespace

// What the cache and its poll thread share; the thread holds it until it ends, so a thread left
// running by Stop never touches a cache that is gone.
struct BppJobCache::Shared {
    explicit Shared(BppSpooler& s)
        : spooler(s),
          wake(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          ended(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Shared() {
        CloseHandle(wake);
        CloseHandle(ended);
    }
    BppSpooler& spooler;
    HANDLE wake;   // auto-reset: ends the thread's wait early
    HANDLE ended;  // set by the thread as its last act
    mutable std::mutex lock;
    // Guarded by lock:
    std::vector<Entry> entries;
    std::string printer;
    DWORD interval = kBppPollMs;
    bool polling = false;  // the thread runs and is to go on
};

BppJobCache::BppJobCache(BppSpooler& spooler)
    : spooler_(spooler), shared_(std::make_shared<Shared>(spooler)) {}

std::shared_ptr<BppJobCache::Shared> BppJobCache::Current() const {
    std::lock_guard t(threadLock_);
    return shared_;
}

BppJobCache::~BppJobCache() {
    Stop();
}

std::optional<BppJobView> BppJobCache::Find(DWORD jobId) const {
    if (jobId == 0)
        return std::nullopt;
    const auto shared = Current();
    std::lock_guard l(shared->lock);
    for (const Entry& e : shared->entries)
        if (e.jobId == jobId)
            return BppJobView{e.jobId, e.name, e.spoolerJob, e.ticket};
    return std::nullopt;
}

LONG BppJobCache::NewJobId() const {
    const auto shared = Current();
    std::lock_guard l(shared->lock);
    const auto& entries = shared->entries;
    if (entries.size() >= kBppMaxJobs)
        return -1;
    for (const Entry& e : entries)
        if (e.jobId >= 1 && e.jobId <= entries.size())
            return -1;
    return static_cast<LONG>(entries.size() + 1);
}

bool BppJobCache::AddJob(DWORD jobId, const std::string& name, const BppPrintTicket& ticket) {
    const auto shared = Current();
    std::lock_guard l(shared->lock);
    auto& entries = shared->entries;
    if (entries.size() >= kBppMaxJobs)
        return false;
    for (const Entry& e : entries)
        if (e.jobId == jobId)
            return false;
    Entry e;
    e.jobId = jobId;
    e.name = name;
    e.ticket = ticket;
    entries.push_back(std::move(e));
    return true;
}

bool BppJobCache::NoBppJobs() const {
    const auto shared = Current();
    std::lock_guard l(shared->lock);
    for (const Entry& e : shared->entries)
        if (e.jobId != 0)
            return false;
    return true;
}

bool BppJobCache::DeleteJob(DWORD jobId) {
    DWORD cancel = 0;
    std::string printer;
    {
        const auto shared = Current();
        std::lock_guard l(shared->lock);
        auto& entries = shared->entries;
        auto it = entries.begin();
        while (it != entries.end() && (jobId == 0 || it->jobId != jobId))
            ++it;
        if (it == entries.end()) {
            OBEX_TRACE(1, "BPP: wrong job index in delete BPP job request");
            return false;
        }
        OBEX_TRACE(4, "BPP: delete BPP job %u from cache", jobId);
        const DWORD spoolerId = it->spoolerJob.jobId;
        if (!shared->printer.empty() && spoolerId != 0 && spoolerId != kBppSpoolerJobGone) {
            cancel = spoolerId;
            printer = shared->printer;
        }
        entries.erase(it);
    }
    if (cancel != 0) {
        OBEX_TRACE(4, "BPP: cancel spooler job %u", cancel);
        spooler_.CancelJob(printer, cancel);
    }
    return true;
}

bool BppJobCache::StartPolling(const std::string& printer) {
    const auto shared = Current();
    {
        std::lock_guard l(shared->lock);
        if (shared->polling) {
            OBEX_TRACE(1, "BPP: thread for job cache is running already");
            return false;
        }
        shared->printer = printer;
        shared->interval = kBppPollMs;
        shared->polling = true;
    }
    ResetEvent(shared->ended);
    Poll(*shared);
    try {
        std::thread(&BppJobCache::PollThread, shared).detach();
    } catch (const std::system_error& e) {
        OBEX_TRACE(1, "BPP: the poll thread did not start: %s", e.what());
        std::lock_guard l(shared->lock);
        shared->polling = false;
        return false;
    }
    return true;
}

bool BppJobCache::IsPolling() const {
    const auto shared = Current();
    std::lock_guard l(shared->lock);
    return shared->polling;
}

void BppJobCache::SetPollInterval(DWORD ms) {
    const auto shared = Current();
    {
        std::lock_guard l(shared->lock);
        shared->interval = ms;
    }
    SetEvent(shared->wake);
}

void BppJobCache::Stop() {
    std::shared_ptr<Shared> running;
    {
        const auto shared = Current();
        std::lock_guard l(shared->lock);
        shared->entries.clear();
        shared->printer.clear();
        if (shared->polling) {
            shared->polling = false;
            running = shared;
        }
    }
    if (!running)
        return;
    SetEvent(running->wake);
    if (WaitForSingleObject(running->ended, kBppStopWaitMs) != WAIT_OBJECT_0) {
        // The thread hangs in a spooler call. It ends by itself once the call returns; the
        // cache goes on with state of its own.
        OBEX_TRACE(1, "BPP: the poll thread did not end in time; left to end by itself");
        std::lock_guard t(threadLock_);
        if (shared_ == running)
            shared_ = std::make_shared<Shared>(spooler_);
    }
}

size_t BppJobCache::Count() const {
    const auto shared = Current();
    std::lock_guard l(shared->lock);
    return shared->entries.size();
}

DWORD BppJobCache::PollInterval() const {
    const auto shared = Current();
    std::lock_guard l(shared->lock);
    return shared->interval;
}

void BppJobCache::PollThread(std::shared_ptr<Shared> shared) {
    OBEX_TRACE(4, "BPP: jobThread starts");
    for (;;) {
        DWORD interval;
        {
            std::lock_guard l(shared->lock);
            if (!shared->polling)
                break;
            interval = shared->interval;
        }
        if (WaitForSingleObject(shared->wake, interval) == WAIT_FAILED)
            break;
        {
            std::lock_guard l(shared->lock);
            if (!shared->polling)
                break;
        }
        Poll(*shared);
    }
    OBEX_TRACE(4, "BPP: jobThread exits");
    SetEvent(shared->ended);
}

void BppJobCache::Poll(Shared& s) {
    std::string printer;
    {
        std::lock_guard l(s.lock);
        printer = s.printer;
    }
    // The spooler is asked without the lock: a hanging scheduler holds up only this thread.
    std::vector<BppSpoolerJob> jobs;
    if (printer.empty() || !s.spooler.ListBppJobs(printer, &jobs))
        return;

    std::lock_guard l(s.lock);
    if (s.printer != printer)
        return;  // stopped and restarted for another printer meanwhile
    for (Entry& e : s.entries)
        e.seen = false;
    for (BppSpoolerJob& job : jobs) {
        Entry* same = nullptr;
        Entry* waiting = nullptr;
        for (Entry& e : s.entries) {
            if (e.spoolerJob.jobId == job.jobId) {
                same = &e;
                break;
            }
            if (!waiting && e.jobId != 0 && e.spoolerJob.jobId == 0)
                waiting = &e;
        }
        if (same) {
            same->seen = true;
            if (same->spoolerJob.status != job.status) {
                OBEX_TRACE(4, "BPP: spooler job status is changed from 0x%x to 0x%x",
                           same->spoolerJob.status, job.status);
                same->spoolerJob.status = job.status;
            }
        } else if (waiting) {
            OBEX_TRACE(4, "BPP: spooler job %u is assigned to BPP job %u", job.jobId,
                       waiting->jobId);
            waiting->spoolerJob = std::move(job);
            waiting->seen = true;
            s.interval = kBppPollMs;
        } else if (s.entries.size() < kBppMaxJobs) {
            OBEX_TRACE(4, "BPP: unassigned spooler job %u is appeared", job.jobId);
            Entry e;
            e.spoolerJob = std::move(job);
            e.seen = true;
            s.entries.push_back(std::move(e));
        }
    }
    for (auto it = s.entries.begin(); it != s.entries.end();) {
        if (it->seen || it->spoolerJob.jobId == 0) {
            ++it;
            continue;
        }
        if (it->jobId == 0) {
            OBEX_TRACE(4, "BPP: unassigned spooler job %u is closed", it->spoolerJob.jobId);
            it = s.entries.erase(it);
            continue;
        }
        if (it->spoolerJob.jobId != kBppSpoolerJobGone) {
            OBEX_TRACE(4, "BPP: spooler job %u assigned to BPP job %u is closed",
                       it->spoolerJob.jobId, it->jobId);
            it->spoolerJob.jobId = kBppSpoolerJobGone;
            it->spoolerJob.status = kBppJobPrinted;
        }
        ++it;
    }
}
