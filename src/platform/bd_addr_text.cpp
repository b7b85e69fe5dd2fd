#include "platform/bd_addr_text.h"

#include <cctype>
#include <cstdio>

std::string BdAddrToText(const uint8_t a[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
    return text;
}

int TextToBdAddr(const char* text, uint8_t address[6]) {
    if (!text || !address)
        return 1;
    uint8_t parsed[6];
    const char* p = text;
    for (int field = 0; field < 6; ++field) {
        if (field > 0 && *p++ != ':')
            return 1;
        int digits = 0, value = 0;
        while (digits < 2 && std::isxdigit(static_cast<unsigned char>(*p))) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p++)));
            value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
        }
        if (digits == 0)
            return 1;
        parsed[field] = static_cast<uint8_t>(value);
    }
    if (*p != '\0')
        return 1;
    for (int i = 0; i < 6; ++i)
        address[i] = parsed[i];
    return 0;
}
