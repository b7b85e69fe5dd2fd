// Frames on the radio daemon's socket: what a device handle sends and receives.
//
// Every frame starts with a u32 length that counts the bytes behind it; all integers are
// little-endian. A frame longer than kMaxFrame ends the connection.
//
// Hello (client -> daemon, first frame of a connection):
//   0 u32 length | 4 u32 magic kHelloMagic | 8 u32 version kVersion | 12 u8 device kind |
//   13 u8 unit | 14 u16 controller text length | 16 controller text (address or name)
// Request (client -> daemon):
//   0 u32 length | 4 u32 id | 8 u32 code | 12 u32 output capacity | 16 input bytes
// Reply (daemon -> client), one per request, in any order; the hello is answered with id 0:
//   0 u32 length | 4 u32 id | 8 u32 ok (0 or 1) | 12 u32 system error | 16 output bytes
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace win32::frame {

inline constexpr uint32_t kMaxFrame = 64 * 1024;
inline constexpr uint32_t kHelloMagic = 0x4E52525Au;  // "ZRRN"
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kHelloHeader = 16;
inline constexpr size_t kRequestHeader = 16;
inline constexpr size_t kReplyHeader = 16;
inline constexpr size_t kMaxControllerText = 64;

struct Hello {
    uint8_t kind = 0;
    uint8_t unit = 0;
    std::string controller;
};

// A request as it lies in the frame: `in` is a view of the frame's bytes, valid while they are.
struct Request {
    uint32_t id = 0;
    uint32_t code = 0;
    uint32_t outCapacity = 0;
    std::span<const uint8_t> in;
};

struct Reply {
    uint32_t id = 0;
    bool ok = false;
    uint32_t error = 0;
    std::vector<uint8_t> out;
};

inline void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t GetU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A request's or reply's fixed 16 bytes (its length field and three words), for a frame whose
// `payload` bytes follow: the payload can then go out behind it as it lies, without being
// copied into a frame first.
using Header = std::array<uint8_t, 16>;
inline Header MakeHeader(size_t payload, uint32_t a, uint32_t b, uint32_t c) {
    Header h;
    const uint32_t words[4] = {static_cast<uint32_t>(sizeof(Header) - 4 + payload), a, b, c};
    for (size_t w = 0; w < 4; ++w)
        for (size_t i = 0; i < 4; ++i)
            h[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    return h;
}
static_assert(kRequestHeader == sizeof(Header) && kReplyHeader == sizeof(Header));
inline Header RequestHeader(uint32_t id, uint32_t code, uint32_t outCapacity, size_t inSize) {
    return MakeHeader(inSize, id, code, outCapacity);
}
inline Header ReplyHeader(uint32_t id, bool ok, uint32_t error, size_t outSize) {
    return MakeHeader(outSize, id, ok ? 1 : 0, error);
}

inline std::vector<uint8_t> EncodeHello(const Hello& h) {
    std::vector<uint8_t> b;
    const size_t n = std::min(h.controller.size(), kMaxControllerText);
    PutU32(b, static_cast<uint32_t>(kHelloHeader - 4 + n));
    PutU32(b, kHelloMagic);
    PutU32(b, kVersion);
    b.push_back(h.kind);
    b.push_back(h.unit);
    b.push_back(static_cast<uint8_t>(n));
    b.push_back(static_cast<uint8_t>(n >> 8));
    b.insert(b.end(), h.controller.begin(), h.controller.begin() + static_cast<ptrdiff_t>(n));
    return b;
}

// Appends a request's frame to `b`; its input is `head` followed by `body`, so that a record
// and the bytes behind it are framed without being joined first.
inline void AppendRequest(std::vector<uint8_t>& b, uint32_t id, uint32_t code,
                          uint32_t outCapacity, std::span<const uint8_t> head,
                          std::span<const uint8_t> body = {}) {
    const Header h = RequestHeader(id, code, outCapacity, head.size() + body.size());
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), body.begin(), body.end());
}

inline std::vector<uint8_t> EncodeRequest(uint32_t id, uint32_t code, uint32_t outCapacity,
                                          std::span<const uint8_t> in) {
    std::vector<uint8_t> b;
    b.reserve(kRequestHeader + in.size());
    AppendRequest(b, id, code, outCapacity, in);
    return b;
}

// The body is the frame without its length field. Each decoder checks every length it reads.
inline std::optional<Hello> DecodeHello(std::span<const uint8_t> body) {
    if (body.size() < kHelloHeader - 4)
        return std::nullopt;
    if (GetU32(body.data()) != kHelloMagic || GetU32(body.data() + 4) != kVersion)
        return std::nullopt;
    const size_t n = body[10] | (body[11] << 8);
    if (n > kMaxControllerText || body.size() != kHelloHeader - 4 + n)
        return std::nullopt;
    Hello h;
    h.kind = body[8];
    h.unit = body[9];
    h.controller.assign(reinterpret_cast<const char*>(body.data()) + 12, n);
    return h;
}

inline std::optional<Request> DecodeRequest(std::span<const uint8_t> body) {
    if (body.size() < kRequestHeader - 4)
        return std::nullopt;
    Request r;
    r.id = GetU32(body.data());
    r.code = GetU32(body.data() + 4);
    r.outCapacity = GetU32(body.data() + 8);
    r.in = body.subspan(12);
    return r;
}

inline std::optional<Reply> DecodeReply(std::span<const uint8_t> body) {
    if (body.size() < kReplyHeader - 4)
        return std::nullopt;
    Reply r;
    r.id = GetU32(body.data());
    const uint32_t ok = GetU32(body.data() + 4);
    if (ok > 1)
        return std::nullopt;
    r.ok = ok == 1;
    r.error = GetU32(body.data() + 8);
    r.out.assign(body.begin() + 12, body.end());
    return r;
}

}  // namespace win32::frame
