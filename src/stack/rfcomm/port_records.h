// Request and reply records of the driver's RFCOMM port requests. Integers little-endian.
#pragma once

#include "drivers/interface/driver_codes.h"
#include "win32/types.h"

#include <cstddef>

inline constexpr DWORD IOCTL_PORT_OPEN = StackIoctl(0x101);              // 0x2A0404
inline constexpr DWORD IOCTL_PORT_EVENT_MASK = StackIoctl(0x102);        // 0x2A0408
inline constexpr DWORD IOCTL_PORT_CLOSE = StackIoctl(0x103);             // 0x2A040C
inline constexpr DWORD IOCTL_PORT_CHECK_CONNECTION = StackIoctl(0x104);  // 0x2A0410
inline constexpr DWORD IOCTL_PORT_SETSTATE = StackIoctl(0x105);          // 0x2A0414
inline constexpr DWORD IOCTL_PORT_GETSTATE = StackIoctl(0x106);          // 0x2A0418
inline constexpr DWORD IOCTL_PORT_CONTROL = StackIoctl(0x107);           // 0x2A041C
inline constexpr DWORD IOCTL_PORT_GET_MODEMSTATUS = StackIoctl(0x108);   // 0x2A0420
inline constexpr DWORD IOCTL_PORT_CLEAR_ERROR = StackIoctl(0x109);       // 0x2A0424
inline constexpr DWORD IOCTL_PORT_SEND_ERROR = StackIoctl(0x10A);        // 0x2A0428
inline constexpr DWORD IOCTL_PORT_GET_QUEUESTATUS = StackIoctl(0x10B);   // 0x2A042C
inline constexpr DWORD IOCTL_PORT_PURGE = StackIoctl(0x10C);             // 0x2A0430
inline constexpr DWORD IOCTL_PORT_READ = StackIoctl(0x10D);              // 0x2A0434
inline constexpr DWORD IOCTL_PORT_WRITE = StackIoctl(0x10E);             // 0x2A0438
inline constexpr DWORD IOCTL_PORT_ALLOCATE_SCN = StackIoctl(0x110);      // 0x2A0440
inline constexpr DWORD IOCTL_PORT_FREE_SCN = StackIoctl(0x111);          // 0x2A0444
inline constexpr DWORD IOCTL_PORT_FLOW_CONTROL = StackIoctl(0x112);      // 0x2A0448
inline constexpr DWORD IOCTL_PORT_STATS = StackIoctl(0x114);             // 0x2A0450
inline constexpr DWORD IOCTL_PORT_TRACE_LEVEL = StackIoctl(0x115);       // 0x2A0454
inline constexpr DWORD IOCTL_PORT_ASSIGN_COM = StackIoctl(0x119);        // 0x2A0464
inline constexpr DWORD Zorian_IOCTL_PORT_RESULT = StackIoctl(0x11A);     // 0x2A0468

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

struct PortOpenReply {
    WORD result;  // 0: 0 success
    WORD handle;  // 2
};
static_assert(sizeof(PortOpenReply) == 4);

struct PortMaskRequest {
    WORD handle;  // 0
    DWORD mask;   // 2
};
static_assert(sizeof(PortMaskRequest) == 6);

struct PortByteRequest {
    WORD handle;  // 0
    BYTE value;   // 2
};
static_assert(sizeof(PortByteRequest) == 3);

struct PortStateRequest {
    WORD handle;    // 0
    BYTE state[9];  // 2
};
static_assert(sizeof(PortStateRequest) == 11);

struct PortCheckReply {
    BYTE peer[6];    // 0
    WORD mtu;        // 6
    BYTE unused[2];  // 8
};
static_assert(sizeof(PortCheckReply) == 10);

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

struct PortStatsReply {
    DWORD counter[5];  // 0, 4, 8, 12, 16
};
static_assert(sizeof(PortStatsReply) == 20);

struct PortResultReply {
    DWORD code;       // 0: management code or event bits
    WORD handle;      // 4: 0 when there is nothing to report
    BYTE management;  // 6
};
static_assert(sizeof(PortResultReply) == 7);

#pragma pack(pop)

inline constexpr size_t PORT_NAME_MAX = 99;
