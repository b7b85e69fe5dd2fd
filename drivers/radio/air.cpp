// ACL links between controllers: paging, users and the idle timer, and their end.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"

#include <algorithm>
#include <cstring>

namespace zorian {
namespace {

bool PassesConnectionFilter(const Controller& target, const Controller& from) {
    if (target.connectionFilters.empty())
        return true;
    for (const Filter& f : target.connectionFilters) {
        if (f.kind == 2 && std::equal(f.value.begin(), f.value.end(), from.addr.b.begin()))
            return true;
        if (f.kind == 1) {
            bool match = true;
            for (int i = 0; i < 3; ++i)
                match =
                    match && ((from.cls.b[i] & f.value[3 + i]) == (f.value[i] & f.value[3 + i]));
            if (match)
                return true;
        }
    }
    return false;
}

BtmAclEventRecord AclEventFor(const Controller& peer, bool up) {
    BtmAclEventRecord e{};
    e.up = up ? 1 : 0;
    peer.addr.To(e.addr);
    std::memcpy(e.devClass, peer.cls.b.data(), 3);
    PutText(e.name, sizeof(e.name), peer.name);
    std::memcpy(e.features, peer.features.data(), 8);
    return e;
}

}  // namespace

AclLink* Radio::FindLink(const Controller& x, const Controller& y) {
    for (auto& l : links_)
        if ((l->a == &x && l->b == &y) || (l->a == &y && l->b == &x))
            return l.get();
    return nullptr;
}

std::vector<AclLink*> Radio::LinksOf(const Controller& c) {
    std::vector<AclLink*> out;
    for (auto& l : links_)
        if (l->Has(c))
            out.push_back(l.get());
    return out;
}

void Radio::Connect(Controller& c, Controller& target,
                    std::function<void(uint8_t, AclLink*)> done) {
    if (AclLink* link = FindLink(c, target)) {
        done(hci::kSuccess, link);
        return;
    }
    const bool reachable =
        c.Up() && &c != &target && target.Up() && target.connectMode != 0 &&
        PassesConnectionFilter(target, c) &&
        (!target.onlyPairedConnect ||
         (target.devices.count(c.addr) && target.devices.at(c.addr).key.has_value()));
    if (!reachable) {
        After(options_.pageTimeoutMs, [done] { done(hci::kPageTimeout, nullptr); });
        return;
    }
    Controller* a = &c;
    Controller* b = &target;
    auto up = [this, a, b, done](uint8_t status) {
        if (status != hci::kSuccess) {
            done(status, nullptr);
            return;
        }
        if (AclLink* existing = FindLink(*a, *b)) {  // made meanwhile from the other side
            done(hci::kSuccess, existing);
            return;
        }
        auto link = std::make_unique<AclLink>();
        link->a = a;
        link->b = b;
        link->master = a;
        AclLink* raw = link.get();
        links_.push_back(std::move(link));
        Remember(*a, *b);
        Remember(*b, *a);
        Emit(*a, BTM_EVT_ACL_CHANGE, AclEventFor(*b, true));
        Emit(*b, BTM_EVT_ACL_CHANGE, AclEventFor(*a, true));
        Emit(*a, BTM_EVT_DEVICE_INFO, SecurityEventFor(*b));
        Emit(*b, BTM_EVT_DEVICE_INFO, SecurityEventFor(*a));
        done(hci::kSuccess, raw);
        // A link nobody took up goes after the idle time.
        if (AclLink* l = FindLink(*a, *b); l && l->users == 0)
            ArmIdle(*l);
    };
    // Link-level security: either side in security mode 3 authenticates every link.
    if (c.securityMode == 3 || target.securityMode == 3) {
        Authenticate(c, target, std::nullopt, false, up);
        return;
    }
    up(hci::kSuccess);
}

void Radio::AddUser(AclLink& link) {
    ++link.users;
    if (link.idleTimer) {
        Cancel(link.idleTimer);
        link.idleTimer = 0;
    }
}

void Radio::RemoveUser(AclLink& link) {
    if (link.users > 0)
        --link.users;
    if (link.users == 0)
        ArmIdle(link);
}

void Radio::ArmIdle(AclLink& link) {
    if (link.idleTimer)
        return;
    Controller* a = link.a;
    Controller* b = link.b;
    link.idleTimer = After(options_.aclIdleMs, [this, a, b] {
        if (AclLink* l = FindLink(*a, *b)) {
            l->idleTimer = 0;
            DropLink(*l, hci::kLocalEnded);
        }
    });
}

void Radio::DropLink(AclLink& link, uint8_t reason) {
    (void)reason;
    for (auto& hook : onLinkDropping)
        hook(link);
    Controller* a = link.a;
    Controller* b = link.b;
    for (Controller* side : {a, b}) {
        for (uint16_t i = 0; i < kScoEntries; ++i) {
            ScoEntry& e = side->sco[i];
            if (e.state != ScoState::Free && e.state != ScoState::Accepting &&
                e.peerController == (side == a ? b : a))
                DropSco(*side, i);
        }
    }
    if (link.idleTimer)
        Cancel(link.idleTimer);
    links_.erase(std::find_if(links_.begin(), links_.end(),
                              [&](const auto& l) { return l.get() == &link; }));
    Emit(*a, BTM_EVT_ACL_CHANGE, AclEventFor(*b, false));
    Emit(*b, BTM_EVT_ACL_CHANGE, AclEventFor(*a, false));
}

void Radio::DropSco(Controller& c, uint16_t index) {
    if (c.sco[index].state == ScoState::Connected)
        for (auto& hook : onScoChange)
            hook(c, index, false);
    ScoEntry e = c.sco[index];
    c.sco[index] = ScoEntry{};
    if (e.state == ScoState::Connected || e.state == ScoState::Connecting) {
        BtmValueEventRecord ev{};
        ev.value = index;
        Emit(c, BTM_EVT_SCO_DOWN, ev);
    }
    if (e.state == ScoState::Connected && e.peerController && e.peerIndex < kScoEntries) {
        ScoEntry& pe = e.peerController->sco[e.peerIndex];
        if (pe.state == ScoState::Connected && pe.peerController == &c) {
            pe = ScoEntry{};
            BtmValueEventRecord ev{};
            ev.value = e.peerIndex;
            Emit(*e.peerController, BTM_EVT_SCO_DOWN, ev);
        }
        if (AclLink* link = FindLink(c, *e.peerController))
            RemoveUser(*link);
    }
}

}  // namespace zorian
