// The radio's RFCOMM state: each controller's server channels and its ports,
// handles 1 to 20.
#pragma once

#include "drivers/interface/port_records.h"
#include "drivers/radio/com_terminal.h"
#include "drivers/radio/radio.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorian {

inline constexpr uint8_t kMaxScn = 30;
// Bytes a port's receive queue (and a client's data held before its link is up)
// may hold: a write takes only what fits.
inline constexpr size_t kQueueLimit = 16384;

// Open results other than 0 (the reply's result).
inline constexpr uint16_t kOpenBadArgument = 1;
inline constexpr uint16_t kOpenNoPort = 2;
inline constexpr uint16_t kOpenNotUp = 3;

// Modem status bits: the signals the peer set.
inline constexpr uint8_t kSignalDtr = 0x01;
inline constexpr uint8_t kSignalRts = 0x02;
inline constexpr uint8_t kSignalRi = 0x04;
inline constexpr uint8_t kSignalDcd = 0x08;

enum class PortState { Listening, Connecting, Connected, Ended };

// A port's receive queue: bytes appended at the back and taken from the front
// in blocks.
class ByteQueue {
  public:
    size_t size() const { return bytes_.size() - start_; }
    bool empty() const { return size() == 0; }
    void clear() {
        bytes_.clear();
        start_ = 0;
    }
    void append(std::span<const uint8_t> data) {
        if (start_ > 0 && start_ >= bytes_.size() / 2) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(start_));
            start_ = 0;
        }
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    // The bytes at the front, left on the queue; drop() takes them off.
    std::span<const uint8_t> front() const {
        return std::span<const uint8_t>(bytes_).subspan(start_);
    }
    void drop(size_t n) {
        start_ += std::min(n, size());
        if (start_ == bytes_.size())
            clear();
    }
    // The first n bytes (at most size()), taken off the queue and appended to `out`.
    void takeInto(Bytes& out, size_t n) {
        n = std::min(n, size());
        const auto from = bytes_.begin() + static_cast<ptrdiff_t>(start_);
        out.insert(out.end(), from, from + static_cast<ptrdiff_t>(n));
        start_ += n;
        if (start_ == bytes_.size())
            clear();
    }

  private:
    Bytes bytes_;
    size_t start_ = 0;
};

struct Port {
    uint16_t handle = 0;
    Controller* controller = nullptr;  // whose port it is
    uint64_t owner = 0;                // the session that opened it
    uint64_t serial = 0;               // tells a reopened handle from the port a page was for
    uint64_t listening = 0;  // when a server port began to listen: the longest waiting answers
    bool server = false;
    uint8_t scn = 0;
    uint16_t mtu = 0;
    uint16_t negotiatedMtu = 0;
    BdAddr peerFilter = kAnyAddr;  // a client's target; a server's one peer or any
    PortState state = PortState::Listening;
    uint32_t mask = 0;

    Controller* peer = nullptr;
    uint16_t peerHandle = 0;
    AclLink* link = nullptr;
    TimerId pageTimer = 0;

    ByteQueue rx;
    Bytes held;              // written before the link was up
    bool txBlocked = false;  // a write took less than offered: tell when the peer drained
    // Events held back to go with the next one (RadioOptions::txEmptyMergeMs), and the timer
    // that delivers them alone when none comes.
    uint32_t merging = 0;
    TimerId mergeTimer = 0;

    struct Result {
        uint32_t code;
        bool management;
    };
    std::deque<Result> results;
    std::optional<ParkedRead> read;
    // A data event carried received bytes to the port's reader, which has not
    // come back for the next result yet: until it does, a read gets nothing, so
    // that no later bytes can reach the host before those.
    bool lent = false;
    // A reader has asked for the port's results at least once.
    bool hasReader = false;
    // A server port whose connection ended listens again only once its reader has heard the
    // end and come back for its next result: until then its owner may still close it for the
    // connection that ended, and a new peer taken meanwhile would be closed unserved.
    bool endUnheard = false;
    bool endGiven = false;  // the end went out to the reader

    uint8_t signals = 0;
    uint8_t peerSignals = 0;
    uint16_t errors = 0;
    bool flowControl = false;
    uint8_t comPort = 0;
    // The virtual COM port's terminal the port is bound to: received bytes go to it instead of
    // the host, and what the terminal program writes goes to the peer.
    std::unique_ptr<ComTerminal> terminal;
    std::array<uint8_t, PORT_STATE_LEN> portState{};
    struct {
        uint64_t bytesSent = 0, bytesReceived = 0, writes = 0, reads = 0;
    } stats;
};

struct ScnRecord {
    std::array<uint8_t, 16> uuid{};
    std::string name;
};

struct RfcommState {
    std::array<std::unique_ptr<Port>, PORT_MAX_HANDLES> ports;
    std::map<uint8_t, ScnRecord> channels;
    uint64_t serials = 0;
    uint8_t traceLevel = 0;
};

class Rfcomm {
  public:
    explicit Rfcomm(Radio& radio) : radio_(radio) {}
    void Register();

  private:
    std::optional<Reply> Open(Request& r);
    std::optional<Reply> Write(Request& r);
    std::optional<Reply> Read(Request& r);
    std::optional<Reply> Result(Request& r, Completion& done);
    std::optional<Reply> Control(Request& r);
    std::optional<Reply> AssignCom(Request& r);

    void Deliver(Port& p, uint32_t code, bool management);
    void DeliverTxEmpty(Controller& c, Port& p);
    uint32_t TakeMerging(Port& p);
    Bytes ResultFor(Port& p, uint32_t code, bool management, uint32_t outCapacity);
    // Appends up to `max` of p's received bytes to `out`, which it returns.
    Bytes TakeReceived(Port& p, size_t max, Bytes out = {});
    void Drained(Port& p);
    void SetSignals(Port& p, uint8_t bits, bool set);
    void ToTerminal(Port& p);
    void FromTerminal(Port& p);
    void WatchTerminal(Port& p);
    void DropTerminal(Port& p);
    void EndRead(Port& p);
    void EndSide(Port& p, uint32_t code);
    void Disconnect(Port& p, uint32_t code, uint32_t peerCode, bool releaseLink);
    void Free(Controller& c, Port& p, uint32_t peerCode);
    void StartClient(Controller& c, uint16_t handle);
    void PageFailed(Controller& c, uint16_t handle);
    Port* FindListener(Controller& server, uint8_t scn, const BdAddr& from);
    // A listener for the page that must wait for its owner to hear its last connection's end.
    bool ListenerAwaitsItsOwner(Controller& server, uint8_t scn, const BdAddr& from);
    // Pages to a channel whose only listeners await their owners: tried again when one of
    // those is heard or closed.
    void WaitForListener(Controller& client, uint16_t handle, Controller& server);
    void RetryWaitingPages(Controller& server);
    void Connected(Controller& client, uint16_t clientHandle, Controller& server,
                   uint16_t serverHandle, AclLink& link);
    size_t Transfer(Port& p, std::span<const uint8_t> data);

    Radio& radio_;
    uint64_t listenOrder_ = 0;
    struct WaitingPage {
        BdAddr client;
        BdAddr server;
        uint16_t handle = 0;
        uint64_t serial = 0;
    };
    std::vector<WaitingPage> waitingPages_;
};

}  // namespace zorian
