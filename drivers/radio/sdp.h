// The radio's SDP: each controller's record database, built by the add requests, and the
// searches that a host runs over the air on a peer's database.
#pragma once

#include "drivers/interface/sdp_records.h"
#include "drivers/radio/radio.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace zorian {

inline constexpr uint16_t kSdpSearches = 4;
inline constexpr uint64_t kSdpSearchMs = 30;

// An attribute value: a leaf with its bytes as the add request sent them (numbers most
// significant byte first), or a sequence or alternative of elements.
struct Element {
    uint8_t type = 0;
    Bytes value;
    std::vector<Element> children;
    bool IsList() const { return type == SDP_DE_SEQUENCE || type == SDP_DE_ALTERNATIVE; }
};

struct SdpRecord {
    std::map<uint16_t, Element> attributes;  // ascending ids
};

// One node of a search's result as the read-attribute request hands it out.
struct SdpNode {
    uint32_t next = 0;
    uint16_t id = 0;
    uint16_t typeSize = 0;
    Bytes value;         // little-endian numbers, as the host reads them
    uint32_t child = 0;  // lists: the first element's node
};

struct SdpSearch {
    bool used = false;
    bool ended = false;
    uint16_t status = 0;
    uint64_t owner = 0;
    Controller* target = nullptr;
    uint64_t serial = 0;
    bool holdsLink = false;
    std::vector<std::pair<uint32_t, uint32_t>> records;  // record handle, first node
    std::vector<uint32_t> nodes;
    std::optional<ParkedRead> wait;
};

struct SdpState {
    std::map<uint32_t, SdpRecord> records;
    uint32_t nextRecord = 0x00010000;
    std::array<SdpSearch, kSdpSearches> searches;
    std::map<uint32_t, SdpNode> nodes;
    uint32_t nextNode = 1;
    uint64_t serials = 0;
    uint8_t traceLevel = 0;
};

// A record the driver publishes itself for a service it runs on L2CAP (the PAN roles of the LAN
// access and PAN service): the class, the protocols (L2CAP on `psm`, then `protocol` at version
// 1.0), the public browse group and the profile (`serviceClass`, version 1.0). Its handle.
uint32_t AddDriverRecord(Controller& c, uint16_t serviceClass, uint16_t psm, uint16_t protocol);
void DeleteDriverRecord(Controller& c, uint32_t handle);

// The 128-bit form of a UUID element's bytes (2, 4 or 16, most significant first).
std::array<uint8_t, 16> FullUuid(const Bytes& value);

}  // namespace zorian
