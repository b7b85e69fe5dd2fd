// Basic Bluetooth types of the records that cross between the stack and the driver.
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
