#include "config/guid_text.h"

#include "win32/hex_digit.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads `digits` hex digits, most significant first; false on a non-digit.
bool ReadHex(const char* text, int digits, uint32_t& out) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = win32::HexDigitValue(text[i]);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

}  // namespace

void GuidToText(const GUID& g, char* text) {
    std::snprintf(text, kGuidTextSize, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

void GuidFromText(GUID& guid, const char* text) {
    if (text == nullptr || strnlen(text, 38) < 38)
        return;
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
        text[37] != '}')
        return;
    GUID parsed{};
    uint32_t v = 0;
    if (!ReadHex(text + 1, 8, v))
        return;
    parsed.Data1 = v;
    if (!ReadHex(text + 10, 4, v))
        return;
    parsed.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text + 15, 4, v))
        return;
    parsed.Data3 = static_cast<uint16_t>(v);
    static constexpr int kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text + kBytePositions[i], 2, v))
            return;
        parsed.Data4[i] = static_cast<uint8_t>(v);
    }
    guid = parsed;
}
