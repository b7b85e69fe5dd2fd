// The radio's RFCOMM: server channels, ports (listening servers and paging
// clients), data both ways through bounded queues, modem signals, close and
// link loss, and the blocking port-result read that brings each port's
// connection results and events to its host.
#include "drivers/radio/rfcomm.h"

#include "drivers/interface/driver_records.h"
#include "drivers/interface/port_records.h"
#include "drivers/radio/codes.h"
#include "drivers/radio/profile_links.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zorian {
namespace {

constexpr uint16_t kRfcommPsm = 3;
constexpr uint32_t kRfcommProtocol = 3;
constexpr uint16_t kDefaultMtu = 127;
constexpr uint16_t kMaxMtu = 1011;

RfcommState& StateOf(Controller& c) {
    if (!c.rfcomm)
        c.rfcomm = std::make_shared<RfcommState>();
    return *c.rfcomm;
}

Port* PortOf(Controller& c, uint16_t handle) {
    if (handle < 1 || handle > PORT_MAX_HANDLES || !c.rfcomm)
        return nullptr;
    return c.rfcomm->ports[handle - 1].get();
}

Port* PortOf(const Request& r) {
    if (r.in.size() < 2)
        return nullptr;
    return PortOf(r.controller, static_cast<uint16_t>(r.in[0] | (r.in[1] << 8)));
}

// Runs `handler` on the request's record and the port named by the handle it
// starts with. A record too short is a bad parameter; a handle that names no
// port, a bad handle.
template <class Record, class Handler>
std::optional<Reply> WithPort(Request& r, Handler handler) {
    const auto* in = Input<Record>(r);
    Port* p = in ? PortOf(r) : nullptr;
    if (!p)
        return Fail(in ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return handler(*in, *p);
}

// The generation a host names a port by: the low half of its serial, which tells it from every
// port the controller opened before or after it (within 2^32 opens).
uint32_t GenerationOf(const Port& p) {
    return static_cast<uint32_t>(p.serial);
}

Bytes ResultRecord(uint32_t code, uint16_t handle, bool management) {
    PortResultReply rec{};
    rec.code = code;
    rec.handle = handle;
    rec.management = management ? 1 : 0;
    return ToBytes(rec);
}

}  // namespace

// Takes up to `max` received bytes off the port's queue, as a read does.
Bytes Rfcomm::TakeReceived(Port& p, size_t max, Bytes out) {
    const size_t before = out.size();
    p.rx.takeInto(out, max);
    ++p.stats.reads;
    if (out.size() > before)
        Drained(p);
    return out;
}

// The writer held back by p's full queue (a host's write, or the peer's terminal that is no
// longer read) may go on once the queue has drained to half.
void Rfcomm::Drained(Port& p) {
    if (p.rx.size() > kQueueLimit / 2 || !p.peer)
        return;
    Port* writer = PortOf(*p.peer, p.peerHandle);
    if (!writer)
        return;
    if (writer->txBlocked) {
        writer->txBlocked = false;
        Deliver(*writer, PORT_EV_TXEMPTY, false);
    }
    WatchTerminal(*writer);
}

// Received bytes of a port bound to a virtual COM port go to its terminal, as much as it takes
// now; the rest waits on the port's queue (which holds the peer back when full) until the
// terminal has room again.
void Rfcomm::ToTerminal(Port& p) {
    // The queue is one piece: one write offers all of it, and a write that took less found the
    // terminal full (a second would only fail).
    if (p.terminal && !p.rx.empty()) {
        const size_t n = p.terminal->Write(p.rx.front());
        p.rx.drop(n);
        if (n > 0)
            Drained(p);
    }
    WatchTerminal(p);
}

// What the terminal program wrote goes to the peer, as much as the peer's queue has room for in
// one transfer; the rest stays in the terminal, whose program's writes block once it is full.
void Rfcomm::FromTerminal(Port& p) {
    Port* peer =
        p.state == PortState::Connected && p.peer ? PortOf(*p.peer, p.peerHandle) : nullptr;
    if (!peer || !p.terminal)
        return;
    uint8_t buffer[kQueueLimit];
    const size_t room = kQueueLimit - std::min(kQueueLimit, peer->rx.size());
    size_t got = 0;
    // A pty gives at most a few kilobytes a read: read until it has nothing more or the peer
    // no room, then hand it all over at once.
    while (got < room) {
        const size_t n = p.terminal->Read(std::span<uint8_t>(buffer + got, room - got));
        if (n == 0)
            break;
        got += n;
    }
    if (got > 0) {
        ++p.stats.writes;
        Transfer(p, std::span<const uint8_t>(buffer, got));
    }
}

// Watches p's terminal for what the port can do now: write received bytes that wait, and read
// while the port is connected and its peer has room.
void Rfcomm::WatchTerminal(Port& p) {
    if (!p.terminal)
        return;
    uint32_t events = 0;
    if (!p.terminal->broken()) {
        if (!p.rx.empty())
            events |= EPOLLOUT;
        const Port* peer =
            p.state == PortState::Connected && p.peer ? PortOf(*p.peer, p.peerHandle) : nullptr;
        if (peer && peer->rx.size() < kQueueLimit)
            events |= EPOLLIN;
    }
    Controller& c = *p.controller;
    const uint16_t handle = p.handle;
    const uint64_t serial = p.serial;
    radio_.Watch(p.terminal->fd(), events, [this, &c, handle, serial](uint32_t ready) {
        Port* q = PortOf(c, handle);
        if (!q || q->serial != serial || !q->terminal)
            return;
        if (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP))
            ToTerminal(*q);
        if (ready & (EPOLLIN | EPOLLERR | EPOLLHUP))
            FromTerminal(*q);
        WatchTerminal(*q);
    });
}

void Rfcomm::DropTerminal(Port& p) {
    if (!p.terminal)
        return;
    radio_.Unwatch(p.terminal->fd());
    p.terminal.reset();
}

// Sets or clears modem signals of p; a connected peer hears DTR as DSR and RTS as CTS.
void Rfcomm::SetSignals(Port& p, uint8_t bits, bool set) {
    p.signals = set ? (p.signals | bits) : (p.signals & ~bits);
    if (p.state != PortState::Connected || !p.peer)
        return;
    Port* peer = PortOf(*p.peer, p.peerHandle);
    if (!peer)
        return;
    peer->peerSignals = p.signals;
    uint32_t code = 0;
    if (bits & kSignalDtr)
        code |= PORT_EV_DSR | (set ? PORT_EV_DSRS : 0);
    if (bits & kSignalRts)
        code |= PORT_EV_CTS | (set ? PORT_EV_CTSS : 0);
    if (code)
        Deliver(*peer, code, false);
}

// The answer to a port-result read. A reader that offers room beyond the record
// gets the received bytes behind a data event: the host then needs no read of
// its own for them.
Bytes Rfcomm::ResultFor(Port& p, uint32_t code, bool management, uint32_t outCapacity) {
    Bytes out = ResultRecord(code, p.handle, management);
    if (management || !(code & PORT_EV_RXCHAR) || outCapacity <= out.size() || p.rx.empty())
        return out;
    out = TakeReceived(p, outCapacity - out.size(), std::move(out));
    p.lent = true;
    return out;
}

void Rfcomm::Deliver(Port& p, uint32_t code, bool management) {
    if (!management) {
        code &= p.mask;
        if (code == 0)
            return;
    }
    // Events held back go with this one, or just before it when it is a management result.
    if (const uint32_t held = TakeMerging(p)) {
        if (management)
            Deliver(p, held, false);
        else
            code |= held & p.mask;
    }
    if (management && code != PORT_MGMT_UP && p.endUnheard)
        p.endGiven = p.read.has_value();
    if (p.read) {
        ParkedRead read = std::move(*p.read);
        p.read.reset();
        read.done(Answer(ResultFor(p, code, management, read.outCapacity), read.outCapacity));
        return;
    }
    // Ordinary events wait merged: the host reads the bits, not how often they
    // came.
    if (!management && !p.results.empty() && !p.results.back().management) {
        p.results.back().code |= code;
        return;
    }
    p.results.push_back({code, management});
}

uint32_t Rfcomm::TakeMerging(Port& p) {
    if (p.mergeTimer)
        radio_.Cancel(p.mergeTimer);
    p.mergeTimer = 0;
    return std::exchange(p.merging, 0);
}

// "Transmit empty" after a write that all went out. A writer that also hears received data
// most often waits for the peer's answer next: the event is held back a little to go with that
// answer, which saves the writer's reader a wake-up and a request per packet.
void Rfcomm::DeliverTxEmpty(Controller& c, Port& p) {
    const uint64_t delay = radio_.Options().txEmptyMergeMs;
    if (delay == 0 || !(p.mask & PORT_EV_RXCHAR) || !(p.mask & PORT_EV_TXEMPTY)) {
        Deliver(p, PORT_EV_TXEMPTY, false);
        return;
    }
    p.merging |= PORT_EV_TXEMPTY;
    if (p.mergeTimer)
        return;
    const uint16_t handle = p.handle;
    const uint64_t serial = p.serial;
    p.mergeTimer = radio_.After(delay, [this, &c, handle, serial] {
        Port* q = PortOf(c, handle);
        if (!q || q->serial != serial)
            return;
        q->mergeTimer = 0;
        if (const uint32_t held = std::exchange(q->merging, 0))
            Deliver(*q, held, false);
    });
}

void Rfcomm::EndRead(Port& p) {
    if (p.read) {
        ParkedRead read = std::move(*p.read);
        p.read.reset();
        read.done(Ok());
    }
}

// One side of a connection ends: a server port goes back to listening, a client
// port stays ended until its host closes it.
void Rfcomm::EndSide(Port& x, uint32_t code) {
    const bool wasUp = x.state == PortState::Connected;
    x.peer = nullptr;
    x.peerHandle = 0;
    x.link = nullptr;
    // What the peer sent before the end stays readable until the port's next
    // connection.
    x.held.clear();
    x.txBlocked = false;
    x.state = x.server ? PortState::Listening : PortState::Ended;
    if (x.server) {
        x.listening = ++listenOrder_;
        x.endUnheard = x.hasReader;
        x.endGiven = false;
    }
    WatchTerminal(x);  // no more reading of its terminal; received bytes still go to it
    Deliver(x, code, true);
    if (wasUp)
        Deliver(x, PORT_EV_CONNECT_ERR, false);
}

// Ends p's connection with `code` for p and `peerCode` for its peer port.
void Rfcomm::Disconnect(Port& p, uint32_t code, uint32_t peerCode, bool releaseLink) {
    Port* peer = p.peer ? PortOf(*p.peer, p.peerHandle) : nullptr;
    AclLink* link = p.link;
    EndSide(p, code);
    if (peer && peer->peer)
        EndSide(*peer, peerCode);
    if (link && releaseLink)
        radio_.RemoveUser(*link);
}

// Closes p for good; a connected peer hears `peerCode`.
void Rfcomm::Free(Controller& c, Port& p, uint32_t peerCode) {
    if (p.state == PortState::Connected) {
        Port* peer = p.peer ? PortOf(*p.peer, p.peerHandle) : nullptr;
        AclLink* link = p.link;
        if (peer && peer->peer)
            EndSide(*peer, peerCode);
        if (link)
            radio_.RemoveUser(*link);
    }
    if (p.pageTimer)
        radio_.Cancel(p.pageTimer);
    TakeMerging(p);
    EndRead(p);
    DropTerminal(p);
    const bool awaited = p.endUnheard;
    const uint16_t h = p.handle;
    c.rfcomm->ports[h - 1].reset();
    // A page that waited for this port goes to another listener, or fails.
    if (awaited)
        RetryWaitingPages(c);
}

void Rfcomm::Connected(Controller& client, uint16_t clientHandle, Controller& server,
                       uint16_t serverHandle, AclLink& link) {
    Port* cp = PortOf(client, clientHandle);
    Port* sp = PortOf(server, serverHandle);
    cp->state = sp->state = PortState::Connected;
    cp->peer = &server;
    cp->peerHandle = serverHandle;
    sp->peer = &client;
    sp->peerHandle = clientHandle;
    cp->link = sp->link = &link;
    cp->rx.clear();
    sp->rx.clear();
    const uint16_t mtu = std::min(cp->mtu ? cp->mtu : kDefaultMtu, sp->mtu ? sp->mtu : kDefaultMtu);
    cp->negotiatedMtu = sp->negotiatedMtu = std::min(mtu, kMaxMtu);
    radio_.AddUser(link);
    Deliver(*sp, PORT_MGMT_UP, true);
    Deliver(*cp, PORT_MGMT_UP, true);
    // A port bound to a virtual COM port raises DTR and RTS, as a serial port does for the
    // program that opened it, and starts reading its terminal.
    for (Port* side : {sp, cp})
        if (side->terminal) {
            SetSignals(*side, kSignalDtr | kSignalRts, true);
            WatchTerminal(*side);
        }
    // What the client wrote before the link was up goes now.
    Bytes held = std::move(cp->held);
    cp->held.clear();
    if (!held.empty()) {
        Transfer(*cp, held);
        if (cp->held.empty())
            Deliver(*cp, PORT_EV_TXEMPTY, false);
    }
}

// Moves data from p to its peer's receive queue; what does not fit stays held
// at p.
size_t Rfcomm::Transfer(Port& p, std::span<const uint8_t> data) {
    Port* peer = p.peer ? PortOf(*p.peer, p.peerHandle) : nullptr;
    if (!peer)
        return 0;
    const size_t room = kQueueLimit - std::min(kQueueLimit, peer->rx.size());
    const size_t n = std::min(room, data.size());
    if (n == 0)
        return 0;
    peer->rx.append(data.first(n));
    peer->stats.bytesReceived += n;
    p.stats.bytesSent += n;
    if (peer->terminal)
        ToTerminal(*peer);
    else
        Deliver(*peer, PORT_EV_RXCHAR, false);
    return n;
}

void Rfcomm::PageFailed(Controller& c, uint16_t handle) {
    Port* p = PortOf(c, handle);
    if (!p || p->state != PortState::Connecting)
        return;
    p->state = PortState::Ended;
    p->held.clear();
    Deliver(*p, PORT_MGMT_START_FAILED, true);
}

void Rfcomm::StartClient(Controller& c, uint16_t handle) {
    Port* p = PortOf(c, handle);
    Controller* target = radio_.Find(p->peerFilter);
    if (!target || target == &c) {
        p->pageTimer = radio_.After(radio_.Options().pageTimeoutMs, [this, &c, handle] {
            if (Port* q = PortOf(c, handle))
                q->pageTimer = 0;
            PageFailed(c, handle);
        });
        return;
    }
    const uint64_t serial = p->serial;
    radio_.Connect(c, *target, [this, &c, target, handle, serial](uint8_t status, AclLink* link) {
        Port* q = PortOf(c, handle);
        if (!q || q->serial != serial || q->state != PortState::Connecting)
            return;
        if (status != hci::kSuccess || !link) {
            PageFailed(c, handle);
            return;
        }
        const uint8_t scn = q->scn;
        // Keeps the link while security runs.
        radio_.AddUser(*link);
        radio_.SecureChannel(c, *target, ServiceKey{kRfcommPsm, kRfcommProtocol, scn},
                             [this, &c, target, handle, serial, scn](uint8_t secStatus) {
                                 AclLink* l = radio_.FindLink(c, *target);
                                 Port* q2 = PortOf(c, handle);
                                 const bool ours = q2 && q2->serial == serial &&
                                                   q2->state == PortState::Connecting;
                                 if (ours && secStatus == hci::kSuccess && l) {
                                     if (Port* sp = FindListener(*target, scn, c.addr))
                                         Connected(c, handle, *target, sp->handle, *l);
                                     else if (ListenerAwaitsItsOwner(*target, scn, c.addr))
                                         WaitForListener(c, handle, *target);
                                     else
                                         PageFailed(c, handle);
                                 } else if (ours) {
                                     PageFailed(c, handle);
                                 }
                                 if (l)
                                     radio_.RemoveUser(*l);
                             });
    });
}

Port* Rfcomm::FindListener(Controller& server, uint8_t scn, const BdAddr& from) {
    if (!server.rfcomm || !server.Up())
        return nullptr;
    // The listener that has waited longest takes the connection: a port whose
    // connection has just ended comes last, so that its host can still read what
    // that connection left.
    Port* found = nullptr;
    for (auto& p : server.rfcomm->ports)
        if (p && p->server && p->scn == scn && p->state == PortState::Listening &&
            !p->endUnheard && (p->peerFilter.IsAny() || p->peerFilter == from) &&
            (!found || p->listening < found->listening))
            found = p.get();
    return found;
}

bool Rfcomm::ListenerAwaitsItsOwner(Controller& server, uint8_t scn, const BdAddr& from) {
    if (!server.rfcomm || !server.Up())
        return false;
    for (auto& p : server.rfcomm->ports)
        if (p && p->server && p->scn == scn && p->state == PortState::Listening &&
            p->endUnheard && (p->peerFilter.IsAny() || p->peerFilter == from))
            return true;
    return false;
}

void Rfcomm::WaitForListener(Controller& client, uint16_t handle, Controller& server) {
    const Port* p = PortOf(client, handle);
    if (!p)
        return;
    const WaitingPage page{client.addr, server.addr, handle, p->serial};
    waitingPages_.push_back(page);
    // An owner that never comes back does not hold the page beyond its time-out.
    radio_.After(radio_.Options().pageTimeoutMs, [this, page] {
        auto it = std::find_if(waitingPages_.begin(), waitingPages_.end(), [&](const auto& w) {
            return w.client == page.client && w.handle == page.handle && w.serial == page.serial;
        });
        if (it == waitingPages_.end())
            return;
        waitingPages_.erase(it);
        if (Controller* c = radio_.Find(page.client))
            if (Port* q = PortOf(*c, page.handle); q && q->serial == page.serial)
                PageFailed(*c, page.handle);
    });
}

void Rfcomm::RetryWaitingPages(Controller& server) {
    std::vector<WaitingPage> pages = std::move(waitingPages_);
    waitingPages_.clear();
    for (const WaitingPage& w : pages) {
        if (w.server != server.addr) {
            waitingPages_.push_back(w);
            continue;
        }
        Controller* c = radio_.Find(w.client);
        Port* q = c ? PortOf(*c, w.handle) : nullptr;
        if (!q || q->serial != w.serial || q->state != PortState::Connecting)
            continue;  // closed or ended meanwhile
        AclLink* link = radio_.FindLink(*c, server);
        if (Port* sp = link ? FindListener(server, q->scn, c->addr) : nullptr)
            Connected(*c, w.handle, server, sp->handle, *link);
        else if (link && ListenerAwaitsItsOwner(server, q->scn, c->addr))
            waitingPages_.push_back(w);
        else
            PageFailed(*c, w.handle);
    }
}

std::optional<Reply> Rfcomm::Open(Request& r) {
    const auto* in = Input<PortOpenRequest>(r);
    if (!in)
        return Fail(ERROR_INVALID_PARAMETER);
    PortOpenReply out{};
    auto answer = [&] {
        const size_t size = r.outCapacity < sizeof out ? PORT_OPEN_REPLY_SHORT : sizeof out;
        return Answer(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&out), size),
                      r.outCapacity);
    };
    auto refuse = [&](uint16_t result) {
        out.result = result;
        return answer();
    };
    const BdAddr peer = BdAddr::From(in->peer);
    if (!r.controller.Up())
        return refuse(kOpenNotUp);
    if (in->scn < 1 || in->scn > kMaxScn || (!in->isServer && peer.IsAny()))
        return refuse(kOpenBadArgument);
    RfcommState& s = StateOf(r.controller);
    uint16_t handle = 0;
    for (uint16_t h = 1; h <= PORT_MAX_HANDLES && !handle; ++h)
        if (!s.ports[h - 1])
            handle = h;
    if (!handle)
        return refuse(kOpenNoPort);
    auto p = std::make_unique<Port>();
    p->handle = handle;
    p->controller = &r.controller;
    p->owner = r.session.id;
    p->server = in->isServer != 0;
    p->scn = in->scn;
    p->mtu = in->mtu;
    p->peerFilter = peer;
    p->serial = ++s.serials;
    p->listening = ++listenOrder_;
    p->state = p->server ? PortState::Listening : PortState::Connecting;
    s.ports[handle - 1] = std::move(p);
    if (in->isServer == 0)
        StartClient(r.controller, handle);
    else
        RetryWaitingPages(r.controller);  // a page waiting for a listener takes this one
    out.handle = handle;
    out.generation = GenerationOf(*s.ports[handle - 1]);
    return answer();
}

std::optional<Reply> Rfcomm::Write(Request& r) {
    if (r.in.size() < sizeof(PortWriteHeader))
        return Fail(ERROR_INVALID_PARAMETER);
    Port* p = PortOf(r);
    if (!p)
        return Fail(ERROR_INVALID_HANDLE);
    PortWriteHeader head;
    std::memcpy(&head, r.in.data(), sizeof head);
    const uint32_t n = head.length;
    if (n > r.in.size() - sizeof head)
        return Fail(ERROR_INVALID_PARAMETER);
    auto data = r.in.subspan(sizeof head, n);
    size_t taken = 0;
    switch (p->state) {
        case PortState::Connecting: {
            // The link is not up yet: hold what fits until it is.
            const size_t room = kQueueLimit - std::min(kQueueLimit, p->held.size());
            taken = std::min<size_t>(room, n);
            p->held.insert(p->held.end(), data.begin(), data.begin() + taken);
            break;
        }
        case PortState::Connected: {
            taken = Transfer(*p, data);
            // The peer's reader may have taken what arrived at once: a write that did
            // not all fit waits only while the queue it writes to is more than half
            // full.
            const Port* peer = p->peer ? PortOf(*p->peer, p->peerHandle) : nullptr;
            if (taken < n && (!peer || peer->rx.size() > kQueueLimit / 2))
                p->txBlocked = true;
            else if (n > 0)
                DeliverTxEmpty(r.controller, *p);
            break;
        }
        default:
            return Fail(ERROR_DEVICE_NOT_CONNECTED);
    }
    ++p->stats.writes;
    PortWriteReply out{};
    out.written = static_cast<uint16_t>(taken);
    return Answer(out, r.outCapacity);
}

std::optional<Reply> Rfcomm::Read(Request& r) {
    Port* p = PortOf(r);
    if (!p)
        return Fail(ERROR_INVALID_HANDLE);
    // A port bound to a virtual COM port gives its bytes to the terminal, not to a read.
    if (p->lent || p->terminal) {
        ++p->stats.reads;
        return Ok();
    }
    return Ok(TakeReceived(*p, r.outCapacity));
}

std::optional<Reply> Rfcomm::Result(Request& r, Completion& done) {
    Port* p = PortOf(r);
    if (!p)
        return Ok();  // no such port: the reader ends
    // A reader of a port the handle held before this one (left behind by a host whose close or
    // connection went) must neither take this port's results nor displace its reader.
    if (r.in.size() >= sizeof(PortResultRequest)) {
        PortResultRequest in;
        std::memcpy(&in, r.in.data(), sizeof in);
        if (in.generation != 0 && in.generation != GenerationOf(*p))
            return Ok();
    }
    p->lent = false;  // the reader is back: it holds what it was given
    p->hasReader = true;
    if (p->endUnheard && p->endGiven) {
        // The reader heard its connection's end: the port takes the next peer.
        p->endUnheard = p->endGiven = false;
        RetryWaitingPages(r.controller);
    }
    if (!p->results.empty()) {
        auto [code, management] = p->results.front();
        p->results.pop_front();
        if (management && code != PORT_MGMT_UP && p->endUnheard)
            p->endGiven = true;
        return Answer(ResultFor(*p, code, management, r.outCapacity), r.outCapacity);
    }
    EndRead(*p);  // one reader per port: an older read gives way
    p->read = ParkedRead{r.session.id, r.outCapacity, std::move(done)};
    return std::nullopt;
}

std::optional<Reply> Rfcomm::Control(Request& r) {
    if (const auto* in = Input<PortByteRequest>(r);
        in && in->handle >= PORT_FIRST_LAN_HANDLE && in->handle <= PORT_LAST_LAN_HANDLE)
        return ProfileLinksOf(radio_).ControlLanLink(r.controller, in->handle, in->value)
                   ? Ok()
                   : Fail(ERROR_INVALID_HANDLE);
    return WithPort<PortByteRequest>(
        r, [&](const PortByteRequest& in, Port& p) -> std::optional<Reply> {
            uint8_t bit = 0;
            switch (in.value) {
                case PORT_SET_DTRDSR:
                case PORT_CLR_DTRDSR:
                    bit = kSignalDtr;
                    break;
                case PORT_SET_CTSRTS:
                case PORT_CLR_CTSRTS:
                    bit = kSignalRts;
                    break;
                case PORT_SET_RI:
                case PORT_CLR_RI:
                    bit = kSignalRi;
                    break;
                case PORT_SET_DCD:
                case PORT_CLR_DCD:
                    bit = kSignalDcd;
                    break;
                default:
                    return Fail(ERROR_INVALID_PARAMETER);
            }
            SetSignals(p, bit, (in.value & 1) != 0);
            return Ok();
        });
}

// Binds the port to virtual COM port n of its host (0 unbinds): from then on the port's bytes
// move between the peer and the port's terminal. Without a terminal for n (no installer, no such
// port) the number is only kept, and the port's bytes go to its host as before.
std::optional<Reply> Rfcomm::AssignCom(Request& r) {
    return WithPort<PortByteRequest>(
        r, [&](const PortByteRequest& in, Port& p) -> std::optional<Reply> {
            DropTerminal(p);
            p.comPort = in.value;
            if (in.value == 0 || !radio_.openComPort)
                return Ok();
            // One port at a time moves a COM port's bytes: two reading one terminal would split
            // its stream. The port bound last takes it over.
            for (auto& other : r.controller.rfcomm->ports)
                if (other && other.get() != &p && other->terminal && other->comPort == in.value)
                    DropTerminal(*other);
            std::string why;
            p.terminal = ComTerminal::Adopt(radio_.openComPort(r.session, in.value), why);
            if (!p.terminal) {
                std::fprintf(stderr, "zorian: COM%u of %s carries no bytes: %s\n", in.value,
                             r.controller.addr.ToText().c_str(), why.c_str());
                return Ok();
            }
            if (p.state == PortState::Connected)
                SetSignals(p, kSignalDtr | kSignalRts, true);
            ToTerminal(p);  // what arrived before goes first
            return Ok();
        });
}

void Rfcomm::Register() {
    auto on = [this](uint32_t code, auto fn) {
        radio_.Register(code, [fn](Radio&, Request& r, Completion& done) { return fn(r, done); });
    };
    on(IOCTL_PORT_OPEN, [this](Request& r, Completion&) { return Open(r); });
    on(IOCTL_PORT_WRITE, [this](Request& r, Completion&) { return Write(r); });
    on(IOCTL_PORT_READ, [this](Request& r, Completion&) { return Read(r); });
    on(Zorian_IOCTL_PORT_RESULT, [this](Request& r, Completion& done) { return Result(r, done); });
    on(IOCTL_PORT_CONTROL, [this](Request& r, Completion&) { return Control(r); });
    on(IOCTL_PORT_CLOSE, [this](Request& r, Completion&) -> std::optional<Reply> {
        Port* p = PortOf(r);
        if (!p)
            return Fail(ERROR_INVALID_HANDLE);
        Free(r.controller, *p, PORT_MGMT_CLOSED);
        return Ok();
    });
    on(IOCTL_PORT_EVENT_MASK, [this](Request& r, Completion&) {
        return WithPort<PortMaskRequest>(
            r, [this](const PortMaskRequest& in, Port& p) -> std::optional<Reply> {
                const uint32_t added = in.mask & ~p.mask;
                p.mask = in.mask;
                // A peer may have connected and sent before the user watched the port (a
                // server opens its port, then sets the mask): the data event that went
                // unheard then is given now, or those bytes would wait unannounced.
                if ((added & PORT_EV_RXCHAR) && !p.rx.empty() && !p.lent && !p.terminal)
                    Deliver(p, PORT_EV_RXCHAR, false);
                return Ok();
            });
    });
    on(IOCTL_PORT_CHECK_CONNECTION, [](Request& r, Completion&) -> std::optional<Reply> {
        Port* p = PortOf(r);
        if (!p)
            return Fail(ERROR_INVALID_HANDLE);
        if (p->state != PortState::Connected || !p->peer)
            return Fail(ERROR_DEVICE_NOT_CONNECTED);
        PortCheckReply out{};
        p->peer->addr.To(out.peer);
        out.mtu = p->negotiatedMtu;
        return Answer(out, r.outCapacity);
    });
    on(IOCTL_PORT_SETSTATE, [](Request& r, Completion&) {
        return WithPort<PortStateRequest>(
            r, [](const PortStateRequest& in, Port& p) -> std::optional<Reply> {
                std::memcpy(p.portState.data(), in.state, PORT_STATE_LEN);
                return Ok();
            });
    });
    on(IOCTL_PORT_GETSTATE, [](Request& r, Completion&) -> std::optional<Reply> {
        Port* p = PortOf(r);
        if (!p)
            return Fail(ERROR_INVALID_HANDLE);
        return Answer(std::span<const uint8_t>(p->portState), r.outCapacity);
    });
    on(IOCTL_PORT_GET_MODEMSTATUS, [](Request& r, Completion&) -> std::optional<Reply> {
        Port* p = PortOf(r);
        if (!p)
            return Fail(ERROR_INVALID_HANDLE);
        const uint8_t status = p->peerSignals;
        return Answer(std::span<const uint8_t>(&status, 1), r.outCapacity);
    });
    on(IOCTL_PORT_CLEAR_ERROR, [](Request& r, Completion&) -> std::optional<Reply> {
        Port* p = PortOf(r);
        if (!p)
            return Fail(ERROR_INVALID_HANDLE);
        PortClearErrorReply out{};
        out.errors = p->errors;
        p->errors = 0;
        Le32 rxCount;
        rxCount.set(static_cast<uint32_t>(p->rx.size()));
        std::memcpy(out.status, rxCount.b, 4);
        return Answer(out, r.outCapacity);
    });
    on(IOCTL_PORT_SEND_ERROR, [](Request& r, Completion&) {
        return WithPort<PortByteRequest>(
            r, [](const PortByteRequest& in, Port& p) -> std::optional<Reply> {
                if (p.peer)
                    if (Port* peer = PortOf(*p.peer, p.peerHandle))
                        peer->errors |= in.value;
                return Ok();
            });
    });
    on(IOCTL_PORT_GET_QUEUESTATUS, [](Request& r, Completion&) -> std::optional<Reply> {
        Port* p = PortOf(r);
        if (!p)
            return Fail(ERROR_INVALID_HANDLE);
        Le32 q[2];
        q[0].set(static_cast<uint32_t>(p->rx.size()));
        q[1].set(static_cast<uint32_t>(p->held.size()));
        return Answer(std::span<const uint8_t>(q[0].b, 8), r.outCapacity);
    });
    on(IOCTL_PORT_PURGE, [](Request& r, Completion&) {
        return WithPort<PortByteRequest>(
            r, [](const PortByteRequest& in, Port& p) -> std::optional<Reply> {
                if (in.value & PORT_PURGE_TXCLEAR)
                    p.held.clear();
                if (in.value & PORT_PURGE_RXCLEAR)
                    p.rx.clear();
                return Ok();
            });
    });
    on(IOCTL_PORT_FLOW_CONTROL, [](Request& r, Completion&) {
        return WithPort<PortByteRequest>(
            r, [](const PortByteRequest& in, Port& p) -> std::optional<Reply> {
                p.flowControl = in.value != 0;
                return Ok();
            });
    });
    on(IOCTL_PORT_ASSIGN_COM, [this](Request& r, Completion&) { return AssignCom(r); });
    on(IOCTL_PORT_STATS, [](Request& r, Completion&) -> std::optional<Reply> {
        Port* p = PortOf(r);
        if (!p)
            return Fail(ERROR_INVALID_HANDLE);
        LinkStatsReply out{};
        out.counter[0] = static_cast<uint32_t>(p->stats.bytesSent);
        out.counter[1] = static_cast<uint32_t>(p->stats.bytesReceived);
        out.counter[2] = static_cast<uint32_t>(p->stats.writes);
        out.counter[3] = static_cast<uint32_t>(p->stats.reads);
        out.counter[4] = p->negotiatedMtu;
        return Answer(out, r.outCapacity);
    });
    on(IOCTL_PORT_TRACE_LEVEL, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        StateOf(r.controller).traceLevel = r.in[0];
        return Answer(std::span<const uint8_t>(r.in.data(), 1), r.outCapacity);
    });
    on(IOCTL_PORT_ALLOCATE_SCN, [](Request& r, Completion&) -> std::optional<Reply> {
        const auto* in = Input<ScnAllocateRequest>(r);
        if (!in)
            return Fail(ERROR_INVALID_PARAMETER);
        RfcommState& s = StateOf(r.controller);
        uint8_t scn = 0;
        for (uint8_t c = 1; c <= kMaxScn && !scn; ++c)
            if (!s.channels.count(c))
                scn = c;
        if (scn) {
            ScnRecord rec;
            std::memcpy(rec.uuid.data(), in->uuid, 16);
            rec.name = GetText(reinterpret_cast<const uint8_t*>(in->name), sizeof in->name);
            s.channels[scn] = std::move(rec);
        }
        return Answer(std::span<const uint8_t>(&scn, 1), r.outCapacity);
    });
    on(IOCTL_PORT_FREE_SCN, [](Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        StateOf(r.controller).channels.erase(r.in[0]);
        return Ok();
    });

    radio_.onSessionClosing.push_back([this](Session& s) {
        Controller* c = s.controller;
        if (!c || !c->rfcomm)
            return;
        for (auto& slot : c->rfcomm->ports) {
            if (!slot)
                continue;
            if (slot->owner == s.id)
                Free(*c, *slot, PORT_MGMT_LINK_LOST);
            else if (slot->read && slot->read->session == s.id)
                EndRead(*slot);
        }
    });
    radio_.onStackStopping.push_back([this](Controller& c) {
        if (!c.rfcomm)
            return;
        for (auto& slot : c.rfcomm->ports)
            if (slot)
                Free(c, *slot, PORT_MGMT_LINK_LOST);
        c.rfcomm->channels.clear();
    });
    radio_.onLinkDropping.push_back([this](AclLink& link) {
        for (Controller* side : {link.a, link.b}) {
            if (!side->rfcomm)
                continue;
            for (auto& slot : side->rfcomm->ports)
                if (slot && slot->link == &link && slot->state == PortState::Connected)
                    Disconnect(*slot, PORT_MGMT_LINK_LOST, PORT_MGMT_LINK_LOST, false);
        }
    });
}

void RegisterRfcomm(Radio& radio) {
    auto module = std::make_shared<Rfcomm>(radio);
    module->Register();
    radio.modules.push_back(std::move(module));
}

}  // namespace zorian
