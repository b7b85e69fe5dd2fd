// The input of the SDP copy fuzz target: what a driver hands out for a finished search, in a
// compact form that the target turns into the driver's replies and the seed writer builds from
// attribute trees.
//
//   byte 0        the discovery database's storage, in 64-byte units beyond the first 64
//   then chunks   a length byte and that many bytes, each
//   chunk 0       the record list: (record handle, first attribute handle) byte pairs, handed out
//                 one per record read in order; a record handle of 0 ends the list
//   chunk h > 0   attribute node h: next-node handle (1 byte), attribute id (2 bytes), type and
//                 size word (2 bytes), then the value bytes the reply carries (a list's value is
//                 its 32-bit first-element handle). Fewer than 5 bytes make a reply that stops
//                 short of its head.
//
// Node handles name chunks; one that names no chunk is refused as the driver refuses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sdp_fuzz {

inline constexpr size_t kNodeHead = 5;

struct Input {
    size_t storage = 64;
    std::vector<std::span<const uint8_t>> chunks;  // [0] is the record list
};

inline Input Parse(std::span<const uint8_t> data) {
    Input in;
    if (data.empty())
        return in;
    in.storage = 64 + 64 * static_cast<size_t>(data[0]);
    size_t at = 1;
    while (at < data.size()) {
        const size_t len = std::min<size_t>(data[at], data.size() - at - 1);
        in.chunks.push_back(data.subspan(at + 1, len));
        at += 1 + len;
    }
    return in;
}

// Builds an input: chunks appended in handle order (the record list first).
class Writer {
  public:
    explicit Writer(uint8_t storageUnits) { bytes_.push_back(storageUnits); }
    void Chunk(const std::vector<uint8_t>& chunk) {
        bytes_.push_back(static_cast<uint8_t>(chunk.size()));
        bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace sdp_fuzz
