// Request codes of the driver's RFCOMM ports, the codes its port-result request reports
// (management codes and event bits) and the values its requests take.
#pragma once

#include "drivers/interface/driver_codes.h"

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

static_assert(IOCTL_PORT_OPEN == 0x2A0404 && IOCTL_PORT_WRITE == 0x2A0438);
static_assert(IOCTL_PORT_ASSIGN_COM == 0x2A0464 && Zorian_IOCTL_PORT_RESULT == 0x2A0468);

// Port handles run from 1 to 20; the driver chooses them.
inline constexpr WORD PORT_MAX_HANDLES = 20;
// The handles of the LAN access links a host serves (PPP over the driver's own RFCOMM channel)
// start here, apart from the host's port handles; the port-control request takes them too, so
// that the host can drop DTR and carrier on such a link and end it.
inline constexpr WORD PORT_FIRST_LAN_HANDLE = 0x0100;
inline constexpr WORD PORT_LAST_LAN_HANDLE = 0x01FF;

// Connection results of the port-result request (management): 0 up; any other code failed or
// ended (15 failed before it came up, 21 closed by the peer, 22 link lost).
inline constexpr DWORD PORT_MGMT_UP = 0;
inline constexpr DWORD PORT_MGMT_START_FAILED = 15;
inline constexpr DWORD PORT_MGMT_CLOSED = 21;
inline constexpr DWORD PORT_MGMT_LINK_LOST = 22;

// Event bits of ordinary port events; the bits not named here are passed through unchanged.
inline constexpr DWORD PORT_EV_RXCHAR = 0x00001;       // data received
inline constexpr DWORD PORT_EV_TXEMPTY = 0x00004;      // transmit queue drained
inline constexpr DWORD PORT_EV_CTS = 0x00008;          // CTS changed
inline constexpr DWORD PORT_EV_DSR = 0x00010;          // DSR changed
inline constexpr DWORD PORT_EV_CTSS = 0x00400;         // CTS is on
inline constexpr DWORD PORT_EV_DSRS = 0x00800;         // DSR is on
inline constexpr DWORD PORT_EV_CONNECT_ERR = 0x08000;  // connection error or closed
inline constexpr DWORD PORT_EV_FC = 0x10000;           // flow control changed
inline constexpr DWORD PORT_EV_FCS = 0x20000;          // flow control set

// Modem control signals of the control request.
inline constexpr BYTE PORT_SET_DTRDSR = 1;
inline constexpr BYTE PORT_CLR_DTRDSR = 2;
inline constexpr BYTE PORT_SET_CTSRTS = 3;
inline constexpr BYTE PORT_CLR_CTSRTS = 4;
inline constexpr BYTE PORT_SET_RI = 5;
inline constexpr BYTE PORT_CLR_RI = 6;
inline constexpr BYTE PORT_SET_DCD = 7;
inline constexpr BYTE PORT_CLR_DCD = 8;

// Purge flags.
inline constexpr BYTE PORT_PURGE_TXCLEAR = 1;
inline constexpr BYTE PORT_PURGE_RXCLEAR = 2;

// Byte blocks that only the driver interprets.
inline constexpr int PORT_STATE_LEN = 9;
inline constexpr int PORT_STATUS_LEN = 8;
inline constexpr int PORT_QUEUE_STATUS_LEN = 8;
