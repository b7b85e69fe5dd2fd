// The payload of PAN links: each controller with a PAN link up has a network adapter (a TAP
// device named for its address, in its host's network namespace), and every Ethernet frame its
// host sends through the adapter crosses each of the controller's PAN links as a BNEP packet
// and comes out of the peer's adapter. A host with several links (a NAP or a group network)
// sends each frame over all of them.
//
// The radio's thread adds and removes links; one relay thread of the module moves the frames.
// A controller's adapter is made when its first PAN link comes up and goes with its last.
#pragma once

#include "drivers/radio/radio.h"
#include "drivers/radio/tap_device.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace zorian {

class PanAdapters {
  public:
    PanAdapters();
    ~PanAdapters();
    PanAdapters(const PanAdapters&) = delete;
    PanAdapters& operator=(const PanAdapters&) = delete;

    // A PAN link between two controllers came up or went down. `pidA` and `pidB` are the host
    // processes whose network namespaces the adapters are made in (0: the radio's own).
    void LinkUp(const BdAddr& a, pid_t pidA, const BdAddr& b, pid_t pidB);
    void LinkDown(const BdAddr& a, const BdAddr& b);

    // The adapter's name while the controller has one; empty when it has none (no link up, or
    // the adapter could not be made: see LastError).
    std::string AdapterOf(const BdAddr& addr);
    std::string LastError();

    // Frames moved from one adapter to another since the module started.
    uint64_t FramesRelayed() const { return relayed_.load(); }

  private:
    struct Adapter {
        TapDevice tap;
        int links = 0;
    };
    bool Acquire(const BdAddr& addr, pid_t pid);  // under lock_
    void Release(const BdAddr& addr);             // under lock_
    void Wake();
    // Wakes the relay and waits (bounded) until it polls afresh: a device whose descriptor a
    // running poll still holds would outlive its link.
    void WaitForRelay();
    void Run();
    void Relay(const BdAddr& from, const uint8_t* frame, size_t len);  // under lock_

    std::mutex lock_;  // a leaf lock: adapters_, links_, lastError_
    std::map<BdAddr, Adapter> adapters_;
    std::set<std::pair<BdAddr, BdAddr>> links_;  // each link once, smaller address first
    std::string lastError_;
    std::condition_variable repolled_;
    uint64_t changes_ = 0;  // under lock_: adapter changes made
    uint64_t polled_ = 0;   // under lock_: changes the relay's poll set includes
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> relayed_{0};
    std::thread relay_;
};

void RegisterPanAdapters(Radio& radio);
PanAdapters& PanAdaptersOf(Radio& radio);

}  // namespace zorian
