// Basic Bluetooth types shared by the stack access layer and its users.
#pragma once

#include "win32/types.h"

// Device address, most significant byte first.
inline constexpr int BD_ADDR_LEN = 6;
using BD_ADDR = BYTE[BD_ADDR_LEN];

// Class of device: service-class bits, major class, minor class and format bits.
inline constexpr int DEV_CLASS_LEN = 3;
using DEV_CLASS = BYTE[DEV_CLASS_LEN];

inline constexpr int LINK_KEY_LEN = 16;
using LINK_KEY = BYTE[LINK_KEY_LEN];

// Remote and local device names travel in fixed 248-byte fields, not always NUL-terminated.
inline constexpr int BD_NAME_LEN = 248;

inline constexpr int BD_FEATURES_LEN = 8;

// PINs travel in fixed 16-byte fields.
inline constexpr int PIN_CODE_LEN = 16;

// The services a device is trusted for: two 32-bit words.
struct TrustedServiceMask {
    DWORD word[2];
};
static_assert(sizeof(TrustedServiceMask) == 8);

// Results of the BTM request functions.
enum BtmStatus : WORD {
    BTM_SUCCESS = 0,
    BTM_CMD_STARTED = 1,
    BTM_BUSY = 2,
    BTM_ILLEGAL_VALUE = 5,
    BTM_NO_RESOURCES = 6,  // request not sent (functions that report it as 6)
    BTM_NOT_SENT = 9,      // request not sent (every other function with a status result)
    BTM_LOCAL_VERSION_UNREADABLE = 10,
    BTM_DEVICE_NOT_UP = 12,
};

// Reason byte of a refused PIN or authorization reply.
inline constexpr BYTE BTM_REPLY_ACCEPT = 0;
inline constexpr BYTE BTM_REPLY_REFUSE = 11;
