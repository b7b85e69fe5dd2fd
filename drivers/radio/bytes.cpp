#include "drivers/radio/bytes.h"

#include <cstdio>

namespace zorian {

std::string BdAddr::ToText() const {
    char s[18];
    std::snprintf(s, sizeof(s), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    return s;
}

std::optional<BdAddr> BdAddr::Parse(std::string_view text) {
    if (text.size() != 17)
        return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    BdAddr a;
    for (size_t i = 0; i < 6; ++i) {
        const int hi = hex(text[3 * i]), lo = hex(text[3 * i + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != ':'))
            return std::nullopt;
        a.b[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return a;
}

}  // namespace zorian
