#include "drivers/radio/bytes.h"

#include "win32/hex_digit.h"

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
    BdAddr a;
    for (size_t i = 0; i < 6; ++i) {
        const int hi = win32::HexDigitValue(text[3 * i]),
                  lo = win32::HexDigitValue(text[3 * i + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != ':'))
            return std::nullopt;
        a.b[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return a;
}

}  // namespace zorian
