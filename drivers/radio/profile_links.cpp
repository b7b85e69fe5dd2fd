#include "drivers/radio/profile_links.h"

#include "drivers/radio/codes.h"
#include "drivers/radio/l2cap.h"
#include "drivers/radio/sdp.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstring>

namespace zorian {
namespace {

// The channels each kind opens, and the service its security records name.
struct KindTraits {
    uint16_t psms[2];
    uint32_t muxProtocol;  // PAN: BNEP's protocol number in the security records
};
constexpr KindTraits kHid{{PSM_HID_CONTROL, PSM_HID_INTERRUPT}, 0};
constexpr KindTraits kAv{{PSM_AVDTP, 0}, 0};
constexpr KindTraits kPan{{PSM_BNEP, 0}, 5};
// LAN access runs PPP over an RFCOMM channel of the driver's own, which opens no L2CAP channel
// of its own here.
constexpr KindTraits kLan{{0, 0}, 3};

const KindTraits& TraitsOf(ProfileKind kind) {
    switch (kind) {
        case ProfileKind::Hid:
            return kHid;
        case ProfileKind::Av:
            return kAv;
        case ProfileKind::Pan:
            break;
        case ProfileKind::Lan:
            return kLan;
    }
    return kPan;
}

// The security records of a PAN link name the client's class as their channel; LAN access
// runs on RFCOMM's PSM.
ServiceKey KeyOf(const ProfileLink& link) {
    const KindTraits& t = TraitsOf(link.kind);
    const uint32_t channel = link.kind == ProfileKind::Pan ? link.initiator.serviceClass : 0;
    return ServiceKey{link.kind == ProfileKind::Lan ? uint16_t{3} : t.psms[0], t.muxProtocol,
                      channel};
}

// A HID link needs a bond: the host's controller holds a link key for the device.
bool HidBonded(const ProfileLink& l) {
    const ProfileLink::Side& host = l.initiator.hidHost ? l.initiator : l.acceptor;
    const ProfileLink::Side& device = &host == &l.initiator ? l.acceptor : l.initiator;
    if (!host.c)
        return false;
    auto it = host.c->devices.find(device.addr);
    return it != host.c->devices.end() && it->second.key.has_value();
}

bool SdpOffers(const Controller& c, uint16_t serviceClass) {
    if (!c.sdp)
        return false;
    std::array<uint8_t, 16> wanted = FullUuid(
        Bytes{static_cast<uint8_t>(serviceClass >> 8), static_cast<uint8_t>(serviceClass)});
    for (const auto& [handle, record] : c.sdp->records) {
        auto it = record.attributes.find(0x0001);
        if (it == record.attributes.end())
            continue;
        for (const Element& e : it->second.children)
            if (e.type == SDP_DE_UUID && FullUuid(e.value) == wanted)
                return true;
    }
    return false;
}

}  // namespace

ProfileLinks& ProfileLinksOf(Radio& radio) {
    return *radio.profileLinks;
}

ProfileLink* ProfileLinks::ById(uint64_t id) {
    for (auto& l : links_)
        if (l->id == id)
            return l.get();
    return nullptr;
}

ProfileLink* ProfileLinks::Find(ProfileKind kind, const Controller& c, const BdAddr& peer) {
    for (auto& l : links_)
        if (l->kind == kind && ((l->initiator.c == &c && l->acceptor.addr == peer) ||
                                (l->acceptor.c == &c && l->initiator.addr == peer)))
            return l.get();
    return nullptr;
}

// A device offers a service through an SDP record of its host, a scripted offer, or, for the
// PAN and LAN access classes, the driver's running LAN access and PAN service.
bool ProfileLinks::Offers(Controller& c, uint16_t serviceClass) const {
    if (std::find(c.offeredProfiles.begin(), c.offeredProfiles.end(), serviceClass) !=
        c.offeredProfiles.end())
        return true;
    const bool served = serviceClass == UUID_PANU || serviceClass == UUID_NAP ||
                        serviceClass == UUID_GN || serviceClass == UUID_LAN_ACCESS;
    if (served && c.lapRunning)
        return true;
    return SdpOffers(c, serviceClass);
}

bool ProfileLinks::Start(ProfileKind kind, ProfileLink::Side initiator, ProfileLink::Side acceptor,
                         uint8_t avFormat) {
    if (Find(kind, *initiator.c, acceptor.addr) ||
        (kind == ProfileKind::Av && avFormat > AV_FORMAT_LAST))
        return false;
    initiator.addr = initiator.c->addr;
    if (acceptor.c)
        acceptor.addr = acceptor.c->addr;
    auto link = std::make_unique<ProfileLink>();
    link->id = nextId_++;
    link->kind = kind;
    link->initiator = initiator;
    link->acceptor = acceptor;
    link->avFormat = avFormat;
    const uint64_t id = link->id;
    Controller* from = initiator.c;
    Controller* to = acceptor.c;
    links_.push_back(std::move(link));
    // The page starts after the request's reply: its outcome never comes before it.
    radio_.After(0, [this, id, from, to] {
        if (!ById(id))
            return;
        if (!to) {  // nobody answers the page
            radio_.After(radio_.Options().pageTimeoutMs, [this, id] { Failed(id); });
            return;
        }
        radio_.Connect(*from, *to, [this, id, from, to](uint8_t status, AclLink* acl) {
            ProfileLink* l = ById(id);
            if (!l)
                return;
            if (status != hci::kSuccess || !acl) {
                Failed(id);
                return;
            }
            // The link is held while security runs, as a channel's would be.
            l->link = acl;
            l->holdsAcl = true;
            radio_.AddUser(*acl);
            radio_.SecureChannel(*from, *to, KeyOf(*l), [this, id](uint8_t secStatus) {
                ProfileLink* q = ById(id);
                if (!q)
                    return;
                if (secStatus != hci::kSuccess)
                    Failed(id);
                else
                    Secured(id);
            });
        });
    });
    return true;
}

void ProfileLinks::Secured(uint64_t id) {
    ProfileLink& l = *ById(id);
    AclLink* acl = radio_.FindLink(*l.initiator.c, *l.acceptor.c);
    // The driver's HID host takes the link of every device it is bonded with; other acceptors
    // must offer the service.
    const bool accepts = l.acceptor.hidHost || Offers(*l.acceptor.c, l.acceptor.serviceClass);
    if (!acl || acl != l.link || !accepts || (l.kind == ProfileKind::Hid && !HidBonded(l))) {
        Failed(id);
        return;
    }
    const KindTraits& t = TraitsOf(l.kind);
    for (int i = 0; i < 2 && t.psms[i]; ++i) {
        auto cids = OpenDriverChannel(radio_, *l.initiator.c, *l.acceptor.c, t.psms[i], *acl);
        if (!cids) {
            Failed(id);
            return;
        }
        l.initiator.cids[i] = cids->first;
        l.acceptor.cids[i] = cids->second;
    }
    if (l.kind == ProfileKind::Lan) {
        auto taken = [this, &l](uint16_t handle) {
            return std::any_of(links_.begin(), links_.end(), [&](const auto& other) {
                return other.get() != &l && other->kind == ProfileKind::Lan &&
                       other->acceptor.c == l.acceptor.c && other->lanHandle == handle;
            });
        };
        l.lanHandle = PORT_FIRST_LAN_HANDLE;
        while (taken(l.lanHandle))
            ++l.lanHandle;
    }
    // Channels hold the link from now on; a link without any keeps holding it itself.
    if (l.initiator.cids[0]) {
        radio_.RemoveUser(*acl);
        l.holdsAcl = false;
    }
    l.up = true;
    for (auto& told : onLinkChange)
        told(l, true);
    Notify(l, l.initiator, News::Up);
    Notify(l, l.acceptor, News::Up);
}

void ProfileLinks::Failed(uint64_t id) {
    ProfileLink* l = ById(id);
    if (!l)
        return;
    Notify(*l, l->initiator, News::Failed);
    Remove(*l);
}

// Closes the link's channels, lets the ACL link go and forgets the link.
void ProfileLinks::Remove(ProfileLink& link) {
    if (link.up)
        for (auto& told : onLinkChange)
            told(link, false);
    for (uint16_t cid : link.initiator.cids)
        if (cid)
            CloseDriverChannel(radio_, *link.initiator.c, cid);
    if (link.holdsAcl && link.link &&
        radio_.FindLink(*link.initiator.c, *link.acceptor.c) == link.link)
        radio_.RemoveUser(*link.link);
    std::erase_if(links_, [&link](const auto& l) { return l.get() == &link; });
}

bool ProfileLinks::End(ProfileKind kind, Controller& c, const BdAddr& peer, bool unplug) {
    ProfileLink* l = Find(kind, c, peer);
    if (!l)
        return false;
    if (!l->up) {
        // Still paging or securing: the asker learns it failed, its peer knew nothing of it.
        if (l->initiator.c == &c)
            Notify(*l, l->initiator, News::Failed);
        Remove(*l);
        return true;
    }
    ProfileLink::Side& here = l->SideOf(c);
    Notify(*l, here, News::EndedHere);
    Notify(*l, l->Other(here), unplug ? News::Unplugged : News::EndedByPeer);
    Remove(*l);
    return true;
}

bool ProfileLinks::ChangeAvFormat(Controller& source, const BdAddr& sink, uint8_t format) {
    ProfileLink* l = Find(ProfileKind::Av, source, sink);
    if (!l || !l->up || format > AV_FORMAT_LAST ||
        l->SideOf(source).serviceClass != UUID_AUDIO_SOURCE)
        return false;
    l->avFormat = format;
    ProfileLink::Side& sinkSide = l->Other(l->SideOf(source));
    Notify(*l, sinkSide, News::Up);
    for (auto& told : onLinkChange)
        told(*l, true);
    return true;
}

bool ProfileLinks::PassThrough(Controller& sink, const BdAddr& source, uint8_t operation,
                               bool pressed) {
    ProfileLink* l = Find(ProfileKind::Av, sink, source);
    if (!l || !l->up || l->SideOf(sink).serviceClass != UUID_AUDIO_SINK)
        return false;
    BtmLinkEventRecord e{};
    sink.addr.To(e.addr);
    e.first = pressed ? AV_KEY_PRESSED : AV_KEY_RELEASED;
    e.byte = operation;
    radio_.Emit(*l->Other(l->SideOf(sink)).c, BTM_EVT_AV, e);
    return true;
}

void ProfileLinks::Notify(ProfileLink& link, ProfileLink::Side& side, News news) {
    if (!side.c)
        return;
    const BdAddr& peer = link.Other(side).addr;
    const bool up = news == News::Up;
    switch (link.kind) {
        case ProfileKind::Hid: {
            if (!side.hidHost)
                return;  // the device side is the driver's own business
            BtmLinkEventRecord e{};
            peer.To(e.addr);
            e.first = side.cids[0];
            e.second = side.cids[1];
            switch (news) {
                case News::Up:
                    e.byte = &side == &link.initiator ? HID_STATUS_UP : HID_STATUS_UP_BY_DEVICE;
                    break;
                case News::Failed:
                    e.byte = HID_STATUS_FAILED;
                    break;
                case News::LinkLost:
                    e.byte = HID_STATUS_LINK_LOST;
                    break;
                case News::Unplugged:
                    e.byte = HID_STATUS_UNPLUGGED;
                    break;
                case News::EndedHere:
                case News::EndedByPeer:
                    e.byte = HID_STATUS_CLOSED;
                    break;
            }
            radio_.Emit(*side.c, BTM_EVT_HID, e);
            return;
        }
        case ProfileKind::Av: {
            BtmLinkEventRecord e{};
            peer.To(e.addr);
            const uint16_t channel = side.cids[0] ? side.cids[0] : AV_NO_CHANNEL;
            const bool sink = side.serviceClass == UUID_AUDIO_SINK;
            (sink ? e.second : e.first) = channel;
            switch (news) {
                case News::Up:
                    e.byte = sink ? link.avFormat : AV_EVENT_UP;
                    break;
                case News::Failed:
                    e.byte = AV_DOWN_FAILED;
                    break;
                case News::LinkLost:
                    e.byte = AV_DOWN_LINK_LOST;
                    break;
                case News::EndedHere:
                    e.byte = AV_DOWN_BY_HOST;
                    break;
                case News::EndedByPeer:
                case News::Unplugged:
                    e.byte = AV_DOWN_BY_PEER;
                    break;
            }
            radio_.Emit(*side.c, BTM_EVT_AV, e);
            return;
        }
        case ProfileKind::Pan: {
            BtmGnwEventRecord e{};
            peer.To(e.addr);
            e.serviceClass = link.acceptor.serviceClass;
            e.value = side.cids[0];
            e.linkStatus = up                       ? PAN_STATUS_UP
                           : news == News::Failed   ? PAN_STATUS_FAILED
                           : news == News::LinkLost ? PAN_STATUS_LINK_LOST
                                                    : PAN_STATUS_CLOSED;
            // The server's event names the client's class where a client's has 0.
            e.serverFlag = &side == &link.acceptor ? link.initiator.serviceClass : 0;
            radio_.Emit(*side.c, BTM_EVT_GNW_STATUS, e);
            return;
        }
        case ProfileKind::Lan: {
            // Only the serving host hears its LAN access links, and only those that came up.
            if (&side != &link.acceptor || news == News::Failed)
                return;
            BtmLanEventRecord e{};
            peer.To(e.addr);
            e.value = link.lanHandle;
            radio_.Emit(*side.c, up ? BTM_EVT_LAN_UP : BTM_EVT_LAN_DOWN, e);
            return;
        }
    }
}

bool ProfileLinks::ControlLanLink(Controller& server, uint16_t handle, uint8_t signal) {
    auto it = std::find_if(links_.begin(), links_.end(), [&](const auto& l) {
        return l->kind == ProfileKind::Lan && l->up && l->acceptor.c == &server &&
               l->lanHandle == handle;
    });
    if (it == links_.end())
        return false;
    // PPP hangs up when the server drops DTR (or carrier); the other signals change nothing.
    if (signal == PORT_CLR_DTRDSR || signal == PORT_CLR_DCD)
        End(ProfileKind::Lan, server, (*it)->initiator.addr);
    return true;
}

bool ProfileLinks::ChangeRoles(ProfileLink& link, uint16_t clientClass, uint16_t serverClass) {
    if (!link.up || link.kind != ProfileKind::Pan)
        return false;
    if (link.initiator.serviceClass == clientClass && link.acceptor.serviceClass == serverClass)
        return false;
    link.initiator.serviceClass = clientClass;
    link.acceptor.serviceClass = serverClass;
    Notify(link, link.initiator, News::Up);
    Notify(link, link.acceptor, News::Up);
    return true;
}

void ProfileLinks::ServiceStopped(Controller& c) {
    std::vector<uint64_t> ids;
    for (auto& l : links_)
        if (l->acceptor.c == &c && (l->kind == ProfileKind::Pan || l->kind == ProfileKind::Lan))
            ids.push_back(l->id);
    for (uint64_t id : ids)
        if (ProfileLink* l = ById(id))
            End(l->kind, c, l->initiator.addr);
}

void ProfileLinks::Register() {
    auto on = [this](uint32_t code, auto fn) {
        radio_.Register(code, [fn](Radio&, Request& r, Completion&) { return fn(r); });
    };
    auto byte = [](uint8_t value, uint32_t outCapacity) { return Answer(value, outCapacity); };

    // HID: this host asks for, ends and asks after the link to a device.
    on(IOCTL_BTM_HID_CONNECT, [this](Request& r) -> std::optional<Reply> {
        const auto* in = Input<BtmHidRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        const BdAddr addr = BdAddr::From(in->addr);
        Controller* device = radio_.Find(addr);
        if (device != &r.controller && r.controller.Up())
            Start(ProfileKind::Hid, {&r.controller, {}, UUID_HID, true},
                  {device, addr, UUID_HID, false});
        return Ok();
    });
    on(IOCTL_BTM_HID_DISCONNECT, [this](Request& r) -> std::optional<Reply> {
        const auto* in = Input<BtmHidRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        End(ProfileKind::Hid, r.controller, BdAddr::From(in->addr));
        return Ok();
    });
    on(IOCTL_BTM_HID_GET_STATE, [this, byte](Request& r) -> std::optional<Reply> {
        const auto* in = Input<BtmHidRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        const ProfileLink* l = Find(ProfileKind::Hid, r.controller, BdAddr::From(in->addr));
        return byte(!l      ? HID_STATE_IDLE
                    : l->up ? HID_STATE_CONNECTED
                            : HID_STATE_CONNECTING,
                    r.outCapacity);
    });

    // A/V: this host, an audio source, asks for a link to a sink.
    on(IOCTL_BTM_AV_CONNECT, [this, byte](Request& r) -> std::optional<Reply> {
        const auto* in = Input<BtmAvRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        const BdAddr addr = BdAddr::From(in->addr);
        Controller* sink = radio_.Find(addr);
        const bool started = sink != &r.controller && r.controller.Up() &&
                             Start(ProfileKind::Av, {&r.controller, {}, UUID_AUDIO_SOURCE, false},
                                   {sink, addr, UUID_AUDIO_SINK, false});
        return byte(started ? AV_CONNECT_ACCEPTED : AV_CONNECT_REFUSED, r.outCapacity);
    });
    on(IOCTL_BTM_AV_DISCONNECT, [this](Request& r) -> std::optional<Reply> {
        const auto* in = Input<BtmAvRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        End(ProfileKind::Av, r.controller, BdAddr::From(in->addr));
        return Ok();
    });
    on(IOCTL_BTM_AV_GET_STATE, [this, byte](Request& r) -> std::optional<Reply> {
        const auto* in = Input<BtmAvRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        const ProfileLink* l = Find(ProfileKind::Av, r.controller, BdAddr::From(in->addr));
        return byte(!l      ? AV_STATE_IDLE
                    : l->up ? AV_STATE_CONNECTED
                            : AV_STATE_CONNECTING,
                    r.outCapacity);
    });

    // PAN: one request for connect, disconnect and a link's counters.
    on(IOCTL_BTM_PAN, [this](Request& r) -> std::optional<Reply> {
        const auto* in = Input<BtmPanRequest>(r);
        if (!in)
            return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
        const BdAddr peerAddr = BdAddr::From(in->addr);
        switch (in->operation) {
            case BTM_PAN_CONNECT: {
                BtmPanUuid first, second;
                std::memcpy(&first, in->connect.first, sizeof first);
                std::memcpy(&second, in->connect.second, sizeof second);
                const uint16_t clientClass = PanServiceClass(first);
                const uint16_t serverClass = PanServiceClass(second);
                Controller* server = radio_.Find(peerAddr);
                if (!clientClass || !serverClass || server == &r.controller)
                    return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
                if (!r.controller.Up())
                    return Status(BTM_DEVICE_NOT_UP, r.outCapacity);
                // A connect over a link that is up asks for new roles on it; both sides hear it
                // up again with the same handles.
                if (ProfileLink* l = Find(ProfileKind::Pan, r.controller, peerAddr);
                    l && l->initiator.c == &r.controller && l->up)
                    return Status(
                        ChangeRoles(*l, clientClass, serverClass) ? BTM_CMD_STARTED : BTM_BUSY,
                        r.outCapacity);
                if (!Start(ProfileKind::Pan, {&r.controller, {}, clientClass, false},
                           {server, peerAddr, serverClass, false}))
                    return Status(BTM_BUSY, r.outCapacity);
                return Status(BTM_CMD_STARTED, r.outCapacity);
            }
            case BTM_PAN_DISCONNECT:
                return Status(
                    End(ProfileKind::Pan, r.controller, peerAddr) ? BTM_SUCCESS : BTM_NO_LINK,
                    r.outCapacity);
            case BTM_PAN_STATS: {
                // The counters come back in the reply, never through the caller's address.
                ProfileLink* l = Find(ProfileKind::Pan, r.controller, peerAddr);
                const uint16_t handle = in->stats.handle;
                std::optional<LinkStatsReply> stats;
                if (l && l->up && l->SideOf(r.controller).cids[0] == handle)
                    stats = ChannelStats(radio_, r.controller, handle, 0);
                return Answer(stats.value_or(LinkStatsReply{}), r.outCapacity);
            }
            default:
                return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
        }
    });

    radio_.onLinkDropping.push_back([this](AclLink& acl) {
        std::vector<uint64_t> ids;
        for (auto& l : links_)
            if (l->link == &acl)
                ids.push_back(l->id);
        for (uint64_t id : ids) {
            ProfileLink* l = ById(id);
            if (!l)
                continue;
            if (!l->up) {
                l->link = nullptr;  // the page's and security's callbacks see it failed
                continue;
            }
            l->link = nullptr;
            Notify(*l, l->initiator, News::LinkLost);
            Notify(*l, l->acceptor, News::LinkLost);
            Remove(*l);
        }
    });
}

void RegisterProfileLinks(Radio& radio) {
    auto module = std::make_shared<ProfileLinks>(radio);
    module->Register();
    radio.profileLinks = module.get();
    radio.modules.push_back(std::move(module));
}

}  // namespace zorian
