// Byte layouts of the records of the stack driver's control, transport and trace requests.
// Integers are little-endian; offsets are from the start of each record.
#pragma once

#include "win32/types.h"

#include <cstddef>

#pragma pack(push, 1)

// Input of the transport driver's add-target request.
struct TransportAddTargetRecord {
    char portName[10];  // 0: "COM%d", NUL-terminated
    DWORD baudRate;     // 10
    BYTE byteSize;      // 14
    BYTE parity;        // 15
    BYTE stopBits;      // 16
    BYTE flowControl;   // 17
};
static_assert(sizeof(TransportAddTargetRecord) == 18);
static_assert(offsetof(TransportAddTargetRecord, baudRate) == 10);

// Reply of the transport information request.
struct TransportInfoReply {
    DWORD type;      // 0: 1 USB, 2 device interface, 3 serial, 4 other, 5 BCSP
    DWORD targetId;  // 4
    BYTE name[80];   // 8
};
static_assert(sizeof(TransportInfoReply) == 88);
static_assert(offsetof(TransportInfoReply, name) == 8);

// A protocol trace record as the driver delivers it. The header's two lengths say how much of
// the payload is filled.
inline constexpr DWORD PROTOCOL_TRACE_RECORD_LEN = 1608;
struct ProtocolTraceRecord {
    WORD type;                                    // 0
    WORD firstLength;                             // 2
    WORD secondLength;                            // 4
    WORD value;                                   // 6
    BYTE payload[PROTOCOL_TRACE_RECORD_LEN - 8];  // 8
};
static_assert(sizeof(ProtocolTraceRecord) == PROTOCOL_TRACE_RECORD_LEN);
static_assert(offsetof(ProtocolTraceRecord, payload) == 8);

// The driver's statistics of one link, the reply of the RFCOMM port, L2CAP channel and PAN
// statistics requests: five 32-bit counters, c0 bytes sent, c1 bytes received, c2 packets sent,
// c3 packets received, c4 seconds connected.
struct LinkStatsReply {
    DWORD counter[5];  // 0, 4, 8, 12, 16
};
static_assert(sizeof(LinkStatsReply) == 20);

// The same counters as the stack hands them to its callers, and they to client programs:
// c0, c4, c2, c3, c1. The connection manager may put its own link state in word 0.
struct BtConnectionStats {
    DWORD words[5];
};
static_assert(sizeof(BtConnectionStats) == 20);

#pragma pack(pop)

inline void PlaceLinkStatistics(const LinkStatsReply& reply, BtConnectionStats* stats) {
    static constexpr int kOrder[5] = {0, 4, 2, 3, 1};
    for (int i = 0; i < 5; ++i)
        stats->words[i] = reply.counter[kOrder[i]];
}
