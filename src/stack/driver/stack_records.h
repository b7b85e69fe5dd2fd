// Byte layouts of the stack's start-up configuration and of the device helper library's port
// list. Integers are little-endian; offsets are from the start of each record. The records of
// the transport and trace requests are the driver's (drivers/interface/driver_records.h).
#pragma once

#include "drivers/interface/driver_records.h"
#include "win32/types.h"

#include <cstddef>

#pragma pack(push, 1)

enum StackTransportType : BYTE {
    STACK_TRANSPORT_SERIAL = 0,
    STACK_TRANSPORT_BCSP = 3,
    STACK_TRANSPORT_NONE = 2,  // what the server host uses when nothing is configured
};

inline constexpr BYTE STACK_COM_PORT_FIND_BCSP = 255;

// Given by the server host to BtStack_Init and copied. The trace callback field stays 32 bits
// wide on a 64-bit build: it holds a token from BtStack_TraceCallbackToken, not a pointer.
struct StackTransportConfig {
    BYTE type;            // 0: StackTransportType
    BYTE comPort;         // 1: 255 = find the BCSP port by its description
    DWORD baudRate;       // 2
    BYTE stopBits;        // 6
    BYTE parity;          // 7
    BYTE byteSize;        // 8
    BYTE flowControl;     // 9
    BYTE deviceDelay;     // 10: ticks before adding a BCSP target on the 95/98/Me family
    DWORD traceCallback;  // 11: token of the protocol trace callback, 0 = none
};
static_assert(sizeof(StackTransportConfig) == 15);
static_assert(offsetof(StackTransportConfig, traceCallback) == 11);

// One entry of the device helper library's port list.
inline constexpr int SORRIN_MAX_PORTS = 127;
struct SorrinPortEntry {
    char description[260];  // 0
    char hardwareId[260];   // 260
    DWORD comPort;          // 520
};
static_assert(sizeof(SorrinPortEntry) == 524);

#pragma pack(pop)
