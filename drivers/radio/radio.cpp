#include "drivers/radio/radio.h"

#include "drivers/radio/codes.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstring>

namespace zorian {
namespace {

bool IsStackCode(uint32_t code) {
    return (code >> 16) == 0x2A;
}
bool IsTransportCode(uint32_t code) {
    return (code >> 16) == 0x22;
}

// A stable address for a controller known only by name: locally administered, from the name.
BdAddr AddressForName(const std::string& name) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : name)
        h = (h ^ ch) * 1099511628211ull;
    BdAddr a;
    a.b[0] = 0x02;
    for (int i = 1; i < 6; ++i)
        a.b[i] = static_cast<uint8_t>(h >> (8 * i));
    return a;
}

}  // namespace

Reply Answer(Bytes record, uint32_t outCapacity) {
    if (outCapacity == 0)
        return Ok();
    if (outCapacity < record.size())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    return Ok(std::move(record));
}

Reply Answer(std::span<const uint8_t> record, uint32_t outCapacity) {
    return Answer(Bytes(record.begin(), record.end()), outCapacity);
}

Reply Status(uint16_t status, uint32_t outCapacity) {
    BtmReply r{};
    r.status = status;
    return Answer(r, outCapacity);
}

Radio::Radio(RadioOptions options) : options_(options) {
    RegisterStackControl(*this);
    RegisterBtmEvents(*this);
    RegisterBtmDevice(*this);
    RegisterBtmAccess(*this);
    RegisterBtmSecurity(*this);
    RegisterBtmLinks(*this);
    RegisterBtmProfiles(*this);
    RegisterTransport(*this);
    RegisterAdmin(*this);
    RegisterRfcomm(*this);
    RegisterSdp(*this);
    RegisterL2cap(*this);
    RegisterProfileLinks(*this);  // after L2CAP: a dropped link's channels are gone first
    RegisterPanAdapters(*this);   // after the profile links it follows
    RegisterHidHosts(*this);      // follows the profile links
    RegisterAvMedia(*this);       // likewise
    RegisterScoVoice(*this);
    RegisterVendor(*this);
}

Radio::~Radio() = default;

Controller& Radio::AddController(const BdAddr& addr, std::string name, DeviceClass cls,
                                 bool stackStarted) {
    FreeRemoved();
    auto c = std::make_unique<Controller>();
    c->addr = addr;
    c->name = std::move(name);
    c->cls = cls;
    c->stackStarted = stackStarted;
    controllers_.push_back(std::move(c));
    return *controllers_.back();
}

Controller* Radio::Find(const BdAddr& addr) {
    for (auto& c : controllers_)
        if (c->addr == addr)
            return c.get();
    return nullptr;
}

bool Radio::Reserved(const BdAddr& addr) {
    return addr.IsAny() || addr == BdAddr{};
}

size_t Radio::Named(const std::string& name) const {
    return static_cast<size_t>(std::count_if(controllers_.begin(), controllers_.end(),
                                             [&](const auto& c) { return c->name == name; }));
}

Controller* Radio::Lookup(const std::string& text, std::string& why) {
    if (auto addr = BdAddr::Parse(text)) {
        if (Controller* c = Find(*addr))
            return c;
        why = "no controller " + text;
        return nullptr;
    }
    const size_t named = Named(text);
    if (named == 1)
        for (auto& c : controllers_)
            if (c->name == text)
                return c.get();
    why = named == 0 ? "no controller " + text
                     : "\"" + text + "\" names " + std::to_string(named) +
                           " controllers; give its address";
    return nullptr;
}

Controller* Radio::Resolve(const std::string& text, uint32_t& error) {
    const std::string key = text.empty() ? "default" : text;
    std::string why;
    if (Controller* c = Lookup(key, why))
        return c;
    const auto addr = BdAddr::Parse(key);
    if (addr ? Reserved(*addr) : Named(key) > 1) {  // a reserved address, an ambiguous name
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (Full()) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (addr)
        return &AddController(*addr, "Zorian " + key, DeviceClass::Of(0x000104), false);
    BdAddr made = AddressForName(key);
    while (Find(made))
        ++made.b[5];
    return &AddController(made, key, DeviceClass::Of(0x000104), false);
}

bool Radio::Remove(Controller& c, std::string& why) {
    if (c.sessions != 0) {
        why = c.addr.ToText() + " has " + std::to_string(c.sessions) +
              " open handles; end the host that uses it first";
        return false;
    }
    if (c.stackStarted)
        StopStack(c);  // its modules' state, its links, the questions put to it
    for (TimerId t : c.inquiryTimers)
        Cancel(t);
    c.inquiryTimers.clear();
    for (AclLink* link : LinksOf(c))
        DropLink(*link, hci::kLocalEnded);
    // A page or a pairing under way finds it unreachable from now on.
    c.attached = false;
    auto it = std::find_if(controllers_.begin(), controllers_.end(),
                           [&](const auto& p) { return p.get() == &c; });
    removed_.push_back(std::move(*it));
    controllers_.erase(it);
    FreeRemoved();
    return true;
}

// Frees what was removed once nothing can refer to it: no timer (whose work may hold a
// controller), no question waiting for an answer, and no link to it.
void Radio::FreeRemoved() {
    if (removed_.empty() || NextDue() || !pinQuestions_.empty() || !authorizeQuestions_.empty())
        return;
    std::erase_if(removed_, [&](const auto& c) {
        return std::none_of(links_.begin(), links_.end(),
                            [&](const auto& l) { return l->Has(*c); });
    });
}

Session* Radio::Open(const std::string& controller, win32::DeviceKind kind, uint8_t unit,
                     uint32_t& error) {
    auto s = std::make_unique<Session>();
    s->kind = kind;
    s->unit = unit;
    switch (kind) {
        case win32::DeviceKind::Admin:
            break;
        case win32::DeviceKind::Usb:
        case win32::DeviceKind::Interface: {
            // A controller has one transport device, of its own transport's kind. Checked
            // before anything is made: a refused hello leaves the radio as it was.
            std::string why;
            Controller* c = Lookup(controller.empty() ? "default" : controller, why);
            const TransportKind wanted =
                kind == win32::DeviceKind::Usb ? TransportKind::Usb : TransportKind::Interface;
            if (unit != 0 || (c ? c->transport : TransportKind::Usb) != wanted) {
                error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            [[fallthrough]];
        }
        case win32::DeviceKind::Stack:
        case win32::DeviceKind::Serial:
        case win32::DeviceKind::Bcsp:
            s->controller = Resolve(controller, error);
            if (!s->controller)
                return nullptr;
            break;
        default:
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
    }
    s->id = nextSession_++;
    if (s->controller)
        ++s->controller->sessions;
    Session* raw = s.get();
    sessions_.emplace(raw->id, std::move(s));
    return raw;
}

Session* Radio::FindSession(uint64_t id) {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.get();
}

void Radio::Submit(Session& session, uint32_t code, std::span<const uint8_t> in,
                   uint32_t outCapacity, Completion done) {
    if (session.kind == win32::DeviceKind::Admin) {
        if (code != req::kAdminCommand || !admin) {
            done(Fail(ERROR_INVALID_FUNCTION));
            return;
        }
        done(AdminRequest(*this, in, outCapacity));
        return;
    }
    const bool stackHandle = session.kind == win32::DeviceKind::Stack;
    auto it = handlers_.find(code);
    if (it == handlers_.end() || (stackHandle ? !IsStackCode(code) : !IsTransportCode(code))) {
        done(Fail(ERROR_INVALID_FUNCTION));
        return;
    }
    Request r{session, *session.controller, code, in, outCapacity};
    if (auto reply = it->second(*this, r, done))
        done(std::move(*reply));
}

void Radio::EndRead(ParkedRead& read) {
    auto done = std::move(read.done);
    if (done)
        done(Ok());
}

void Radio::Close(Session& session) {
    const uint64_t id = session.id;
    Controller* c = session.controller;
    for (auto& hook : onSessionClosing)
        hook(session);
    sessions_.erase(id);
    if (!c)
        return;
    for (auto& reg : c->registrations) {
        if (reg && reg->read && reg->read->session == id) {
            ParkedRead read = std::move(*reg->read);
            reg->read.reset();
            EndRead(read);
        }
    }
    if (c->traceRead && c->traceRead->session == id) {
        ParkedRead read = std::move(*c->traceRead);
        c->traceRead.reset();
        EndRead(read);
    }
    if (--c->sessions == 0 && c->hostStarted && c->stackStarted)
        StopStack(*c);
}

void Radio::Watch(int fd, uint32_t events, std::function<void(uint32_t)> ready) {
    Watched& w = watched_[fd];
    w.ready = std::move(ready);
    if (w.events == events)
        return;
    w.events = events;
    if (fdInterest)
        fdInterest(fd, events);
}

void Radio::Unwatch(int fd) {
    auto it = watched_.find(fd);
    if (it == watched_.end())
        return;
    const bool polled = it->second.events != 0;
    watched_.erase(it);
    if (polled && fdInterest)
        fdInterest(fd, 0);
}

bool Radio::FdReady(int fd, uint32_t events) {
    auto it = watched_.find(fd);
    if (it == watched_.end() || it->second.events == 0)
        return false;
    // The callback may change or end the watch: it runs on its own copy.
    auto ready = it->second.ready;
    ready(events);
    return true;
}

void Radio::CloseAll() {
    while (!sessions_.empty())
        Close(*sessions_.begin()->second);
}

bool Radio::Wants(const Controller& c, uint32_t code) const {
    if (!c.stackStarted || code >= 32)
        return false;
    for (const auto& reg : c.registrations)
        if (reg && (reg->mask & (1u << code)))
            return true;
    return false;
}

bool Radio::Emit(Controller& c, uint32_t code, std::span<const uint8_t> payload) {
    if (!c.stackStarted || code >= 32)
        return false;
    BtmEvent record{};
    record.status = 0;
    record.code = code;
    if (!payload.empty())
        std::memcpy(record.payload, payload.data(),
                    std::min(payload.size(), sizeof(BtmEvent::payload)));
    bool taken = false;
    for (auto& reg : c.registrations) {
        if (!reg || !(reg->mask & (1u << code)))
            continue;
        taken = true;
        if (reg->read) {
            ParkedRead read = std::move(*reg->read);
            reg->read.reset();
            read.done(Answer(record, read.outCapacity));
        } else if (reg->queue.size() < kMaxQueuedEvents) {
            reg->queue.push_back(ToBytes(record));
        }
    }
    // The trace names the event and its size only: some events carry PINs' results and keys.
    const DWORD summary[2] = {record.code, static_cast<DWORD>(payload.size())};
    Trace(c, 0x0100,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(summary), sizeof summary));
    return taken;
}

void Radio::Trace(Controller& c, uint16_t type, std::span<const uint8_t> payload) {
    if (c.traceFlags == 0 || !c.stackStarted)
        return;
    auto record = std::make_unique<ProtocolTraceRecord>();
    const size_t n = std::min(payload.size(), sizeof record->payload);
    record->type = type;
    record->firstLength = static_cast<uint16_t>(n);
    if (n)
        std::memcpy(record->payload, payload.data(), n);
    if (c.traceRead) {
        ParkedRead read = std::move(*c.traceRead);
        c.traceRead.reset();
        read.done(Answer(*record, read.outCapacity));
        return;
    }
    if (c.traceQueue.size() >= kMaxQueuedEvents)
        c.traceQueue.pop_front();
    c.traceQueue.push_back(ToBytes(*record));
}

void Radio::StartStack(Controller& c) {
    c.stackStarted = true;
}

void Radio::StopStack(Controller& c) {
    for (auto& hook : onStackStopping)
        hook(c);
    for (TimerId t : c.inquiryTimers)
        Cancel(t);
    c.inquiryTimers.clear();
    c.inquiring = false;
    // The host's readers end first; the peers then see the links go.
    for (auto& reg : c.registrations) {
        if (reg && reg->read) {
            ParkedRead read = std::move(*reg->read);
            reg->read.reset();
            EndRead(read);
        }
        reg.reset();
    }
    if (c.traceRead) {
        ParkedRead read = std::move(*c.traceRead);
        c.traceRead.reset();
        EndRead(read);
    }
    c.traceQueue.clear();
    c.traceFlags = 0;
    c.stackStarted = false;
    c.hostStarted = false;
    for (AclLink* link : LinksOf(c))
        DropLink(*link, hci::kLocalEnded);
    for (auto& entry : c.sco)
        entry = ScoEntry{};
    // Questions put to this host will never be answered now.
    std::vector<PinQuestion> pins;
    for (auto it = pinQuestions_.begin(); it != pinQuestions_.end();) {
        if (it->asked == &c) {
            pins.push_back(std::move(*it));
            it = pinQuestions_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& q : pins) {
        Cancel(q.timer);
        q.answer(std::nullopt);
    }
    std::vector<AuthorizeQuestion> auths;
    for (auto it = authorizeQuestions_.begin(); it != authorizeQuestions_.end();) {
        if (it->asked == &c) {
            auths.push_back(std::move(*it));
            it = authorizeQuestions_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& q : auths) {
        Cancel(q.timer);
        q.answer(false);
    }
}

void Radio::SetAttached(Controller& c, bool attached) {
    if (c.attached == attached)
        return;
    c.attached = attached;
    if (!attached) {
        for (TimerId t : c.inquiryTimers)
            Cancel(t);
        c.inquiryTimers.clear();
        c.inquiring = false;
        for (AclLink* link : LinksOf(c))
            DropLink(*link, hci::kLocalEnded);
    }
    Emit(c, attached ? BTM_EVT_DEVICE_DETECTED : BTM_EVT_DEVICE_REMOVED,
         std::span<const uint8_t>());
}

void Radio::SetEnabled(Controller& c, bool enabled) {
    if (c.enabled == enabled)
        return;
    c.enabled = enabled;
    if (!enabled) {
        for (TimerId t : c.inquiryTimers)
            Cancel(t);
        c.inquiryTimers.clear();
        c.inquiring = false;
        for (AclLink* link : LinksOf(c))
            DropLink(*link, hci::kLocalEnded);
    }
    Emit(c, enabled ? BTM_EVT_DEVICE_ENABLED : BTM_EVT_DEVICE_DISABLED, std::span<const uint8_t>());
}

BtmSecurityEventRecord Radio::SecurityEventFor(const Controller& peer) {
    BtmSecurityEventRecord h{};
    peer.addr.To(h.addr);
    std::memcpy(h.devClass, peer.cls.b.data(), 3);
    PutText(h.name, sizeof(h.name), peer.name);
    return h;
}

DeviceRecord& Radio::Remember(Controller& c, const Controller& peer) {
    DeviceRecord& rec = c.devices[peer.addr];
    rec.cls = peer.cls;
    rec.name = peer.name;
    rec.features = peer.features;
    return rec;
}

}  // namespace zorian
