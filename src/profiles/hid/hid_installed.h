// The HID devices the device installer has installed. Each has a hardware key below
// HKLM "System\CurrentControlSet\Enum\HIDClass", named after its address (12 hex digits),
// holding a copy of the HID description it was installed from ("BDAddr", "Usage",
// "ReportDescriptor", ...). The installer makes and removes these keys; the names must stay the
// same as the installer's.
#pragma once

#include "win32/registry.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

inline constexpr char kHidDeviceKeysRoot[] = "System\\CurrentControlSet\\Enum\\HIDClass";
inline constexpr BYTE kAnyAddress[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Calls `visit` with every installed device's key (read access) until it answers false. True
// when the walk was stopped.
bool EnumHidDeviceKeys(const std::function<bool(HKEY key)>& visit);

// Whether a device of that address (any for FF:FF:FF:FF:FF:FF) and usage (any for 0xFF) is
// installed.
bool IsHidDeviceInstalled(const BYTE* addr, BYTE usage);

// What a radio keeping a HID device list needs from the installed description.
struct InstalledHid {
    DWORD supervisionTimeout = 0;
    DWORD attributes = 0;
    DWORD vendorId = 0;
    DWORD productId = 0;
    DWORD versionNumber = 0;
    std::vector<BYTE> reportDescriptor;  // at most 1024 bytes, never empty
};
// The installed description of the device whose "Usage" equals `usage`.
std::optional<InstalledHid> ReadInstalledHid(const BYTE* addr, BYTE usage);

// Has the device installer make the device node for the description last written: a pointing
// device (usage bit 0x80) or a keyboard.
bool InstallHid(BYTE usage);
// Has the device installer remove the device.
bool UninstallHid(const BYTE* addr);
