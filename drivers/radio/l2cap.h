// The radio's L2CAP: each controller's registered PSMs with their event queues and blocking
// reads, dynamic PSMs, and channels between two controllers (connect, configuration, data with
// congestion, disconnect, link loss).
#pragma once

#include "drivers/interface/l2cap_records.h"
#include "drivers/radio/radio.h"

#include <array>
#include <deque>
#include <map>
#include <optional>

namespace zorian {

// Statuses of the radio's L2CAP replies besides those of the interface.
namespace l2cap_st {
inline constexpr uint16_t kBadArgument = 5;
inline constexpr uint16_t kNotUp = 12;
inline constexpr uint16_t kUnknownPsm = 0x10;
inline constexpr uint16_t kUnknownCid = 0x11;
inline constexpr uint16_t kWrongState = 0x12;
inline constexpr uint16_t kTooLong = 0x13;  // more data than the channel's MTU
inline constexpr uint16_t kPsmTaken = 0x14;
}  // namespace l2cap_st

// The MTU a channel has until the peer's configuration names one.
inline constexpr uint16_t kL2capDefaultMtu = 672;
// Data of a channel waiting in its receiver's event queue: above the limit the sender is told
// it is congested and its writes are refused; at half of it the congestion clears.
inline constexpr size_t kL2capCongestionBytes = 8192;
inline constexpr size_t kL2capCongestionEvents = 256;
inline constexpr size_t kL2capMaxQueuedEvents = 4096;

enum class L2capChannelState { Paging, AwaitingResponse, Connected, Disconnecting };

struct L2capChannel {
    uint16_t cid = 0;
    uint16_t psm = 0;
    uint64_t serial = 0;  // tells a reused CID from the channel a page was for
    bool initiator = false;
    // A channel of the driver's own profiles (HID, A/V, PAN): no host reads its events or sends
    // on it; it counts in the statistics and holds its link like any other.
    bool driverOwned = false;
    L2capChannelState state = L2capChannelState::Paging;
    BdAddr peerAddr;
    Controller* peer = nullptr;
    uint16_t peerCid = 0;
    AclLink* link = nullptr;  // the channel counts as one of its users while set
    uint8_t identifier = 0;
    bool configAsked = false;      // a configuration request waits for the peer's response
    bool disconnectAsked = false;  // the peer asked to disconnect; a response ends it
    uint16_t sendMtu = kL2capDefaultMtu;
    size_t queuedBytes = 0;   // receiving side: its data still in the owner's event queue
    size_t queuedEvents = 0;  // receiving side: its data events still queued
    bool congested = false;   // sending side
    uint64_t connectedAt = 0;
    struct {
        uint32_t bytesSent = 0, bytesReceived = 0, packetsSent = 0, packetsReceived = 0;
    } stats;
};

// A PSM a host registered.
struct L2capPsm {
    uint64_t owner = 0;  // the session that registered
    bool sendDisconnectConfirm = false;
    std::deque<Bytes> events;
    std::optional<ParkedRead> read;
};

struct L2capState {
    std::map<uint16_t, L2capPsm> psms;
    std::map<uint16_t, L2capChannel> channels;
    std::map<std::array<uint8_t, 16>, uint16_t> dynamicPsms;
    uint64_t serials = 0;
    uint8_t nextIdentifier = 1;
    uint8_t traceLevel = 0;
    uint8_t desiredRole = 0;
};

// Opens a connected channel pair on psm between a and b over their link for the driver's own
// profiles; their channel ids on a and b, or nullopt when either side has none left.
std::optional<std::pair<uint16_t, uint16_t>> OpenDriverChannel(Radio& radio, Controller& a,
                                                               Controller& b, uint16_t psm,
                                                               AclLink& link);
// Ends a driver channel on both sides, silently; nothing when it is gone already.
void CloseDriverChannel(Radio& radio, Controller& c, uint16_t cid);
// The counters of one channel, or of two added up (the second 0 or equal to the first for one):
// nullopt when neither is c's.
std::optional<LinkStatsReply> ChannelStats(const Radio& radio, Controller& c, uint16_t cid,
                                            uint16_t secondCid);

class L2cap {
  public:
    explicit L2cap(Radio& radio) : radio_(radio) {}
    void Register();

  private:
    std::optional<Reply> ConnectReq(Request& r);
    std::optional<Reply> ConnectRsp(Request& r);
    std::optional<Reply> Config(Request& r, bool response);
    std::optional<Reply> DisconnectReq(Request& r);
    std::optional<Reply> DisconnectRsp(Request& r);
    std::optional<Reply> Write(Request& r);
    std::optional<Reply> ReadEvent(Request& r, Completion& done);
    std::optional<Reply> Stats(Request& r);

    void Page(Controller& c, uint16_t cid, uint64_t serial);
    void Offer(Controller& c, uint16_t cid, Controller& target, AclLink& link);
    void ConnectFailed(Controller& c, uint16_t cid, uint16_t result);
    void Deliver(Controller& c, uint16_t psm, Bytes record);
    void Taken(Controller& c, const Bytes& record);
    // Ends the channel on c's side and lets its link go; the peer is not told.
    void Free(Controller& c, uint16_t cid);
    // Ends the channel on both sides; each side that did not ask hears a disconnect indication
    // that needs no answer.
    void Close(Controller& c, uint16_t cid, bool tellOwner);
    static Bytes EndNotice(const L2capChannel& ch);
    void Deregister(Controller& c, uint16_t psm);

    Radio& radio_;
};

}  // namespace zorian
