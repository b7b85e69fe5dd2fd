// The records that WM_DEVICECHANGE carries in lParam for device arrival and removal: a common
// header, and for a serial or parallel port the header followed by the port's NUL-terminated
// name. dbch_size counts the whole record, name and terminator included.
#pragma once

#include "win32/types.h"

#include <cstddef>

inline constexpr DWORD DBT_DEVTYP_PORT = 3;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

struct DEV_BROADCAST_PORT_A {
    DWORD dbcp_size;
    DWORD dbcp_devicetype;
    DWORD dbcp_reserved;
    char dbcp_name[1];
};

inline constexpr size_t kDevBroadcastPortNameOffset = offsetof(DEV_BROADCAST_PORT_A, dbcp_name);
static_assert(kDevBroadcastPortNameOffset == sizeof(DEV_BROADCAST_HDR));
