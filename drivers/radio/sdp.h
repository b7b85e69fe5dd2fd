// The radio's SDP: each controller's record database, built by the add requests, and the
// searches that a host runs over the air on a peer's database.
#pragma once

#include "drivers/radio/radio.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace zorian {

inline constexpr size_t kSdpReplySize = 1020;
inline constexpr size_t kSdpMaxValue = 496;
inline constexpr uint16_t kSdpSearches = 4;
inline constexpr uint64_t kSdpSearchMs = 30;
// Drivers up to this version take only the fixed 335-byte start request.
inline constexpr uint32_t kSdpLastFixedFormVersion = 0x10314;

// Statuses of a search's end and of refused starts.
inline constexpr uint16_t kSdpOk = 0;
inline constexpr uint16_t kSdpNoRecords = 0xFFF0;
inline constexpr uint16_t kSdpBusy = 0xFFF1;
inline constexpr uint16_t kSdpBadRequest = 0xFFF2;
// Some matching records were left out: the host's database could not have held them.
inline constexpr uint16_t kSdpPartial = 0xFFF4;
inline constexpr uint16_t kSdpLinkLost = 0xFFF6;
inline constexpr uint16_t kSdpPageFailed = 0xFFF7;
inline constexpr uint16_t kSdpNotUp = 0xFFF8;
inline constexpr uint16_t kSdpNoRecord = 0x0004;  // an add or delete for an unknown record

// Data element types.
namespace de {
inline constexpr uint8_t kUint = 1;
inline constexpr uint8_t kInt = 2;
inline constexpr uint8_t kUuid = 3;
inline constexpr uint8_t kText = 4;
inline constexpr uint8_t kBool = 5;
inline constexpr uint8_t kSequence = 6;
inline constexpr uint8_t kAlternative = 7;
inline constexpr uint8_t kUrl = 8;
}  // namespace de

// An attribute value: a leaf with its bytes as the add request sent them (numbers most
// significant byte first), or a sequence or alternative of elements.
struct Element {
    uint8_t type = 0;
    Bytes value;
    std::vector<Element> children;
    bool IsList() const { return type == de::kSequence || type == de::kAlternative; }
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

// The 128-bit form of a UUID element's bytes (2, 4 or 16, most significant first).
std::array<uint8_t, 16> FullUuid(const Bytes& value);

}  // namespace zorian
