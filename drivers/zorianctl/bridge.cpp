#include "drivers/zorianctl/bridge.h"

#include "drivers/interface/service_class.h"
#include "drivers/radio/rfcomm.h"
#include "drivers/zorianctl/admin_client.h"
#include "drivers/zorianctl/bridge_line.h"
#include "drivers/zorianctl/radio_ports.h"
#include "win32/awake_wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace zorianctl {
namespace {

// Bytes held per direction of each connection.
constexpr size_t kBuffer = 16384;
constexpr uint32_t kPortEvents = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECT_ERR;
constexpr int kTcpBacklog = 16;
// How long the loop stays awake for the next packet after a turn that had one.
constexpr std::chrono::microseconds kAwakeWhileBusy{300};
// How long a port's next result read may wait to go with the write of the TCP peer's answer.
constexpr std::chrono::milliseconds kAskWithAnswer{2};
using Clock = std::chrono::steady_clock;

enum class LinkState {
    Listening,  // serve: a server port waiting for a peer
    Paging,     // listen: a TCP client came; its client port pages the peer
    Dialing,    // serve: a peer connected; the TCP connection to the server is being made
    Open,       // both sides up: data moves both ways
    Closing,    // one side ended: what it sent goes on to the other side, then both close
};

struct Link {
    uint64_t id = 0;
    LinkState state = LinkState::Listening;
    uint16_t port = 0;
    uint32_t generation = 0;  // the port's, which its result reads name
    bool portOpen = false;  // not yet closed in the radio
    uint32_t resultId = 0;  // the port's result read waiting in the radio (0: none)
    size_t resultRoom = 0;  // the room for received bytes it offered
    // Request and answer: after a packet went to the TCP peer, the port's next result read waits
    // to go with the write of the answer (one request to the radio, one wake-up of it, where
    // there were two), unless no answer comes within kAskWithAnswer. A peer that did not answer
    // in time is not waited for again until one does.
    bool askHeld = false;
    Clock::time_point askHeldSince;
    Clock::time_point lastResult;
    bool answers = true;
    int tcp = -1;
    bool tcpEnded = false;   // the TCP peer sent EOF
    bool tcpBroken = false;  // the TCP connection failed or was reset
    bool radioEnded = false;
    bool txReady = true;     // the port takes writes: no transmit-empty event awaited
    bool rxPending = false;  // the port may hold received data a read must fetch
    // The write sent and not yet answered (0: none), which offered the first `writing` bytes of
    // toRadio. One at a time: its answer says how much the port took before the next goes.
    uint32_t writeId = 0;
    size_t writing = 0;
    bool done = false;
    bool refused = false;  // the TCP client was not served: it gets a reset
    std::vector<uint8_t> toRadio;
    std::vector<uint8_t> toTcp;
};

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Ends a TCP connection with a reset: the client learns it was not served, where a plain end
// would look like an empty session that went well.
void ResetFd(int& fd) {
    if (fd < 0)
        return;
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    CloseFd(fd);
}

// Why a port's connection did not come up or ended, from its management code.
std::string PortEndText(uint32_t code) {
    switch (code) {
        case PORT_MGMT_START_FAILED:
            return "the connection failed (the peer is out of reach, has nothing on that "
                   "channel, or refused)";
        case PORT_MGMT_CLOSED:
            return "the peer closed the connection";
        case PORT_MGMT_LINK_LOST:
            return "the link to the peer was lost";
        default:
            return "port result " + std::to_string(code);
    }
}

class Bridge {
  public:
    Bridge(const BridgeOptions& options, std::string socketPath)
        : o_(options), socketPath_(std::move(socketPath)) {}
    ~Bridge() { Teardown(); }

    int Run();

  private:
    bool Setup(std::string& error);
    bool ListenTcp(std::string& error);
    void Teardown();

    Link& NewLink(LinkState state, const OpenPort& port);
    void StartResults(Link& l);
    void AskResult(Link& l);
    void HoldOrAskResult(Link& l, bool delivered);
    void ReleaseHeldAsks(Clock::time_point now, int& waitMs);
    void OnResult(const win32::frame::Reply& reply);
    void HandleReplies();
    void Accept();
    bool EnsureListener(std::string& error);
    void ListenAgain();
    void Dial(Link& l);
    void DialDone(Link& l);
    void OnNote(Link& l, const PortNote& note);
    void OnTcp(Link& l, short revents);
    void Pump(Link& l);
    void StartWrite(Link& l);
    void FinishWrite(Link& l);
    void EndServed(Link& l);
    void ClosePort(Link& l);
    void Finish(Link& l);
    void Sweep();
    void Fatal(const std::string& why);

    BridgeOptions o_;
    std::string socketPath_;
    std::unique_ptr<RadioLine> line_;
    std::unique_ptr<RadioLine> writes_;  // the port writes alone: see RadioPorts
    std::unique_ptr<RadioPorts> ports_;
    uint8_t channel_ = 0;
    bool allocated_ = false;
    uint32_t record_ = 0;
    int listenFd_ = -1;
    uint16_t tcpPort_ = 0;
    int signalFd_ = -1;
    uint64_t nextLink_ = 1;
    std::map<uint64_t, std::unique_ptr<Link>> links_;
    std::array<uint8_t, kBuffer> received_;  // a TCP read's bytes on their way to a link
    bool fatal_ = false;
};

// Small request and answer packets go out at once rather than waiting for the peer's
// acknowledgement of the last one.
void NoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool Bridge::ListenTcp(std::string& error) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(o_.tcpPort);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, kTcpBacklog) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(o_.tcpPort) + ": " +
                std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    tcpPort_ = ntohs(addr.sin_port);
    return true;
}

bool Bridge::Setup(std::string& error) {
    // The signals arrive on a descriptor of the loop; every thread made later keeps them blocked.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    // A handle on a controller the radio does not have makes one: only when asked, so that a
    // mistyped address or name is an error rather than a new controller.
    if (!o_.create) {
        std::string said;
        if (!AdminCommand(socketPath_, {"list", o_.controller}, said)) {
            while (!said.empty() && said.back() == '\n')
                said.pop_back();
            error = said.rfind("no controller", 0) == 0
                        ? said + " on the radio (create it with zorianctl create, or give --create)"
                        : said;
            return false;
        }
    }
    DWORD code = 0;
    line_ = RadioLine::Connect(socketPath_, o_.controller, code);
    if (line_)
        writes_ = RadioLine::Connect(socketPath_, o_.controller, code);
    if (!line_ || !writes_) {
        error = Unreachable(socketPath_, code);
        return false;
    }
    ports_ = std::make_unique<RadioPorts>(*line_, *writes_);
    if (!ports_->BringUp(error))
        return false;

    if (o_.mode == BridgeMode::Listen)
        return ListenTcp(error);

    channel_ = o_.channel;
    const uint16_t cls = o_.serviceClass.value_or(UUID_SERIAL_PORT);
    if (channel_ == 0) {
        channel_ = ports_->AllocateChannel(cls, o_.serviceClass ? o_.serviceName : "TCP bridge");
        if (channel_ == 0) {
            error = "no free server channel on the controller";
            return false;
        }
        allocated_ = true;
    }
    if (o_.serviceClass) {
        record_ = ports_->AddServiceRecord(cls, o_.serviceName, channel_);
        if (record_ == 0) {
            error = "the controller refused the SDP record";
            return false;
        }
    }
    return EnsureListener(error);
}

void Bridge::Teardown() {
    for (auto& [id, l] : links_) {
        l->refused = l->refused || l->state == LinkState::Paging;  // never served
        Finish(*l);
    }
    links_.clear();
    if (ports_ && !ports_->gone()) {
        if (record_)
            ports_->DeleteServiceRecord(record_);
        if (allocated_)
            ports_->FreeChannel(channel_);
    }
    record_ = 0;
    allocated_ = false;
    ports_.reset();
    line_.reset();
    writes_.reset();
    CloseFd(listenFd_);
    CloseFd(signalFd_);
}

Link& Bridge::NewLink(LinkState state, const OpenPort& port) {
    auto l = std::make_unique<Link>();
    l->id = nextLink_++;
    l->state = state;
    l->port = port.handle;
    l->generation = port.generation;
    l->portOpen = true;
    Link& ref = *l;
    links_[ref.id] = std::move(l);
    return ref;
}

void Bridge::StartResults(Link& l) {
    if (ports_->SetMask(l.port, kPortEvents) == PortIo::RadioGone)
        return Fatal("the radio daemon went away");
    AskResult(l);
}

// Sends the port's next result read. While nothing waits to go to the TCP side it offers room
// for the received bytes, which a data event then brings: no read of the port per packet.
void Bridge::AskResult(Link& l) {
    l.askHeld = false;
    if (l.done || !l.portOpen || l.resultId != 0 || fatal_)
        return;
    l.resultRoom = l.toTcp.empty() && !l.tcpBroken ? kEventRoom : 0;
    l.resultId = ports_->AskResult({l.port, l.generation}, l.resultRoom);
    if (l.resultId == 0)
        Fatal("the radio daemon went away");
}

// After a data event whose bytes all went on to the TCP peer, the next result read is held for
// the answer's write while the link can take one at once; else it goes now.
void Bridge::HoldOrAskResult(Link& l, bool delivered) {
    const auto now = Clock::now();
    l.lastResult = now;
    if (delivered && l.answers && l.state == LinkState::Open && !l.tcpEnded && !l.tcpBroken &&
        l.txReady && l.toRadio.empty() && l.toTcp.empty() && l.portOpen &&
        !l.done && l.resultId == 0) {
        l.askHeld = true;
        l.askHeldSince = now;
        return;
    }
    AskResult(l);
}

// Sends the held result reads whose answer did not come in time; waitMs becomes the time until
// the next one is due (unchanged when none is held).
void Bridge::ReleaseHeldAsks(Clock::time_point now, int& waitMs) {
    for (auto& [id, l] : links_) {
        if (!l->askHeld)
            continue;
        const auto due = l->askHeldSince + kAskWithAnswer;
        if (now >= due || l->done) {
            l->answers = false;
            AskResult(*l);
            continue;
        }
        const int ms = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
    }
}

void Bridge::HandleReplies() {
    while (!fatal_) {
        auto reply = line_->Take();
        if (!reply)
            break;
        OnResult(*reply);
    }
    if (line_->broken())
        Fatal("the radio daemon went away");
}

// A reply to a result read: the link whose read it answers handles what it says, then asks for
// the next result.
void Bridge::OnResult(const win32::frame::Reply& reply) {
    Link* found = nullptr;
    for (auto& [id, l] : links_)
        if (l->resultId == reply.id && !l->done)
            found = l.get();
    if (!found)
        return;  // the read of a port closed since
    Link& l = *found;
    l.resultId = 0;
    // What the port took of the write before this result is known by now (the daemon answered
    // the write before anything it caused): a transmit-empty event below then applies to it.
    FinishWrite(l);
    if (fatal_)
        return;
    const size_t had = l.toTcp.size();
    const auto note = ReadResult(reply, l.port, l.resultRoom, l.toTcp);
    const bool brought = l.toTcp.size() > had;
    if (note)
        OnNote(l, *note);
    HoldOrAskResult(l, brought && !l.rxPending);
    // A read of the port gets nothing while a data event's bytes are out, until the next
    // result read is in: what waited for that goes now.
    if (l.rxPending)
        Pump(l);
}

// listen: a TCP client came; its RFCOMM connection starts.
void Bridge::Accept() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string error;
        auto port = ports_->Open(false, o_.channel, o_.peer, UUID_SERIAL_PORT, error);
        if (!port) {
            std::fprintf(stderr,
                         "zorianctl bridge: TCP client reset: %s (a controller has %u "
                         "RFCOMM ports)\n",
                         error.c_str(), static_cast<unsigned>(PORT_MAX_HANDLES));
            ResetFd(fd);
            if (ports_->gone())
                fatal_ = true;
            continue;
        }
        NoDelay(fd);
        Link& l = NewLink(LinkState::Paging, *port);
        l.tcp = fd;
        StartResults(l);
    }
}

// serve: keeps one port listening on the channel beside those that are connected.
bool Bridge::EnsureListener(std::string& error) {
    for (auto& [id, l] : links_)
        if (l->state == LinkState::Listening && !l->done)
            return true;
    auto port = ports_->Open(true, channel_, zorian::kAnyAddr,
                             o_.serviceClass.value_or(UUID_SERIAL_PORT), error);
    if (!port)
        return false;
    StartResults(NewLink(LinkState::Listening, *port));
    return true;
}

void Bridge::Dial(Link& l) {
    l.state = LinkState::Dialing;
    l.tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l.tcp >= 0)
        NoDelay(l.tcp);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(o_.tcpPort);
    if (l.tcp >= 0 && (::connect(l.tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
                       errno == EINPROGRESS))
        return;  // done when the socket turns writable
    std::fprintf(stderr, "zorianctl bridge: cannot reach 127.0.0.1:%u: %s\n", o_.tcpPort,
                 std::strerror(errno));
    Finish(l);
}

void Bridge::DialDone(Link& l) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(l.tcp, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0) {
        std::fprintf(stderr, "zorianctl bridge: cannot reach 127.0.0.1:%u: %s\n", o_.tcpPort,
                     std::strerror(err));
        Finish(l);
        return;
    }
    l.state = LinkState::Open;
    l.rxPending = true;  // the peer may have sent while the connection was being made
    Pump(l);
}

void Bridge::OnNote(Link& l, const PortNote& note) {
    switch (note.kind) {
        case PortNote::Kind::ReaderEnded:
            // Closed by us, or by the radio (the controller's stack stopped).
            l.portOpen = false;
            l.radioEnded = true;
            l.rxPending = false;
            if (l.state == LinkState::Listening) {
                Finish(l);
                std::string error;
                if (!EnsureListener(error))
                    Fatal("the server channel is gone: " + error);
                return;
            }
            if (l.state == LinkState::Paging) {
                std::fprintf(stderr,
                             "zorianctl bridge: TCP client reset: the port ended before rfcomm "
                             "%s channel %u was reached\n",
                             o_.peer.ToText().c_str(), o_.channel);
                l.refused = true;
                return Finish(l);
            }
            l.state = LinkState::Closing;
            Pump(l);
            return;
        case PortNote::Kind::Events:
            if ((note.code & PORT_EV_RXCHAR) && !note.emptied)
                l.rxPending = true;
            if (note.code & PORT_EV_TXEMPTY)
                l.txReady = true;
            Pump(l);
            return;
        case PortNote::Kind::Management:
            break;
    }
    const bool up = note.code == PORT_MGMT_UP;
    switch (l.state) {
        case LinkState::Listening:
            if (up) {
                // No longer the listener: the next peer needs another, and it is asked for
                // before the TCP side is dialled, so that a peer that sees this connection
                // through to the server finds the channel listening again.
                l.state = LinkState::Dialing;
                ListenAgain();
                Dial(l);
            }
            return;
        case LinkState::Paging:
            if (up) {
                l.state = LinkState::Open;
                l.rxPending = true;  // the peer may have written before our mask was set
                Pump(l);
            } else {
                std::fprintf(stderr,
                             "zorianctl bridge: TCP client reset: rfcomm %s channel %u not "
                             "reached: %s\n",
                             o_.peer.ToText().c_str(), o_.channel, PortEndText(note.code).c_str());
                l.refused = true;
                Finish(l);
            }
            return;
        case LinkState::Dialing:
            if (!up)
                Finish(l);  // the peer left before the TCP server answered
            return;
        case LinkState::Open:
        case LinkState::Closing:
            if (up)
                return;
            if (o_.mode == BridgeMode::Serve)
                return EndServed(l);
            l.radioEnded = true;
            l.state = LinkState::Closing;
            l.rxPending = true;
            Pump(l);
            return;
    }
}

void Bridge::OnTcp(Link& l, short revents) {
    if (l.state == LinkState::Dialing) {
        if (revents & (POLLOUT | POLLERR | POLLHUP))
            DialDone(l);
        return;
    }
    if (revents & POLLERR) {
        l.tcpBroken = true;
    } else if ((revents & (POLLIN | POLLHUP)) && l.state == LinkState::Open && !l.tcpEnded) {
        // The bytes the port took leave the buffer first, for a read as large as it can take.
        FinishWrite(l);
        if (fatal_)
            return;
        const size_t room = kBuffer - std::min(kBuffer, l.toRadio.size());
        if (room > 0) {
            // Into a buffer that stays, then onto what waits: growing toRadio by the whole room
            // first would clear 16 KB for each packet of 1 KB.
            const ssize_t n = ::recv(l.tcp, received_.data(), room, 0);
            if (n > 0)
                l.toRadio.insert(l.toRadio.end(), received_.data(), received_.data() + n);
            if (n == 0)
                l.tcpEnded = true;
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                l.tcpBroken = true;
        }
    }
    Pump(l);
}

// Moves what can move, then ends the link when a side has ended and its data has gone on.
void Bridge::Pump(Link& l) {
    if (l.done || (l.state != LinkState::Open && l.state != LinkState::Closing))
        return;
    for (bool moved = true; moved && !fatal_;) {
        moved = false;
        // RFCOMM -> TCP: only while the port's result read is in, since until then a data
        // event's bytes may be out and the port answers reads with nothing.
        if (l.rxPending && l.portOpen && l.resultId != 0 && !l.tcpBroken &&
            l.toTcp.size() < kBuffer) {
            const size_t had = l.toTcp.size();
            const PortIo io = ports_->Read(l.port, kBuffer - had, l.toTcp);
            if (io == PortIo::RadioGone)
                return Fatal("the radio daemon went away");
            if (io == PortIo::Done && l.toTcp.size() > had)
                moved = true;
            else
                l.rxPending = false;
        }
        if (!l.toTcp.empty() && !l.tcpBroken) {
            const ssize_t n =
                ::send(l.tcp, l.toTcp.data(), l.toTcp.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                l.toTcp.erase(l.toTcp.begin(), l.toTcp.begin() + n);
                moved = true;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                l.tcpBroken = true;
            }
        }
        // TCP -> RFCOMM: bytes behind the write in flight, or the TCP side's end, need its
        // answer first.
        if (l.writeId != 0 && (l.toRadio.size() > l.writing || l.tcpEnded)) {
            FinishWrite(l);
            if (fatal_)
                return;
        }
        if (l.writeId == 0 && !l.toRadio.empty() && l.txReady && !l.radioEnded && l.portOpen) {
            StartWrite(l);
            // What the port took is needed at once for the TCP side's last bytes (the port's
            // close, below, waits for it) and for a full buffer (the TCP side is read again only
            // once it has room).
            if (l.tcpEnded || l.toRadio.size() >= kBuffer)
                FinishWrite(l);
        }
    }
    // A held result read waits only while an answer can go at once.
    if (l.askHeld && (l.state != LinkState::Open || l.tcpEnded || l.tcpBroken || !l.txReady))
        AskResult(l);
    if (l.tcpBroken)
        return Finish(l);
    // The RFCOMM side ended: once what it sent reached the TCP peer, the TCP side closes.
    if (l.radioEnded && !l.rxPending && l.toTcp.empty())
        return Finish(l);
    // The TCP side ended: once what it sent went into the port, the port closes.
    if (l.tcpEnded && l.toRadio.empty() && l.portOpen) {
        ClosePort(l);
        l.state = LinkState::Closing;
    }
    if (l.tcpEnded && !l.portOpen && l.toTcp.empty())
        Finish(l);
}

// Offers what waits for the port. The held result read goes right behind the write, so that the
// daemon, woken by the one, finds the other there too.
void Bridge::StartWrite(Link& l) {
    if (l.askHeld) {
        l.answers = true;  // the answer came
        AskResult(l);
    } else if (!l.answers && Clock::now() - l.lastResult < kAskWithAnswer) {
        l.answers = true;  // an answer in time again: hold the next read for it
    }
    l.writing = l.toRadio.size();
    l.writeId = ports_->StartWrite(l.port, l.toRadio);
    line_->Flush();
    if (l.writeId == 0)
        Fatal("the radio daemon went away");
}

// Takes the answer to the link's write in flight: what the port took leaves toRadio, and what it
// did not waits for the transmit-empty event.
void Bridge::FinishWrite(Link& l) {
    if (l.writeId == 0)
        return;
    const uint32_t id = std::exchange(l.writeId, 0);
    const size_t offered = std::exchange(l.writing, 0);
    size_t taken = 0;
    const PortIo io = ports_->FinishWrite(id, offered, taken);
    if (io == PortIo::RadioGone)
        return Fatal("the radio daemon went away");
    if (io == PortIo::Ended) {
        // The end itself comes as a management result; until then nothing more goes.
        l.txReady = false;
        return;
    }
    l.toRadio.erase(l.toRadio.begin(), l.toRadio.begin() + static_cast<ptrdiff_t>(taken));
    if (taken < offered)
        l.txReady = false;
}

// serve: the peer of `l` left. Its server port takes no new peer before this result's reader
// comes back for the next one, so nothing of a later peer is in it: what the peer sent before
// it left is read out for the TCP side, then the port is closed, or, when it is the only port
// left to listen on, becomes the channel's listener again with that next result read.
void Bridge::EndServed(Link& l) {
    FinishWrite(l);  // before the port passes to a listener
    for (;;) {
        const size_t had = l.toTcp.size();
        const PortIo io = ports_->Read(l.port, kEventRoom, l.toTcp);
        if (io == PortIo::RadioGone)
            return Fatal("the radio daemon went away");
        if (io != PortIo::Done || l.toTcp.size() == had)
            break;
    }
    bool listening = false;
    for (auto& [id, other] : links_)
        listening = listening || (other->state == LinkState::Listening && !other->done);
    if (listening) {
        ClosePort(l);
    } else {
        Link& next = NewLink(LinkState::Listening, {l.port, l.generation});
        l.portOpen = false;
        l.resultId = 0;
        AskResult(next);
    }
    l.radioEnded = true;
    l.rxPending = false;
    l.state = LinkState::Closing;
    Pump(l);  // what the peer sent goes on, then the TCP side ends
}

void Bridge::ClosePort(Link& l) {
    // The write goes on another line than the close: its answer, taken first, says the daemon
    // had it before the close, so that no write reaches a port opened later on the handle.
    if (ports_ && !ports_->gone())
        FinishWrite(l);
    l.askHeld = false;
    if (l.portOpen && ports_ && !ports_->gone())
        ports_->Close(l.port);
    l.portOpen = false;
    l.rxPending = false;
    // The close, after the result read on the same line, ends that read; its reply, which
    // names no link any more, is dropped. A port opened later on this handle asks anew.
    l.resultId = 0;
}

void Bridge::Finish(Link& l) {
    if (l.done)
        return;
    l.done = true;
    ClosePort(l);
    if (l.tcp >= 0) {
        // A reset tells the TCP peer that it was not served or that data of its own was not
        // delivered; else a plain end.
        if (l.refused || !l.toRadio.empty() || l.tcpBroken)
            ResetFd(l.tcp);
        else
            CloseFd(l.tcp);
    }
}

void Bridge::Sweep() {
    bool erased = false;
    for (auto it = links_.begin(); it != links_.end();) {
        erased = erased || it->second->done;
        it = it->second->done ? links_.erase(it) : std::next(it);
    }
    // A listener that could not be opened while every port was taken can be now.
    if (erased && !fatal_)
        ListenAgain();
}

void Bridge::ListenAgain() {
    std::string error;
    if (o_.mode == BridgeMode::Serve && !EnsureListener(error))
        std::fprintf(stderr, "zorianctl bridge: no port listens on channel %u: %s\n", channel_,
                     error.c_str());
}

void Bridge::Fatal(const std::string& why) {
    if (!fatal_)
        std::fprintf(stderr, "zorianctl bridge: %s\n", why.c_str());
    fatal_ = true;
}

int Bridge::Run() {
    std::string error;
    if (!Setup(error)) {
        std::fprintf(stderr, "zorianctl bridge: %s\n", error.c_str());
        return 1;
    }
    if (o_.mode == BridgeMode::Listen)
        std::printf("bridging tcp 127.0.0.1:%u to rfcomm %s channel %u via %s\n", tcpPort_,
                    o_.peer.ToText().c_str(), o_.channel, o_.controller.c_str());
    else
        std::printf("bridging rfcomm %s channel %u to tcp 127.0.0.1:%u\n", o_.controller.c_str(),
                    channel_, o_.tcpPort);
    std::fflush(stdout);

    std::vector<pollfd> fds;
    std::vector<uint64_t> owners;  // the link of each descriptor after the fixed ones
    bool busy = false;             // the last turn had something to do
    while (!fatal_) {
        // Replies that came while a request was waited for are handled before waiting again.
        HandleReplies();
        Sweep();
        int waitMs = -1;
        ReleaseHeldAsks(Clock::now(), waitMs);
        line_->Flush();
        if (ports_->gone())
            Fatal("the radio daemon went away");
        if (fatal_)
            break;
        fds.clear();
        owners.clear();
        fds.push_back({signalFd_, POLLIN, 0});
        fds.push_back({line_->fd(), POLLIN, 0});
        fds.push_back({listenFd_, static_cast<short>(listenFd_ >= 0 ? POLLIN : 0), 0});
        for (auto& [id, l] : links_) {
            short events = 0;
            if (l->state == LinkState::Dialing)
                events = POLLOUT;
            if (l->state == LinkState::Open && !l->tcpEnded && l->toRadio.size() < kBuffer)
                events |= POLLIN;
            if ((l->state == LinkState::Open || l->state == LinkState::Closing) &&
                !l->toTcp.empty())
                events |= POLLOUT;
            // A descriptor with nothing asked of it stays out, lest its hang-up wake us forever.
            fds.push_back({events ? l->tcp : -1, events, 0});
            owners.push_back(id);
        }
        // While packets flow, the next comes within a packet's round trip: wait for it awake.
        const int ready =
            win32::PollAwakeThenWait(busy ? kAwakeWhileBusy : std::chrono::microseconds(0), waitMs,
                                     [&](int ms) { return ::poll(fds.data(), fds.size(), ms); });
        busy = ready > 0;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            Fatal(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents) {
            signalfd_siginfo info;
            [[maybe_unused]] ssize_t n = ::read(signalFd_, &info, sizeof info);
            break;
        }
        if (fds[1].revents) {
            line_->Receive();
            HandleReplies();
        }
        if (fds[2].revents)
            Accept();
        for (size_t i = 0; i < owners.size(); ++i) {
            if (!fds[3 + i].revents)
                continue;
            auto it = links_.find(owners[i]);
            if (it != links_.end() && !it->second->done)
                OnTcp(*it->second, fds[3 + i].revents);
        }
    }
    const int status = fatal_ ? 1 : 0;
    Teardown();
    return status;
}

}  // namespace

int RunBridge(const BridgeOptions& options, const std::string& socketPath) {
    Bridge bridge(options, socketPath);
    return bridge.Run();
}

}  // namespace zorianctl
