// One virtual controller with its kernel-side stack state.
#pragma once

#include "drivers/radio/bytes.h"
#include "drivers/radio/timers.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorian {

struct Reply {
    bool ok = false;
    uint32_t error = 0;
    Bytes out;
};
using Completion = std::function<void(Reply)>;

// A blocking read waiting for something to answer it.
struct ParkedRead {
    uint64_t session = 0;
    uint32_t outCapacity = 0;
    Completion done;
};

struct Registration {
    uint32_t mask = 0;
    std::deque<Bytes> queue;  // BtmEventRecords not read yet
    std::optional<ParkedRead> read;
    uint64_t owner = 0;  // the session that registered
};
inline constexpr size_t kMaxRegistrations = 49;  // indexes 0 to 48
inline constexpr size_t kMaxQueuedEvents = 1024;

struct DeviceRecord {
    DeviceClass cls;
    std::string name;
    std::array<uint8_t, 8> features{};
    std::array<uint32_t, 2> trusted{};
    std::optional<LinkKey> key;
};

struct SecurityRecord {
    std::string serviceName;
    uint32_t serviceId = 0;
    uint8_t originator = 0;
    uint16_t flags = 0;
    uint16_t psm = 0;
    uint32_t muxProtocol = 0;
    uint32_t muxChannel = 0;
};

// Incoming and outgoing security flags of SecurityRecord::flags.
namespace sec {
inline constexpr uint16_t kInAuthorize = 0x01;
inline constexpr uint16_t kInAuthenticate = 0x02;
inline constexpr uint16_t kInEncrypt = 0x04;
inline constexpr uint16_t kOutAuthorize = 0x08;
inline constexpr uint16_t kOutAuthenticate = 0x10;
inline constexpr uint16_t kOutEncrypt = 0x20;
}  // namespace sec

struct Filter {
    uint8_t kind = 0;  // 1 class + mask, 2 address
    std::array<uint8_t, 6> value{};
};

struct Version {
    uint8_t hciVersion = 2;
    uint16_t hciRevision = 0x0100;
    uint8_t lmpVersion = 2;
    uint16_t manufacturer = 0x0041;  // not one the host treats specially
    uint16_t lmpSubversion = 0x0200;
};

enum class ScoState { Free, Accepting, Connecting, Connected };
struct ScoEntry {
    ScoState state = ScoState::Free;
    BdAddr peer = kAnyAddr;  // Accepting: any (all 0xFF) or one address
    struct Controller* peerController = nullptr;
    uint16_t peerIndex = 0xFFFF;
};
inline constexpr uint16_t kScoEntries = 3;

// What a test or zorianctl scripts for a controller that no host answers for.
struct PeerScript {
    // The PIN this side gives when asked; nullopt refuses.
    std::function<std::optional<std::string>(const BdAddr& peer)> pin;
    // Whether this side grants a peer a service that needs authorization.
    std::function<bool(const BdAddr& peer, uint32_t serviceId)> authorize;
};

// The transport a controller is attached by, as the transport information request reports it.
// An interface device is a PCI or a PC Card radio (VendorState::card tells which).
enum class TransportKind : uint32_t { Usb = 1, Interface = 2, Serial = 3, Other = 4 };

struct RfcommState;
struct SdpState;
struct L2capState;
struct VendorState;

struct Controller {
    // Identity
    BdAddr addr;
    std::string name;
    DeviceClass cls;
    std::array<uint8_t, 8> features{0xFF, 0xFF, 0x8F, 0x78, 0x18, 0x18, 0x00, 0x80};
    Version version;
    uint32_t driverVersion = 0x00010400;
    TransportKind transport = TransportKind::Usb;
    uint32_t targetId = 0;

    // Radio and stack
    bool attached = true;
    bool enabled = true;
    bool stackStarted = false;
    bool hostStarted = false;  // started by a host's request: the host's end stops it
    bool Up() const { return attached && enabled && stackStarted; }
    uint32_t sessions = 0;
    // The process of the host that last opened a handle on it (0: none, or in this process):
    // its network namespace is where the controller's network adapter appears.
    int hostPid = 0;

    // Accessibility
    uint16_t discoverMode = 2;  // 0 off, 1 limited, 2 general
    uint16_t discoverWindow = 0x12, discoverInterval = 0x800;
    uint16_t connectMode = 1;  // 0 off, 1 connectable
    uint16_t pageWindow = 0x12, pageInterval = 0x800;
    uint16_t inquiryScanType = 0, pageScanType = 0;
    std::vector<Filter> inquiryFilters;
    std::vector<Filter> connectionFilters;

    // Security
    uint8_t securityMode = 1;
    bool pairable = true;
    bool onlyPairedConnect = false;
    uint8_t pinType = 0;  // 0 variable, 1 fixed
    std::string fixedPin;
    std::vector<SecurityRecord> securityRecords;
    std::map<BdAddr, DeviceRecord> devices;
    std::optional<PeerScript> script;
    // Service classes a scripted device offers the driver's profile links (a HID device, an audio
    // sink, a PAN server) without SDP records of its own.
    std::vector<uint16_t> offeredProfiles;

    // BTM
    std::array<std::optional<Registration>, kMaxRegistrations> registrations;
    uint8_t btmTraceLevel = 0;

    // Inquiry
    bool inquiring = false;
    std::vector<TimerId> inquiryTimers;
    std::vector<BdAddr> inquiryFound;
    std::vector<BdAddr> lastInquiry;

    // SCO
    std::array<ScoEntry, kScoEntries> sco;

    // Protocol trace
    uint32_t traceFlags = 0;
    std::deque<Bytes> traceQueue;
    std::optional<ParkedRead> traceRead;

    // LAN access and PAN service of the driver (the PAN server while it runs); HID, A/V and PAN
    // links are kept by their module (profile_links.h).
    std::optional<Bytes> lapConfig;
    bool lapRunning = false;
    std::vector<uint32_t> lapRecords;  // the SDP records of the PAN roles it serves
    uint8_t powerState = 0;

    // RFCOMM ports and server channels, SDP records and searches: kept by their own modules.
    std::shared_ptr<RfcommState> rfcomm;
    std::shared_ptr<SdpState> sdp;
    std::shared_ptr<L2capState> l2cap;
    std::shared_ptr<VendorState> vendor;  // vendor commands and transport device
};

}  // namespace zorian
