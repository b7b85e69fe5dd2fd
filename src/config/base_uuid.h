// The Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB in GUID layout, whose Data1
// holds a short (16- or 32-bit) service value: the configuration records and the stack's UUID
// record both place short values on it.
#pragma once

#include "win32/types.h"

inline constexpr GUID kBluetoothBaseUuid = {
    0x00000000, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
