// Request and reply records of the driver's RFCOMM port requests, byte for byte: integers
// little-endian, offsets from the start of each record.
#pragma once

#include "drivers/interface/port_codes.h"
#include "win32/types.h"

#include <cstddef>

#pragma pack(push, 1)

struct PortOpenRequest {
    WORD uuid16;     // 0: short service UUID (OBEX ports send 0x0008)
    BYTE zeros[40];  // 2
    BYTE scn;        // 42
    BYTE zero;       // 43
    BYTE isServer;   // 44
    WORD mtu;        // 45: 0 lets the driver choose
    BYTE peer[6];    // 47
};
static_assert(sizeof(PortOpenRequest) == 53);
static_assert(offsetof(PortOpenRequest, scn) == 42 && offsetof(PortOpenRequest, isServer) == 44);
static_assert(offsetof(PortOpenRequest, mtu) == 45 && offsetof(PortOpenRequest, peer) == 47);

// The request of every port request that takes the handle alone.
struct PortHandleRequest {
    WORD handle;  // 0
};
static_assert(sizeof(PortHandleRequest) == 2);

struct PortOpenReply {
    WORD result;       // 0: 0 success
    WORD handle;       // 2
    DWORD generation;  // 4: tells this port from the handle's earlier and later ports
};
static_assert(sizeof(PortOpenReply) == 8);
static_assert(offsetof(PortOpenReply, generation) == 4);
// A caller that offers room for the result and the handle alone gets those.
inline constexpr size_t PORT_OPEN_REPLY_SHORT = offsetof(PortOpenReply, generation);

struct PortMaskRequest {
    WORD handle;  // 0
    DWORD mask;   // 2
};
static_assert(sizeof(PortMaskRequest) == 6);
static_assert(offsetof(PortMaskRequest, mask) == 2);

struct PortByteRequest {
    WORD handle;  // 0
    BYTE value;   // 2
};
static_assert(sizeof(PortByteRequest) == 3);

struct PortStateRequest {
    WORD handle;                 // 0
    BYTE state[PORT_STATE_LEN];  // 2
};
static_assert(sizeof(PortStateRequest) == 11);

struct PortCheckReply {
    BYTE peer[6];    // 0
    WORD mtu;        // 6
    BYTE unused[2];  // 8
};
static_assert(sizeof(PortCheckReply) == 10);
static_assert(offsetof(PortCheckReply, mtu) == 6);

struct PortClearErrorReply {
    WORD errors;     // 0
    BYTE status[8];  // 2
};
static_assert(sizeof(PortClearErrorReply) == 10);

struct PortWriteHeader {
    WORD handle;   // 0
    DWORD length;  // 2
    BYTE pad[4];   // 6: not significant
};
static_assert(sizeof(PortWriteHeader) == 10);
static_assert(offsetof(PortWriteHeader, length) == 2);

struct PortWriteReply {
    WORD written;  // 0: bytes the driver took
};
static_assert(sizeof(PortWriteReply) == 2);

// The older write form that PORT_Test sends: no data follows.
struct PortTestRequest {
    WORD handle;   // 0
    DWORD value;   // 2
    DWORD length;  // 6
};
static_assert(sizeof(PortTestRequest) == 10);

struct ScnAllocateRequest {
    BYTE uuid[16];   // 0: most significant byte first
    char name[100];  // 16: NUL-terminated, at most 99 characters
};
static_assert(sizeof(ScnAllocateRequest) == 116);
static_assert(offsetof(ScnAllocateRequest, name) == 16);

// A port-result read. A reader that names the port's generation (from the open's reply) is
// answered only with that port's results: once its handle serves a later port, the read gets the
// empty "port gone" answer. The shorter form, the handle alone, reads whichever port the handle
// holds.
struct PortResultRequest {
    WORD handle;       // 0
    DWORD generation;  // 2: 0 for any
};
static_assert(sizeof(PortResultRequest) == 6);
static_assert(offsetof(PortResultRequest, generation) == 2);

// The statistics request is answered with a LinkStatsReply (driver_records.h).

struct PortResultReply {
    DWORD code;       // 0: management code or event bits
    WORD handle;      // 4: 0 when there is nothing to report
    BYTE management;  // 6
};
static_assert(sizeof(PortResultReply) == 7);
static_assert(offsetof(PortResultReply, handle) == 4 && offsetof(PortResultReply, management) == 6);

#pragma pack(pop)

// The longest service name a server channel is allocated under.
inline constexpr size_t PORT_NAME_MAX = 99;
