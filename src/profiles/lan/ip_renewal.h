// The LAN service's IP renew thread: renews the network adapter's address after the host
// joined a network access point and tells one client link's requester the outcome. The thread
// holds no lock and nothing of the service: what it reports was copied when it started, so a
// service that ends while a DHCP client hangs can let the thread finish on its own.
//
// An address got is held by a DHCP client that keeps running; when the adapter goes (its link
// ended, or the service ends) the address is given back, which ends that client, on a thread
// of its own. A renewal started after a give-back waits for it: both use the one client.
#pragma once

#include "win32/types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class IpRenewal {
  public:
    // The report of a finished renewal: 0, or BT_LINK_RENEW_FAILED.
    using Report = std::function<void(DWORD result)>;
    // How long the service waits (on the win32 clock) for a running thread before it goes on
    // without it.
    static constexpr DWORD kWaitLimitMs = 3000;

    IpRenewal() = default;
    ~IpRenewal();  // ends the thread as Finish does
    IpRenewal(const IpRenewal&) = delete;
    IpRenewal& operator=(const IpRenewal&) = delete;

    // Whether a renewal (not a give-back) is running.
    bool Running() const;
    // Starts the thread for the adapter `adapter`; `report` (may be empty) is called from it,
    // without any lock, unless the link it is for went down first. A nonzero `first` is
    // reported from the thread before the renewal runs, so that the requester hears it before
    // the renewal's outcome.
    void Start(const std::string& adapter, Report report, DWORD first = 0);
    // The link the report is for went down: the report is not made.
    void ForgetReport();
    // Tells a running thread to stop trying (it reports nothing then), waits for it at most
    // kWaitLimitMs and lets it go. False when it was still running then: it ends by itself,
    // and gives back an address it still gets.
    bool Finish();
    // The adapter is going: a running renewal stops trying, reports nothing and gives back what
    // it gets; an address got before is given back on a thread of its own. Returns at once;
    // Finish waits (bounded) for the give-back.
    void GiveBack();
    // Set once a thread got an address (which is then this host's to give back).
    bool AddressRenewed() const;
    void ClearAddressRenewed();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool renewed_ = false;
    std::string adapter_;  // the adapter of the last renewal: what a give-back is for
};
