#include "drivers/radio/pan_adapters.h"

#include "drivers/radio/bnep_frame.h"
#include "drivers/radio/profile_links.h"

#include <chrono>
#include <cstdio>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace zorian {
namespace {

std::pair<BdAddr, BdAddr> Ordered(const BdAddr& a, const BdAddr& b) {
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

}  // namespace

PanAdapters::PanAdapters() {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The relay takes no signals: the daemon reads SIGTERM and SIGINT on its own loop, and a
    // thread that had them unblocked would die of them instead.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    relay_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

PanAdapters::~PanAdapters() {
    stopping_ = true;
    Wake();
    relay_.join();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void PanAdapters::Wake() {
    const uint64_t one = 1;
    if (wakeFd_ >= 0)
        (void)!::write(wakeFd_, &one, sizeof one);
}

bool PanAdapters::Acquire(const BdAddr& addr, pid_t pid) {
    auto [it, made] = adapters_.try_emplace(addr);
    if (made) {
        BD_ADDR raw;
        addr.To(raw);
        std::string why;
        if (!it->second.tap.Open(PanAdapterName(raw), pid, why)) {
            lastError_ = PanAdapterName(raw) + ": " + why;
            std::fprintf(stderr, "zoriand: no network adapter for %s: %s\n", addr.ToText().c_str(),
                         why.c_str());
        }
    }
    ++it->second.links;
    return it->second.tap.IsOpen();
}

void PanAdapters::Release(const BdAddr& addr) {
    auto it = adapters_.find(addr);
    if (it != adapters_.end() && --it->second.links <= 0)
        adapters_.erase(it);  // the device goes with its descriptor
}

void PanAdapters::LinkUp(const BdAddr& a, pid_t pidA, const BdAddr& b, pid_t pidB) {
    {
        std::lock_guard g(lock_);
        if (!links_.insert(Ordered(a, b)).second)
            return;
        Acquire(a, pidA);
        Acquire(b, pidB);
    }
    Wake();
}

void PanAdapters::LinkDown(const BdAddr& a, const BdAddr& b) {
    {
        std::lock_guard g(lock_);
        if (links_.erase(Ordered(a, b)) == 0)
            return;
        Release(a);
        Release(b);
    }
    WaitForRelay();
}

void PanAdapters::WaitForRelay() {
    std::unique_lock g(lock_);
    const uint64_t change = ++changes_;
    g.unlock();
    Wake();
    g.lock();
    repolled_.wait_for(g, std::chrono::seconds(1), [&] { return polled_ >= change || stopping_; });
}

std::string PanAdapters::AdapterOf(const BdAddr& addr) {
    std::lock_guard g(lock_);
    auto it = adapters_.find(addr);
    return it != adapters_.end() && it->second.tap.IsOpen() ? it->second.tap.name() : "";
}

std::string PanAdapters::LastError() {
    std::lock_guard g(lock_);
    return lastError_;
}

void PanAdapters::Relay(const BdAddr& from, const uint8_t* frame, size_t len) {
    const Adapter& source = adapters_.at(from);
    for (const auto& [x, y] : links_) {
        if (x != from && y != from)
            continue;
        const BdAddr& to = x == from ? y : x;
        auto peer = adapters_.find(to);
        if (peer == adapters_.end() || !peer->second.tap.IsOpen())
            continue;
        // Over the air as BNEP, off it as Ethernet again.
        auto packet = BnepFromEthernet({frame, len});
        if (!packet)
            return;  // not a frame a link can carry
        auto received = EthernetFromBnep(*packet, source.tap.mac(), peer->second.tap.mac());
        if (!received)
            continue;
        // A full adapter queue drops the frame, as a congested link would.
        if (::write(peer->second.tap.fd(), received->data(), received->size()) ==
            static_cast<ssize_t>(received->size()))
            ++relayed_;
    }
}

void PanAdapters::Run() {
    std::vector<uint8_t> frame(kMaxEthernetFrame + 1);
    std::vector<pollfd> fds;
    std::vector<BdAddr> owners;
    while (!stopping_) {
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        owners.assign(1, BdAddr{});
        {
            std::lock_guard g(lock_);
            polled_ = changes_;
            repolled_.notify_all();
            for (const auto& [addr, adapter] : adapters_)
                if (adapter.tap.IsOpen()) {
                    fds.push_back(pollfd{adapter.tap.fd(), POLLIN, 0});
                    owners.push_back(addr);
                }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            uint64_t count;
            (void)!::read(wakeFd_, &count, sizeof count);
            continue;  // the adapters changed: poll the new set
        }
        std::lock_guard g(lock_);
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // The descriptor may have gone with its adapter since the poll.
            auto it = adapters_.find(owners[i]);
            if (it == adapters_.end() || it->second.tap.fd() != fds[i].fd)
                continue;
            for (int burst = 0; burst < 64; ++burst) {
                const ssize_t n = ::read(fds[i].fd, frame.data(), frame.size());
                if (n <= 0)
                    break;
                Relay(owners[i], frame.data(), static_cast<size_t>(n));
            }
        }
    }
}

PanAdapters& PanAdaptersOf(Radio& radio) {
    return *radio.panAdapters;
}

void RegisterPanAdapters(Radio& radio) {
    auto module = std::make_shared<PanAdapters>();
    PanAdapters* adapters = module.get();
    ProfileLinksOf(radio).onLinkChange.push_back([adapters](const ProfileLink& l, bool up) {
        if (l.kind != ProfileKind::Pan || !l.initiator.c || !l.acceptor.c)
            return;
        if (up)
            adapters->LinkUp(l.initiator.addr, l.initiator.c->hostPid, l.acceptor.addr,
                             l.acceptor.c->hostPid);
        else
            adapters->LinkDown(l.initiator.addr, l.acceptor.addr);
    });
    radio.panAdapters = adapters;
    radio.modules.push_back(std::move(module));
}

}  // namespace zorian
