// Byte-level types of the radio's records: little-endian fields that need no alignment, device
// addresses and classes as the records carry them (most significant byte first).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorian {

using Bytes = std::vector<uint8_t>;

// A little-endian integer field of N bytes inside a packed record.
template <typename T, size_t N = sizeof(T)>
struct Le {
    uint8_t b[N];
    T get() const {
        T v = 0;
        for (size_t i = 0; i < N; ++i)
            v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
        return v;
    }
    void set(T v) {
        for (size_t i = 0; i < N; ++i)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
    }
};
using Le16 = Le<uint16_t>;
using Le32 = Le<uint32_t>;
static_assert(sizeof(Le16) == 2 && sizeof(Le32) == 4);

struct BdAddr {
    std::array<uint8_t, 6> b{};
    auto operator<=>(const BdAddr&) const = default;
    bool IsAny() const {
        for (auto x : b)
            if (x != 0xFF)
                return false;
        return true;
    }
    std::string ToText() const;
    // "aa:bb:cc:dd:ee:ff" (case-insensitive hex); nullopt for anything else.
    static std::optional<BdAddr> Parse(std::string_view text);
    static BdAddr From(const uint8_t* p) {
        BdAddr a;
        std::memcpy(a.b.data(), p, 6);
        return a;
    }
    void To(uint8_t* p) const { std::memcpy(p, b.data(), 6); }
};
inline constexpr BdAddr kAnyAddr{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

struct DeviceClass {
    std::array<uint8_t, 3> b{};
    auto operator<=>(const DeviceClass&) const = default;
    uint32_t Value() const { return (b[0] << 16) | (b[1] << 8) | b[2]; }
    static DeviceClass Of(uint32_t v) {
        return DeviceClass{
            {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}};
    }
};

using LinkKey = std::array<uint8_t, 16>;

// Copies text into a fixed field, zero-filled, cut to the field's size.
inline void PutText(uint8_t* field, size_t size, std::string_view text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}
// Reads text from a fixed field: up to the first NUL, never past the field.
inline std::string GetText(const uint8_t* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// The same for the text fields the records declare as char.
inline void PutText(char* field, size_t size, std::string_view text) {
    PutText(reinterpret_cast<uint8_t*>(field), size, text);
}
inline std::string GetText(const char* field, size_t size) {
    return GetText(reinterpret_cast<const uint8_t*>(field), size);
}

template <typename T>
Bytes ToBytes(const T& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof(T));
}

}  // namespace zorian
