#include "profiles/lan/ip_renewal.h"

#include "connmgr/comif_trace.h"
#include "profiles/lan/lan_results.h"
#include "profiles/lan/network_adapter.h"

#include <chrono>

IpRenewal::~IpRenewal() {
    Finish();
}

bool IpRenewal::Running() const {
    if (!shared_)
        return false;
    std::lock_guard g(shared_->lock);
    return !shared_->done;
}

void IpRenewal::Start(Report report) {
    Finish();  // a thread that ended is joined before the next starts
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    thread_ = std::thread([shared, report = std::move(report)] {
        const BOOL renewed = ReleaseAndRenewAddress(TRUE, &shared->cancel);
        if (!renewed)
            APP_TRACE(1, "IpRenewThread: no address for the network adapter");
        if (!shared->cancel)
            shared->renewed = true;
        if (report && shared->report && !shared->cancel)
            report(renewed ? BT_SUCCESS : BT_LINK_RENEW_FAILED);
        std::lock_guard g(shared->lock);
        shared->done = true;
        shared->ended.notify_all();
    });
}

void IpRenewal::ForgetReport() {
    if (shared_)
        shared_->report = false;
}

bool IpRenewal::Finish() {
    if (!thread_.joinable())
        return true;
    bool ended;
    {
        std::unique_lock g(shared_->lock);
        if (!shared_->done)
            shared_->cancel = true;  // no more tries, and no report
        ended = shared_->ended.wait_for(g, std::chrono::milliseconds(kWaitLimitMs),
                                        [&] { return shared_->done; });
    }
    if (ended) {
        thread_.join();
        if (shared_->renewed)
            renewed_ = true;
    } else {
        // Its DHCP client hangs: the thread keeps only its own shared state and ends later.
        APP_TRACE(1, "IpRenewThread still running after %d ms: left to end by itself",
                  kWaitLimitMs);
        thread_.detach();
    }
    shared_.reset();
    return ended;
}

bool IpRenewal::AddressRenewed() const {
    return renewed_ || (shared_ && shared_->renewed);
}

void IpRenewal::ClearAddressRenewed() {
    renewed_ = false;
    if (shared_)
        shared_->renewed = false;
}
