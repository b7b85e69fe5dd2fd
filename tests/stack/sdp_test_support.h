// Attribute trees for the SDP search tests: one description serves both to build discovery
// databases by hand and to script what a driver hands out node by node.
#pragma once

#include "stack/sdp/sdp_db_alloc.h"
#include "stack/sdp/sdp_disc_db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sdptest {

using Bytes = std::vector<uint8_t>;

// One attribute or element: its id (0 inside lists), type, value bytes as the driver gives them
// (numbers little-endian), and for lists its elements. `sizeOverride` makes the size word claim
// something else than the bytes carried.
struct Node {
    WORD id = 0;
    BYTE type = 0;
    Bytes value;
    std::vector<Node> kids;
    int sizeOverride = -1;

    bool IsList() const { return type == SDP_DE_SEQUENCE || type == SDP_DE_ALTERNATIVE; }
    WORD TypeSize() const {
        const size_t size = IsList() ? 4 : sizeOverride >= 0 ? sizeOverride : value.size();
        return static_cast<WORD>((type << 12) | (size & 0x0FFF));
    }
    Node& Id(WORD attrId) {
        id = attrId;
        return *this;
    }
};

inline Bytes Le(uint32_t v, int size) {
    Bytes b;
    for (int i = 0; i < size; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}
inline Node Uint(uint32_t v, int size, WORD id = 0) {
    return Node{id, SDP_DE_UINT, Le(v, size), {}};
}
inline Node Uuid16(WORD v, WORD id = 0) {
    return Node{id, SDP_DE_UUID, Le(v, 2), {}};
}
inline Node Uuid32(uint32_t v) {
    return Node{0, SDP_DE_UUID, Le(v, 4), {}};
}
inline Node Uuid128(const Bytes& v) {
    return Node{0, SDP_DE_UUID, v, {}};
}
inline Node Text(const std::string& s, WORD id = 0) {
    return Node{id, SDP_DE_TEXT, Bytes(s.begin(), s.end()), {}};
}
inline Node Seq(std::vector<Node> kids, WORD id = 0) {
    return Node{id, SDP_DE_SEQUENCE, {}, std::move(kids)};
}

// A serial-port-like record: handle, class list, RFCOMM on `channel`, profile 0x1101 v1.2.
inline std::vector<Node> SerialRecord(uint32_t handle, BYTE channel,
                                      const std::string& name = "COM") {
    return {
        Uint(handle, 4, SDP_ATTR_RECORD_HANDLE),
        Seq({Uuid16(0x1101)}, SDP_ATTR_SERVICE_CLASS_ID_LIST),
        Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint(channel, 1)})},
            SDP_ATTR_PROTOCOL_DESC_LIST),
        Seq({Seq({Uuid16(0x1101), Uint(0x0102, 2)})}, SDP_ATTR_PROFILE_DESC_LIST),
        Text(name, SDP_ATTR_SERVICE_NAME),
    };
}

// A database block of `size` bytes, initialised without filters.
class DbBlock {
  public:
    explicit DbBlock(size_t size) : block_(size) {
        EXPECT_TRUE(SDP_DbInit(db(), static_cast<DWORD>(size), 0, nullptr, 0, nullptr));
    }
    SdpDiscoveryDb* db() { return reinterpret_cast<SdpDiscoveryDb*>(block_.data()); }
    const BYTE* bytes() const { return block_.data(); }

    // Appends a record with these attributes; null when the room ran out.
    SdpDiscRecord* Add(const std::vector<Node>& attrs, const BYTE* peer = nullptr) {
        SdpDbArena arena = SdpDbArenaOf(db());
        SdpDiscRecord* r = SdpDbAddRecord(db(), arena, peer);
        bool ok = r != nullptr;
        for (const Node& a : attrs)
            ok = ok && AddNode(arena, r, nullptr, a);
        SdpDbStoreArena(db(), arena);
        return ok ? r : nullptr;
    }

    std::vector<const SdpDiscRecord*> Records() {
        std::vector<const SdpDiscRecord*> out;
        for (const SdpDiscRecord* r = db()->FirstRecord(); r; r = r->Next())
            out.push_back(r);
        return out;
    }

  private:
    static bool AddNode(SdpDbArena& arena, SdpDiscRecord* r, SdpDiscAttr* parent, const Node& n) {
        SdpDiscAttr* a = SdpDbAddNode(arena, r, parent, n.id, n.TypeSize(), n.value.data());
        if (!a)
            return false;
        for (const Node& k : n.kids)
            if (!AddNode(arena, r, a, k))
                return false;
        return true;
    }

    std::vector<BYTE> block_;
};

}  // namespace sdptest
