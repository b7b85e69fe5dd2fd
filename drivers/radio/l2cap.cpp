#include "drivers/radio/l2cap.h"

#include "drivers/radio/codes.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstring>

namespace zorian {
namespace {

constexpr uint16_t kFirstCid = 0x0040;
constexpr uint16_t kFirstDynamicPsm = 0x1001;

L2capState& StateOf(Controller& c) {
    if (!c.l2cap)
        c.l2cap = std::make_shared<L2capState>();
    return *c.l2cap;
}

L2capChannel* ChannelOf(Controller& c, uint16_t cid) {
    if (!c.l2cap)
        return nullptr;
    auto it = c.l2cap->channels.find(cid);
    return it == c.l2cap->channels.end() ? nullptr : &it->second;
}

// A channel the host's requests may act on: not one of the driver's own profiles.
L2capChannel* HostChannel(Controller& c, uint16_t cid) {
    L2capChannel* ch = ChannelOf(c, cid);
    return ch && !ch->driverOwned ? ch : nullptr;
}

// The channel's other end, when it has one.
L2capChannel* PeerOf(const L2capChannel& ch) {
    return ch.peer ? ChannelOf(*ch.peer, ch.peerCid) : nullptr;
}

// A PSM is valid when its low byte is odd and its high byte even.
bool ValidPsm(uint16_t psm) {
    return (psm & 0x0001) != 0 && (psm & 0x0100) == 0;
}

uint16_t FreeCid(L2capState& s) {
    for (uint32_t cid = kFirstCid; cid <= 0xFFFE; ++cid)
        if (!s.channels.count(static_cast<uint16_t>(cid)))
            return static_cast<uint16_t>(cid);
    return 0;
}

// Ends c's side of a channel and lets its link go.
void FreeChannel(Radio& radio, Controller& c, uint16_t cid) {
    L2capChannel* ch = ChannelOf(c, cid);
    if (!ch)
        return;
    AclLink* link = ch->link;
    c.l2cap->channels.erase(cid);
    if (link)
        radio.RemoveUser(*link);
}

Reply L2Status(uint16_t status, uint32_t outCapacity, uint16_t value = 0) {
    L2capReply reply{};
    reply.status = status;
    reply.value = value;
    return Answer(reply, outCapacity);
}

// An event record cut after its payload.
Bytes EventRecord(uint32_t code, uint16_t cid, const void* payload, size_t size) {
    L2capEventRecord record{};
    record.status = L2CAP_STATUS_SUCCESS;
    record.code = code;
    record.cid = cid;
    size = std::min(size, L2CAP_EVENT_MAX_DATA);
    if (size)
        std::memcpy(record.data, payload, size);
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + L2CAP_EVENT_HEAD_SIZE + size);
}

Bytes ValueEvent(uint32_t code, uint16_t cid, uint16_t value) {
    return EventRecord(code, cid, &value, sizeof value);
}

Bytes FlagEvent(uint32_t code, uint16_t cid, uint8_t flag) {
    return EventRecord(code, cid, &flag, sizeof flag);
}

const L2capEventRecord& Head(const Bytes& record) {
    return *reinterpret_cast<const L2capEventRecord*>(record.data());
}

uint16_t CidIn(const Request& r) {
    return r.in.size() >= 2 ? static_cast<uint16_t>(r.in[0] | (r.in[1] << 8)) : 0;
}

}  // namespace

void L2cap::Deliver(Controller& c, uint16_t psm, Bytes record) {
    if (!c.l2cap)
        return;
    auto it = c.l2cap->psms.find(psm);
    if (it == c.l2cap->psms.end())
        return;
    L2capPsm& reg = it->second;
    if (reg.read) {
        ParkedRead read = std::move(*reg.read);
        reg.read.reset();
        Taken(c, record);
        read.done(Answer(std::span<const uint8_t>(record), read.outCapacity));
        return;
    }
    if (reg.events.size() < kL2capMaxQueuedEvents)
        reg.events.push_back(std::move(record));
}

// A record leaves c's queue for its host: a data event no longer counts towards its channel's
// congestion, which clears for the sender once half of the limit is reached.
void L2cap::Taken(Controller& c, const Bytes& record) {
    const L2capEventRecord& head = Head(record);
    if (head.code != L2CAP_EVT_DATA_IND)
        return;
    L2capChannel* ch = ChannelOf(c, head.cid);
    if (!ch)
        return;
    ch->queuedBytes -= std::min<size_t>(ch->queuedBytes, head.dataLength);
    ch->queuedEvents -= std::min<size_t>(ch->queuedEvents, 1);
    L2capChannel* sender = PeerOf(*ch);
    if (sender && sender->congested && ch->queuedBytes <= kL2capCongestionBytes / 2 &&
        ch->queuedEvents <= kL2capCongestionEvents / 2) {
        sender->congested = false;
        Deliver(*ch->peer, sender->psm, FlagEvent(L2CAP_EVT_CONGESTION, sender->cid, 0));
    }
}

void L2cap::Free(Controller& c, uint16_t cid) {
    FreeChannel(radio_, c, cid);
}

// What the owner of a channel that ends without asking hears: an initiator still waiting for
// its connection a failed confirmation, anyone else a disconnect indication needing no answer.
Bytes L2cap::EndNotice(const L2capChannel& ch) {
    const bool waiting =
        ch.state == L2capChannelState::Paging || ch.state == L2capChannelState::AwaitingResponse;
    if (ch.initiator && waiting)
        return ValueEvent(L2CAP_EVT_CONNECT_CFM, ch.cid, L2CAP_CONN_NO_RESOURCES);
    return FlagEvent(L2CAP_EVT_DISCONNECT_IND, ch.cid, 0);
}

void L2cap::Close(Controller& c, uint16_t cid, bool tellOwner) {
    L2capChannel* ch = ChannelOf(c, cid);
    if (!ch)
        return;
    if (tellOwner && !ch->driverOwned)
        Deliver(c, ch->psm, EndNotice(*ch));
    if (L2capChannel* peer = PeerOf(*ch)) {
        Controller& other = *ch->peer;
        const uint16_t peerCid = peer->cid;
        if (!peer->driverOwned)
            Deliver(other, peer->psm, EndNotice(*peer));
        Free(other, peerCid);
    }
    Free(c, cid);
}

void L2cap::ConnectFailed(Controller& c, uint16_t cid, uint16_t result) {
    L2capChannel* ch = ChannelOf(c, cid);
    if (!ch)
        return;
    Deliver(c, ch->psm, ValueEvent(L2CAP_EVT_CONNECT_CFM, cid, result));
    Free(c, cid);
}

void L2cap::Deregister(Controller& c, uint16_t psm) {
    if (!c.l2cap)
        return;
    auto it = c.l2cap->psms.find(psm);
    if (it == c.l2cap->psms.end())
        return;
    std::optional<ParkedRead> read = std::move(it->second.read);
    c.l2cap->psms.erase(it);
    std::vector<uint16_t> cids;
    for (auto& [cid, ch] : c.l2cap->channels)
        if (ch.psm == psm && !ch.driverOwned)
            cids.push_back(cid);
    for (uint16_t cid : cids)
        Close(c, cid, false);
    if (read && read->done)
        read->done(Ok());
}

// The initiator's side: page the peer, secure the channel, then offer it to the peer's PSM.
void L2cap::Page(Controller& c, uint16_t cid, uint64_t serial) {
    L2capChannel* ch = ChannelOf(c, cid);
    Controller* target = radio_.Find(ch->peerAddr);
    auto ours = [&c, cid, serial]() -> L2capChannel* {
        L2capChannel* q = ChannelOf(c, cid);
        return q && q->serial == serial && q->state == L2capChannelState::Paging ? q : nullptr;
    };
    if (!target || target == &c) {
        radio_.After(radio_.Options().pageTimeoutMs, [this, &c, cid, ours] {
            if (ours())
                ConnectFailed(c, cid, L2CAP_CONN_TIMEOUT);
        });
        return;
    }
    const uint16_t psm = ch->psm;
    radio_.Connect(c, *target, [this, &c, cid, target, psm, ours](uint8_t status, AclLink* link) {
        L2capChannel* q = ours();
        if (!q)
            return;
        if (status != hci::kSuccess || !link) {
            ConnectFailed(c, cid, L2CAP_CONN_TIMEOUT);
            return;
        }
        q->link = link;
        radio_.AddUser(*link);
        radio_.SecureChannel(c, *target, ServiceKey{psm, 0, 0},
                             [this, &c, cid, target, ours](uint8_t secStatus) {
                                 L2capChannel* p = ours();
                                 AclLink* l = radio_.FindLink(c, *target);
                                 if (!p)
                                     return;
                                 if (secStatus != hci::kSuccess || !l || l != p->link)
                                     ConnectFailed(c, cid, L2CAP_CONN_SECURITY_BLOCK);
                                 else
                                     Offer(c, cid, *target, *l);
                             });
    });
}

void L2cap::Offer(Controller& c, uint16_t cid, Controller& target, AclLink& link) {
    L2capChannel& ch = *ChannelOf(c, cid);
    L2capState& ts = StateOf(target);
    const uint16_t targetCid = FreeCid(ts);
    if (!ts.psms.count(ch.psm) || targetCid == 0) {
        ConnectFailed(c, cid, targetCid == 0 ? L2CAP_CONN_NO_RESOURCES : L2CAP_CONN_NO_PSM);
        return;
    }
    L2capChannel& acceptor = ts.channels[targetCid];
    acceptor.cid = targetCid;
    acceptor.psm = ch.psm;
    acceptor.serial = ++ts.serials;
    acceptor.state = L2capChannelState::AwaitingResponse;
    acceptor.peerAddr = c.addr;
    acceptor.peer = &c;
    acceptor.peerCid = cid;
    acceptor.link = &link;
    acceptor.identifier = ts.nextIdentifier++;
    if (ts.nextIdentifier == 0)
        ts.nextIdentifier = 1;
    radio_.AddUser(link);
    ch.state = L2capChannelState::AwaitingResponse;
    ch.peer = &target;
    ch.peerCid = targetCid;
    L2capConnectInd ind{};
    ind.psm = ch.psm;
    c.addr.To(ind.peer);
    ind.identifier = acceptor.identifier;
    Deliver(target, ch.psm, EventRecord(L2CAP_EVT_CONNECT_IND, targetCid, &ind, sizeof ind));
}

std::optional<Reply> L2cap::ConnectReq(Request& r) {
    const auto* in = Input<L2capConnectRequest>(r);
    if (!in)
        return L2Status(l2cap_st::kBadArgument, r.outCapacity);
    Controller& c = r.controller;
    if (!c.Up())
        return L2Status(l2cap_st::kNotUp, r.outCapacity);
    L2capState& s = StateOf(c);
    const uint16_t psm = in->psm;
    if (!s.psms.count(psm))
        return L2Status(l2cap_st::kUnknownPsm, r.outCapacity);
    const uint16_t cid = FreeCid(s);
    if (cid == 0)
        return L2Status(L2CAP_CONN_NO_RESOURCES, r.outCapacity);
    L2capChannel& ch = s.channels[cid];
    ch.cid = cid;
    ch.psm = psm;
    ch.serial = ++s.serials;
    ch.initiator = true;
    ch.peerAddr = BdAddr::From(in->peer);
    // The page starts once the CID is the caller's: its events never come before the reply.
    const uint64_t serial = ch.serial;
    radio_.After(0, [this, &c, cid, serial] {
        L2capChannel* q = ChannelOf(c, cid);
        if (q && q->serial == serial && q->state == L2capChannelState::Paging)
            Page(c, cid, serial);
    });
    return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity, cid);
}

std::optional<Reply> L2cap::ConnectRsp(Request& r) {
    const auto* in = Input<L2capConnectResponse>(r);
    if (!in)
        return L2Status(l2cap_st::kBadArgument, r.outCapacity);
    Controller& c = r.controller;
    L2capChannel* ch = HostChannel(c, in->cid);
    if (!ch)
        return L2Status(l2cap_st::kUnknownCid, r.outCapacity);
    L2capChannel* initiator = PeerOf(*ch);
    if (ch->initiator || ch->state != L2capChannelState::AwaitingResponse || !initiator ||
        in->identifier != ch->identifier || BdAddr::From(in->peer) != ch->peerAddr)
        return L2Status(l2cap_st::kWrongState, r.outCapacity);
    Controller& other = *ch->peer;
    const uint16_t initiatorCid = initiator->cid;
    if (in->result == L2CAP_CONN_PENDING) {
        Deliver(other, initiator->psm,
                EventRecord(L2CAP_EVT_CONNECT_PENDING, initiatorCid, nullptr, 0));
        return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
    }
    Deliver(other, initiator->psm, ValueEvent(L2CAP_EVT_CONNECT_CFM, initiatorCid, in->result));
    if (in->result != L2CAP_CONN_OK) {
        Free(other, initiatorCid);
        Free(c, in->cid);
        return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
    }
    ch->state = initiator->state = L2capChannelState::Connected;
    ch->connectedAt = initiator->connectedAt = radio_.Now();
    return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
}

// A request tells the peer the options of the requester's side (its MTU is what the peer may
// send); the response confirms the peer's request.
std::optional<Reply> L2cap::Config(Request& r, bool response) {
    const auto* in = Input<L2capConfigRequest>(r);
    if (!in)
        return L2Status(l2cap_st::kBadArgument, r.outCapacity);
    L2capChannel* ch = HostChannel(r.controller, in->cid);
    if (!ch)
        return L2Status(l2cap_st::kUnknownCid, r.outCapacity);
    L2capChannel* peer = PeerOf(*ch);
    if (ch->state != L2capChannelState::Connected || !peer)
        return L2Status(l2cap_st::kWrongState, r.outCapacity);
    const L2capConfigBlock config = in->config;
    if (response) {
        if (!peer->configAsked)
            return L2Status(l2cap_st::kWrongState, r.outCapacity);
        peer->configAsked = false;
    } else {
        ch->configAsked = true;
        // What one event carries is the most the receiving host can take in one packet.
        if (config.mtuPresent && config.mtu != 0)
            peer->sendMtu =
                static_cast<uint16_t>(std::min<size_t>(config.mtu, L2CAP_EVENT_MAX_DATA));
    }
    Deliver(*ch->peer, peer->psm,
            EventRecord(response ? L2CAP_EVT_CONFIG_CFM : L2CAP_EVT_CONFIG_IND, peer->cid, &config,
                        sizeof config));
    return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
}

std::optional<Reply> L2cap::DisconnectReq(Request& r) {
    Controller& c = r.controller;
    L2capChannel* ch = r.in.size() >= 2 ? HostChannel(c, CidIn(r)) : nullptr;
    if (!ch)
        return L2Status(l2cap_st::kUnknownCid, r.outCapacity);
    if (ch->state == L2capChannelState::Disconnecting)
        return L2Status(l2cap_st::kWrongState, r.outCapacity);
    L2capChannel* peer = PeerOf(*ch);
    if (!peer || ch->state != L2capChannelState::Connected) {
        // Not connected yet: the attempt ends here, the acceptor hears it went.
        const uint16_t cid = ch->cid;
        const bool confirm =
            StateOf(c).psms.count(ch->psm) && StateOf(c).psms[ch->psm].sendDisconnectConfirm;
        const uint16_t psm = ch->psm;
        Close(c, cid, false);
        if (confirm)
            Deliver(c, psm, ValueEvent(L2CAP_EVT_DISCONNECT_CFM, cid, 0));
        return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
    }
    ch->state = L2capChannelState::Disconnecting;
    peer->disconnectAsked = true;
    Deliver(*ch->peer, peer->psm, FlagEvent(L2CAP_EVT_DISCONNECT_IND, peer->cid, 1));
    return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
}

std::optional<Reply> L2cap::DisconnectRsp(Request& r) {
    Controller& c = r.controller;
    L2capChannel* ch = r.in.size() >= 2 ? HostChannel(c, CidIn(r)) : nullptr;
    if (!ch)
        return L2Status(l2cap_st::kUnknownCid, r.outCapacity);
    if (!ch->disconnectAsked)
        return L2Status(l2cap_st::kWrongState, r.outCapacity);
    if (L2capChannel* asker = PeerOf(*ch)) {
        Controller& other = *ch->peer;
        const uint16_t askerCid = asker->cid;
        auto reg = other.l2cap->psms.find(asker->psm);
        if (reg != other.l2cap->psms.end() && reg->second.sendDisconnectConfirm)
            Deliver(other, asker->psm, ValueEvent(L2CAP_EVT_DISCONNECT_CFM, askerCid, 0));
        Free(other, askerCid);
    }
    Free(c, CidIn(r));
    return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
}

std::optional<Reply> L2cap::Write(Request& r) {
    const auto* head = Input<L2capWriteHeader>(r);
    if (!head || head->length > r.in.size() - sizeof(L2capWriteHeader))
        return L2Status(l2cap_st::kBadArgument, r.outCapacity);
    L2capChannel* ch = HostChannel(r.controller, head->cid);
    if (!ch)
        return L2Status(l2cap_st::kUnknownCid, r.outCapacity);
    L2capChannel* peer = PeerOf(*ch);
    if (ch->state != L2capChannelState::Connected || !peer)
        return L2Status(l2cap_st::kWrongState, r.outCapacity);
    if (head->length > ch->sendMtu)
        return L2Status(l2cap_st::kTooLong, r.outCapacity);
    if (ch->congested)
        return L2Status(L2CAP_STATUS_CONGESTED, r.outCapacity);

    Bytes record = EventRecord(L2CAP_EVT_DATA_IND, peer->cid,
                               r.in.data() + sizeof(L2capWriteHeader), head->length);
    reinterpret_cast<L2capEventRecord*>(record.data())->dataLength = head->length;
    ch->stats.bytesSent += head->length;
    ++ch->stats.packetsSent;
    peer->stats.bytesReceived += head->length;
    ++peer->stats.packetsReceived;
    // Counted before delivery: a waiting read takes it back at once.
    peer->queuedBytes += head->length;
    ++peer->queuedEvents;
    Controller& other = *ch->peer;
    const uint16_t peerCid = peer->cid;
    Deliver(other, peer->psm, std::move(record));
    peer = ChannelOf(other, peerCid);
    if (peer && (peer->queuedBytes > kL2capCongestionBytes ||
                 peer->queuedEvents > kL2capCongestionEvents)) {
        ch->congested = true;
        Deliver(r.controller, ch->psm, FlagEvent(L2CAP_EVT_CONGESTION, ch->cid, 1));
    }
    return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
}

std::optional<Reply> L2cap::ReadEvent(Request& r, Completion& done) {
    if (r.in.size() < 2)
        return Fail(ERROR_INVALID_PARAMETER);
    if (r.outCapacity < L2CAP_EVENT_RECORD_SIZE)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    Controller& c = r.controller;
    const uint16_t psm = CidIn(r);
    L2capState& s = StateOf(c);
    if (!c.stackStarted)
        return Ok();  // as a stop ends a waiting read
    auto it = s.psms.find(psm);
    if (it == s.psms.end()) {
        L2capEventRecord none{};
        none.status = l2cap_st::kUnknownPsm;
        return Answer(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&none),
                                               L2CAP_EVENT_HEAD_SIZE),
                      r.outCapacity);
    }
    L2capPsm& reg = it->second;
    if (!reg.events.empty()) {
        Bytes record = std::move(reg.events.front());
        reg.events.pop_front();
        Taken(c, record);
        return Ok(std::move(record));
    }
    if (reg.read) {  // one read waits per PSM: the older one is told to ask again
        ParkedRead older = std::move(*reg.read);
        reg.read.reset();
        L2capEventRecord again{};
        again.status = L2CAP_STATUS_NO_EVENT;
        older.done(Answer(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&again),
                                                   L2CAP_EVENT_HEAD_SIZE),
                          older.outCapacity));
    }
    reg.read = ParkedRead{r.session.id, r.outCapacity, std::move(done)};
    return std::nullopt;
}

std::optional<Reply> L2cap::Stats(Request& r) {
    const auto* in = Input<L2capStatsRequest>(r);
    if (!in)
        return Fail(ERROR_INVALID_PARAMETER);
    std::optional<LinkStatsReply> out = ChannelStats(radio_, r.controller, in->cid, in->secondCid);
    if (!out)
        return Fail(ERROR_NOT_FOUND);
    return Answer(*out, r.outCapacity);
}

std::optional<LinkStatsReply> ChannelStats(const Radio& radio, Controller& c, uint16_t cid,
                                            uint16_t secondCid) {
    LinkStatsReply out{};
    bool found = false;
    for (uint16_t id : {cid, secondCid}) {
        L2capChannel* ch = ChannelOf(c, id);
        if (!ch || (id == secondCid && id == cid && found))
            continue;
        found = true;
        out.counter[0] += ch->stats.bytesSent;
        out.counter[1] += ch->stats.bytesReceived;
        out.counter[2] += ch->stats.packetsSent;
        out.counter[3] += ch->stats.packetsReceived;
        if (ch->state == L2capChannelState::Connected ||
            ch->state == L2capChannelState::Disconnecting)
            out.counter[4] = std::max(
                out.counter[4], static_cast<uint32_t>((radio.Now() - ch->connectedAt) / 1000));
    }
    if (!found)
        return std::nullopt;
    return out;
}

std::optional<std::pair<uint16_t, uint16_t>> OpenDriverChannel(Radio& radio, Controller& a,
                                                               Controller& b, uint16_t psm,
                                                               AclLink& link) {
    L2capState& sa = StateOf(a);
    L2capState& sb = StateOf(b);
    const uint16_t cidA = FreeCid(sa);
    const uint16_t cidB = FreeCid(sb);
    if (cidA == 0 || cidB == 0)
        return std::nullopt;
    auto open = [&radio, &link, psm](L2capState& s, uint16_t cid, Controller& peer,
                                     uint16_t peerCid, bool initiator) {
        L2capChannel& ch = s.channels[cid];
        ch.cid = cid;
        ch.psm = psm;
        ch.serial = ++s.serials;
        ch.initiator = initiator;
        ch.driverOwned = true;
        ch.state = L2capChannelState::Connected;
        ch.peerAddr = peer.addr;
        ch.peer = &peer;
        ch.peerCid = peerCid;
        ch.link = &link;
        ch.connectedAt = radio.Now();
        radio.AddUser(link);
    };
    open(sa, cidA, b, cidB, true);
    open(sb, cidB, a, cidA, false);
    return std::make_pair(cidA, cidB);
}

void CloseDriverChannel(Radio& radio, Controller& c, uint16_t cid) {
    L2capChannel* ch = ChannelOf(c, cid);
    if (!ch || !ch->driverOwned)
        return;
    if (L2capChannel* peer = PeerOf(*ch))
        FreeChannel(radio, *ch->peer, peer->cid);
    FreeChannel(radio, c, cid);
}

void L2cap::Register() {
    auto on = [this](uint32_t code, auto fn) {
        radio_.Register(code, [fn](Radio&, Request& r, Completion& done) { return fn(r, done); });
    };
    on(IOCTL_L2CA_REGISTER, [](Request& r, Completion&) -> std::optional<Reply> {
        const auto* in = Input<L2capRegisterRequest>(r);
        if (!in || !ValidPsm(in->psm))
            return L2Status(l2cap_st::kBadArgument, r.outCapacity);
        L2capState& s = StateOf(r.controller);
        const uint16_t psm = in->psm;
        auto [it, made] = s.psms.try_emplace(psm);
        if (!made && it->second.owner != r.session.id)
            return L2Status(l2cap_st::kPsmTaken, r.outCapacity);
        it->second.owner = r.session.id;
        it->second.sendDisconnectConfirm = in->sendDisconnectConfirm != 0;
        return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
    });
    on(IOCTL_L2CA_DEREGISTER, [this](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.size() < 2)
            return L2Status(l2cap_st::kBadArgument, r.outCapacity);
        const uint16_t psm = CidIn(r);
        if (!r.controller.l2cap || !r.controller.l2cap->psms.count(psm))
            return L2Status(l2cap_st::kUnknownPsm, r.outCapacity);
        Deregister(r.controller, psm);
        return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
    });
    on(IOCTL_L2CA_READ_EVENT, [this](Request& r, Completion& done) { return ReadEvent(r, done); });
    on(IOCTL_L2CA_CONNECT_REQ, [this](Request& r, Completion&) { return ConnectReq(r); });
    on(IOCTL_L2CA_CONNECT_RSP, [this](Request& r, Completion&) { return ConnectRsp(r); });
    on(IOCTL_L2CA_CONFIG_REQ, [this](Request& r, Completion&) { return Config(r, false); });
    on(IOCTL_L2CA_CONFIG_RSP, [this](Request& r, Completion&) { return Config(r, true); });
    on(IOCTL_L2CA_DISCONNECT_REQ, [this](Request& r, Completion&) { return DisconnectReq(r); });
    on(IOCTL_L2CA_DISCONNECT_RSP, [this](Request& r, Completion&) { return DisconnectRsp(r); });
    on(IOCTL_L2CA_DATA_WRITE, [this](Request& r, Completion&) { return Write(r); });
    on(IOCTL_L2CA_STATS, [this](Request& r, Completion&) { return Stats(r); });
    on(IOCTL_L2CA_SET_IDLE_TIMEOUT, [](Request& r, Completion&) -> std::optional<Reply> {
        const auto* in = Input<L2capIdleTimeoutRequest>(r);
        if (!in)
            return L2Status(l2cap_st::kBadArgument, r.outCapacity);
        return L2Status(
            HostChannel(r.controller, in->cid) ? L2CAP_STATUS_SUCCESS : l2cap_st::kUnknownCid,
            r.outCapacity);
    });
    on(IOCTL_L2CA_TRACE_LEVEL, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        StateOf(r.controller).traceLevel = r.in[0];
        return Answer(r.in[0], r.outCapacity);
    });
    on(IOCTL_L2CA_SET_DESIRED_ROLE, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.empty() || r.in[0] > 1)
            return Fail(ERROR_INVALID_PARAMETER);
        StateOf(r.controller).desiredRole = r.in[0];
        const uint8_t status = 0;
        return Answer(status, r.outCapacity);
    });
    on(IOCTL_L2CA_ALLOCATE_PSM, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.size() < 16)
            return Fail(ERROR_INVALID_PARAMETER);
        L2capState& s = StateOf(r.controller);
        std::array<uint8_t, 16> uuid;
        std::copy_n(r.in.begin(), 16, uuid.begin());
        if (auto it = s.dynamicPsms.find(uuid); it != s.dynamicPsms.end())
            return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity, it->second);
        auto used = [&s](uint16_t psm) {
            if (s.psms.count(psm))
                return true;
            for (const auto& [u, p] : s.dynamicPsms)
                if (p == psm)
                    return true;
            return false;
        };
        for (uint32_t psm = kFirstDynamicPsm; psm <= 0xFEFF; psm += 2) {
            if (!ValidPsm(static_cast<uint16_t>(psm)) || used(static_cast<uint16_t>(psm)))
                continue;
            s.dynamicPsms[uuid] = static_cast<uint16_t>(psm);
            return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity, static_cast<uint16_t>(psm));
        }
        return L2Status(L2CAP_CONN_NO_RESOURCES, r.outCapacity);
    });
    on(IOCTL_L2CA_ASSIGN_PSM, [](Request& r, Completion&) -> std::optional<Reply> {
        const auto* in = Input<L2capAssignPsmRequest>(r);
        if (!in || !ValidPsm(in->psm))
            return L2Status(l2cap_st::kBadArgument, r.outCapacity);
        std::array<uint8_t, 16> uuid;
        std::copy_n(in->uuid, 16, uuid.begin());
        StateOf(r.controller).dynamicPsms[uuid] = in->psm;
        return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity, in->psm);
    });
    on(IOCTL_L2CA_FREE_PSM, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.size() < 2)
            return Fail(ERROR_INVALID_PARAMETER);
        const uint16_t psm = CidIn(r);
        std::erase_if(StateOf(r.controller).dynamicPsms,
                      [psm](const auto& entry) { return entry.second == psm; });
        return L2Status(L2CAP_STATUS_SUCCESS, r.outCapacity);
    });

    radio_.onSessionClosing.push_back([this](Session& s) {
        Controller* c = s.controller;
        if (!c || !c->l2cap)
            return;
        std::vector<uint16_t> owned;
        for (auto& [psm, reg] : c->l2cap->psms) {
            if (reg.owner == s.id) {
                owned.push_back(psm);
            } else if (reg.read && reg.read->session == s.id) {
                ParkedRead read = std::move(*reg.read);
                reg.read.reset();
                read.done(Ok());
            }
        }
        for (uint16_t psm : owned)
            Deregister(*c, psm);
    });
    radio_.onStackStopping.push_back([this](Controller& c) {
        if (!c.l2cap)
            return;
        std::vector<uint16_t> psms;
        for (auto& [psm, reg] : c.l2cap->psms)
            psms.push_back(psm);
        for (uint16_t psm : psms)
            Deregister(c, psm);
        c.l2cap->dynamicPsms.clear();
    });
    radio_.onLinkDropping.push_back([this](AclLink& link) {
        for (Controller* side : {link.a, link.b}) {
            if (!side->l2cap)
                continue;
            std::vector<uint16_t> cids;
            for (auto& [cid, ch] : side->l2cap->channels)
                if (ch.link == &link)
                    cids.push_back(cid);
            for (uint16_t cid : cids) {
                L2capChannel* ch = ChannelOf(*side, cid);
                if (!ch)
                    continue;  // its peer's end went with the other side
                ch->link = nullptr;
                if (L2capChannel* peer = PeerOf(*ch))
                    peer->link = nullptr;
                Close(*side, cid, true);
            }
        }
    });
}

void RegisterL2cap(Radio& radio) {
    auto module = std::make_shared<L2cap>(radio);
    module->Register();
    radio.modules.push_back(std::move(module));
}

}  // namespace zorian
