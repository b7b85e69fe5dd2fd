// The byte order in which driver requests carry a 128-bit service UUID: the first 32-bit group,
// then the two 16-bit groups, each most significant byte first, then the last 8 bytes as they
// stand.
#pragma once

#include "win32/types.h"

#include <cstring>

inline void GuidToDriverUuid(const GUID& g, BYTE out[16]) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<BYTE>(g.Data1 >> (24 - 8 * i));
    out[4] = static_cast<BYTE>(g.Data2 >> 8);
    out[5] = static_cast<BYTE>(g.Data2);
    out[6] = static_cast<BYTE>(g.Data3 >> 8);
    out[7] = static_cast<BYTE>(g.Data3);
    std::memcpy(out + 8, g.Data4, 8);
}
