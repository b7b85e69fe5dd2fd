#include "profiles/lan/ip_renewal.h"

#include "common/comif_trace.h"
#include "profiles/lan/lan_results.h"
#include "profiles/lan/network_adapter.h"
#include "win32/handle.h"
#include "win32/sync.h"

struct IpRenewal::Shared {
    Shared() : ended(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Shared() {
        if (ended)
            CloseHandle(ended);
    }
    HANDLE ended;  // set when the thread is done
    std::atomic<bool> cancel{false};
    std::atomic<bool> report{true};
    std::atomic<bool> renewed{false};
};

IpRenewal::~IpRenewal() {
    Finish();
}

bool IpRenewal::Running() const {
    return shared_ && WaitForSingleObject(shared_->ended, 0) != WAIT_OBJECT_0;
}

void IpRenewal::Start(Report report, DWORD first) {
    Finish();  // a thread that ended is joined before the next starts
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    thread_ = std::thread([shared, report = std::move(report), first] {
        if (first && report && shared->report)
            report(first);
        const BOOL renewed = ReleaseAndRenewAddress(TRUE, &shared->cancel);
        if (!renewed)
            APP_TRACE(1, "IpRenewThread: no address for the network adapter");
        if (!shared->cancel) {
            shared->renewed = renewed != FALSE;
            // A failed renewal is said as a failure: the requester must not take the link as
            // ready for traffic.
            if (report && shared->report)
                report(renewed ? BT_SUCCESS : BT_LINK_RENEW_FAILED);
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
    const bool ended = WaitForSingleObject(shared_->ended, kWaitLimitMs) == WAIT_OBJECT_0;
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

bool IpRenewal::AddressRenewed() const {
    return renewed_ || (shared_ && shared_->renewed);
}

void IpRenewal::ClearAddressRenewed() {
    renewed_ = false;
    if (shared_)
        shared_->renewed = false;
}
