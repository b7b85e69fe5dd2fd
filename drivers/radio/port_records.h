// Request and reply records of the RFCOMM port requests, byte for byte (offsets from the start).
#pragma once

#include "drivers/radio/bytes.h"

namespace zorian {

inline constexpr int kPortStateLen = 9;

#pragma pack(push, 1)
struct PortOpenRecord {
    Le16 uuid16;        // 0
    uint8_t zeros[40];  // 2
    uint8_t scn;        // 42
    uint8_t zero;       // 43
    uint8_t server;     // 44
    Le16 mtu;           // 45
    uint8_t peer[6];    // 47
};
struct PortOpenReply {
    Le16 result;  // 0
    Le16 handle;  // 2
};
struct PortHandleRecord {
    Le16 handle;  // 0
};
struct PortHandleByte {
    Le16 handle;    // 0
    uint8_t value;  // 2
};
struct PortMaskRecord {
    Le16 handle;  // 0
    Le32 mask;    // 2
};
struct PortStateRecord {
    Le16 handle;                   // 0
    uint8_t state[kPortStateLen];  // 2
};
struct PortCheckReply {
    uint8_t peer[6];  // 0
    Le16 mtu;         // 6
    Le16 unused;      // 8
};
struct PortClearErrorReply {
    Le16 errors;        // 0
    uint8_t status[8];  // 2
};
struct PortWriteHead {
    Le16 handle;     // 0
    Le32 length;     // 2
    uint8_t pad[4];  // 6
};
struct PortWriteReply {
    Le16 written;  // 0
};
struct ScnAllocRecord {
    uint8_t uuid[16];  // 0: big-endian
    char name[100];    // 16: NUL-terminated
};
struct PortStatsReply {
    Le32 c[5];  // 0, 4, 8, 12, 16
};
struct PortResultReply {
    Le32 code;           // 0: management code or event bits
    Le16 handle;         // 4
    uint8_t management;  // 6
};
#pragma pack(pop)
static_assert(sizeof(PortOpenRecord) == 53);
static_assert(sizeof(PortStateRecord) == 11);
static_assert(sizeof(PortCheckReply) == 10);
static_assert(sizeof(PortClearErrorReply) == 10);
static_assert(sizeof(PortWriteHead) == 10);
static_assert(sizeof(ScnAllocRecord) == 116);
static_assert(sizeof(PortStatsReply) == 20);
static_assert(sizeof(PortResultReply) == 7);

}  // namespace zorian
