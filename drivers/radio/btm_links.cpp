// BTM requests about links: ACL state, roles, remote version, and SCO links.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

#include <cstring>

namespace zorian {
namespace {

AclLink* LinkTo(Radio& radio, Controller& c, std::span<const uint8_t> in) {
    Controller* peer = radio.Find(BdAddr::From(in.data()));
    return peer ? radio.FindLink(c, *peer) : nullptr;
}

std::optional<Reply> IsAclUp(Radio& radio, Request& r, Completion&) {
    if (r.in.size() < 6)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    BtmReply reply{};
    reply.data[0] = LinkTo(radio, r.controller, r.in) ? 1 : 0;
    return Answer(reply, r.outCapacity);
}

std::optional<Reply> NumAclLinks(Radio& radio, Request& r, Completion&) {
    BtmValueReply reply{};
    reply.value = static_cast<uint16_t>(radio.LinksOf(r.controller).size());
    return Answer(reply, r.outCapacity);
}

std::optional<Reply> SwitchRole(Radio& radio, Request& r, Completion&) {
    const auto* in = Input<BtmAddrByteRequest>(r);
    if (!in || in->value > 1)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    AclLink* link = LinkTo(radio, r.controller, r.in);
    if (!link)
        return Status(BTM_NO_LINK, r.outCapacity);
    link->master = in->value == 0 ? &r.controller : link->Other(r.controller);
    return Status(BTM_SUCCESS, r.outCapacity);
}

std::optional<Reply> ReadRemoteVersion(Radio& radio, Request& r, Completion&) {
    if (r.in.size() < 6)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    AclLink* link = LinkTo(radio, r.controller, r.in);
    if (!link)
        return Status(BTM_NO_LINK, r.outCapacity);
    const Version& v = link->Other(r.controller)->version;
    BtmRemoteVersionReply reply{};
    reply.lmpVersion = v.lmpVersion;
    reply.manufacturer = v.manufacturer;
    reply.lmpSubversion = v.lmpSubversion;
    return Answer(reply, r.outCapacity);
}

// The peer's accepting entry that takes a SCO link from c, if any.
int AcceptingEntry(const Controller& peer, const Controller& c) {
    for (uint16_t i = 0; i < kScoEntries; ++i) {
        const ScoEntry& e = peer.sco[i];
        if (e.state == ScoState::Accepting && (e.peer.IsAny() || e.peer == c.addr))
            return i;
    }
    return -1;
}

// Sets up SCO entry index of c towards peer once the ACL link is there.
void ConnectSco(Radio& radio, Controller& c, uint16_t index, Controller& peer) {
    ScoEntry& mine = c.sco[index];
    if (mine.state != ScoState::Connecting)
        return;
    AclLink* link = radio.FindLink(c, peer);
    const int theirs = link ? AcceptingEntry(peer, c) : -1;
    if (theirs < 0) {
        radio.DropSco(c, index);  // SCO down to the creator alone
        return;
    }
    const auto t = static_cast<uint16_t>(theirs);
    mine.state = ScoState::Connected;
    mine.peerIndex = t;
    ScoEntry& other = peer.sco[t];
    other.state = ScoState::Connected;
    other.peer = c.addr;
    other.peerController = &c;
    other.peerIndex = index;
    radio.AddUser(*link);
    for (auto& hook : radio.onScoChange)
        hook(c, index, true);
    BtmValueEventRecord up{};
    up.value = index;
    radio.Emit(c, BTM_EVT_SCO_UP, up);
    up.value = t;
    radio.Emit(peer, BTM_EVT_SCO_UP, up);
}

std::optional<Reply> CreateSco(Radio& radio, Request& r, Completion&) {
    const auto* in = Input<BtmCreateScoRequest>(r);
    BtmValueReply reply{};
    reply.value = 0xFFFF;
    if (!in || in->originator > 1) {
        reply.status = BTM_ILLEGAL_VALUE;
        return Answer(reply, r.outCapacity);
    }
    Controller& c = r.controller;
    const BdAddr addr = BdAddr::From(in->addr);
    Controller* peer = addr.IsAny() ? nullptr : radio.Find(addr);
    if (!c.Up()) {
        reply.status = BTM_DEVICE_NOT_UP;
        return Answer(reply, r.outCapacity);
    }
    if (in->originator == 1 && addr.IsAny()) {
        reply.status = BTM_ILLEGAL_VALUE;
        return Answer(reply, r.outCapacity);
    }
    int index = -1;
    for (uint16_t i = 0; i < kScoEntries && index < 0; ++i)
        if (c.sco[i].state == ScoState::Free)
            index = i;
    if (index < 0) {
        reply.status = BTM_BUSY;
        return Answer(reply, r.outCapacity);
    }
    const auto i = static_cast<uint16_t>(index);
    ScoEntry& e = c.sco[i];
    e.peer = addr;
    reply.value = i;
    if (in->originator == 0) {
        e.state = ScoState::Accepting;
        reply.status = BTM_SUCCESS;
        return Answer(reply, r.outCapacity);
    }
    e.state = ScoState::Connecting;
    e.peerController = peer;
    Controller* self = &c;
    // The outcome follows the reply, once the host has armed its SCO callbacks.
    radio.After(radio.Options().scoSetupMs, [&radio, self, i, peer, addr] {
        if (self->sco[i].state != ScoState::Connecting || self->sco[i].peer != addr)
            return;
        if (!peer) {
            radio.DropSco(*self, i);
            return;
        }
        radio.Connect(*self, *peer, [&radio, self, i, peer](uint8_t, AclLink*) {
            ConnectSco(radio, *self, i, *peer);
        });
    });
    reply.status = BTM_CMD_STARTED;
    return Answer(reply, r.outCapacity);
}

std::optional<Reply> RemoveSco(Radio& radio, Request& r, Completion&) {
    const auto* in = Input<Le16>(r);
    if (!in || in->get() >= kScoEntries)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    Controller& c = r.controller;
    if (c.sco[in->get()].state == ScoState::Free)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    radio.DropSco(c, in->get());
    return Status(BTM_SUCCESS, r.outCapacity);
}

}  // namespace

void RegisterBtmLinks(Radio& radio) {
    radio.Register(IOCTL_BTM_IS_ACL_UP, IsAclUp);
    radio.Register(IOCTL_BTM_GET_NUM_ACL_LINKS, NumAclLinks);
    radio.Register(IOCTL_BTM_SWITCH_ROLE, SwitchRole);
    radio.Register(IOCTL_BTM_ROLE_REQUEST, SwitchRole);
    radio.Register(IOCTL_BTM_READ_REMOTE_VERSION, ReadRemoteVersion);
    radio.Register(IOCTL_BTM_CREATE_SCO, CreateSco);
    radio.Register(IOCTL_BTM_REMOVE_SCO, RemoveSco);
    // Link modes, policies, SCO and eSCO details the host never asks for: answered as done.
    for (uint32_t code : {IOCTL_BTM_SET_HOLD_MODE,       IOCTL_BTM_SET_SNIFF_MODE,
                          IOCTL_BTM_CANCEL_SNIFF_MODE,   IOCTL_BTM_SET_PARK_MODE,
                          IOCTL_BTM_CANCEL_PARK_MODE,    IOCTL_BTM_READ_ACL_MODE,
                          IOCTL_BTM_SET_LINK_POLICY,     IOCTL_BTM_SET_DEF_LINK_POLICY,
                          IOCTL_BTM_SET_LINK_SUPER,      IOCTL_BTM_SET_DEF_SUPER_TOUT,
                          IOCTL_BTM_GET_ACL_DISC_REASON, IOCTL_BTM_GET_SCO_DISC_REASON,
                          IOCTL_BTM_READ_SCO_BD_ADDR,    IOCTL_BTM_READ_SCO_HANDLE,
                          IOCTL_BTM_SET_SCO_IND_CB,      IOCTL_BTM_ACCEPT_SCO,
                          IOCTL_BTM_REJECT_SCO,          IOCTL_BTM_SET_ESCO_MODE,
                          IOCTL_BTM_READ_ESCO_PARAMS,    IOCTL_BTM_CHG_ESCO_LPARAMS,
                          IOCTL_BTM_ESCO_CONN_RSP,       IOCTL_BTM_ESCO_REG_EVENTS,
                          IOCTL_BTM_SET_FEATURE_MASK,    IOCTL_BTM_CLR_FEATURE_MASK,
                          IOCTL_BTM_CHG_ACL_PROFILE_MASK})
        radio.Register(code, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            return Status(BTM_SUCCESS, r.outCapacity);
        });
}

}  // namespace zorian
