#include "profiles/lan/ip_renewal.h"

#include "common/comif_trace.h"
#include "profiles/lan/lan_results.h"
#include "profiles/lan/network_adapter.h"
#include "win32/handle.h"
#include "win32/sync.h"

#include <mutex>

struct IpRenewal::Shared {
    Shared(std::string adapterName, bool onlyGiveBack)
        : ended(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          adapter(std::move(adapterName)),
          giveBackOnly(onlyGiveBack) {}
    ~Shared() {
        if (ended)
            CloseHandle(ended);
    }
    HANDLE ended;  // set when the thread is done
    const std::string adapter;
    const bool giveBackOnly;  // the thread only gives an address back
    std::atomic<bool> cancel{false};
    std::atomic<bool> report{true};
    std::atomic<bool> renewed{false};
    // The renewal's end and a give-back asked meanwhile meet under this leaf lock, so that an
    // address the renewal got is given back by exactly one of them.
    std::mutex lock;
    bool finished = false;  // the renewal has its outcome
    bool giveBack = false;  // the renewal gives back what it got
};

IpRenewal::~IpRenewal() {
    Finish();
}

bool IpRenewal::Running() const {
    return shared_ && !shared_->giveBackOnly &&
           WaitForSingleObject(shared_->ended, 0) != WAIT_OBJECT_0;
}

void IpRenewal::Start(const std::string& adapter, Report report, DWORD first) {
    // A give-back still running is waited for by the new thread, not here under the caller's
    // lock; any other thread is joined before the next starts.
    std::thread previous;
    if (shared_ && shared_->giveBackOnly) {
        previous = std::move(thread_);
        shared_.reset();
    } else {
        Finish();
    }
    adapter_ = adapter;
    auto shared = std::make_shared<Shared>(adapter, false);
    shared_ = shared;
    thread_ = std::thread([shared, report = std::move(report), first,
                           previous = std::move(previous)]() mutable {
        if (previous.joinable())
            previous.join();
        if (first && report && shared->report)
            report(first);
        const BOOL renewed = ReleaseAndRenewAddress(TRUE, &shared->cancel);
        if (!renewed)
            APP_TRACE(1, "IpRenewThread: no address for the network adapter");
        // Recorded even when told to stop: an address got is held all the same.
        shared->renewed = renewed != FALSE;
        // A failed renewal is said as a failure: the requester must not take the link as ready
        // for traffic.
        if (!shared->cancel && report && shared->report)
            report(renewed ? BT_SUCCESS : BT_LINK_RENEW_FAILED);
        bool giveBackNow;
        {
            std::lock_guard g(shared->lock);
            shared->finished = true;
            giveBackNow = shared->giveBack && renewed;
        }
        // The adapter went while the renewal ran: what it got goes back at once.
        if (giveBackNow) {
            ReleaseAddress(shared->adapter);
            shared->renewed = false;
        }
        SetEvent(shared->ended);
    });
}

void IpRenewal::ForgetReport() {
    if (shared_)
        shared_->report = false;
}

bool IpRenewal::Finish() {
    if (!thread_.joinable())
        return true;
    if (WaitForSingleObject(shared_->ended, 0) != WAIT_OBJECT_0)
        shared_->cancel = true;  // no more tries, and no report
    bool ended = WaitForSingleObject(shared_->ended, kWaitLimitMs) == WAIT_OBJECT_0;
    if (!ended) {
        std::lock_guard g(shared_->lock);
        if (shared_->finished)
            ended = true;  // its outcome came just now: it is about to end
        else
            shared_->giveBack = true;  // what it still gets is given back by the thread
    }
    if (ended) {
        thread_.join();
        if (shared_->renewed)
            renewed_ = true;
    } else {
        // Its DHCP client hangs: the thread keeps only its own shared state and ends later.
        APP_TRACE(1, "IpRenewThread still running after %d ms: left to end by itself",
                  static_cast<int>(kWaitLimitMs));
        thread_.detach();
    }
    shared_.reset();
    return ended;
}

void IpRenewal::GiveBack() {
    if (shared_ && !shared_->giveBackOnly) {
        std::lock_guard g(shared_->lock);
        if (!shared_->finished) {
            shared_->giveBack = true;
            shared_->report = false;
            shared_->cancel = true;
            return;
        }
    }
    if (!AddressRenewed())
        return;
    Finish();  // a renewal that has its outcome: joined at once
    renewed_ = false;
    auto shared = std::make_shared<Shared>(adapter_, true);
    shared_ = shared;
    thread_ = std::thread([shared] {
        ReleaseAddress(shared->adapter);
        SetEvent(shared->ended);
    });
}

bool IpRenewal::AddressRenewed() const {
    return renewed_ || (shared_ && shared_->renewed);
}

void IpRenewal::ClearAddressRenewed() {
    renewed_ = false;
    if (shared_)
        shared_->renewed = false;
}
