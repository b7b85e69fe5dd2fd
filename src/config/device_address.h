// Device addresses as the registry names them: "%02x:%02x:%02x:%02x:%02x:%02x", lower-case
// hex, first byte of the 6-byte address first.
#pragma once

#include "win32/types.h"

#include <cstddef>

inline constexpr size_t kDeviceAddressSize = 6;
inline constexpr size_t kDeviceAddressTextSize = 18;  // 17 characters and the NUL

// Writes the text of `addr` (6 bytes) into `text` (kDeviceAddressTextSize bytes).
void DeviceAddressToText(const BYTE* addr, char* text);

// Parses a text of that form (hex digits of either case) into `addr`; false, and `addr`
// untouched, when the text is not an address.
bool DeviceAddressFromText(const char* text, BYTE* addr);
