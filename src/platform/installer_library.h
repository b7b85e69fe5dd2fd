// The suite's installation library "Varn_ins.dll", loaded for each call and freed after it:
// what the device installer has installed.
#pragma once

#include "win32/types.h"

// COM port numbers 0 to 126 index the installed-port table.
inline constexpr int kComPortTableSize = 127;

// The installation library's HID walk calls this with each installed HID device's address;
// returning 0 stops the walk.
using InstalledHidCallback = int (*)(const BYTE* address, void* context);

// Marks table[n] (kComPortTableSize entries, not cleared here) for each installed virtual COM
// port that is free for the pool; false when the library or its export is missing.
bool InstallerListInstalledPorts(int* table);
// Whether a device of that hardware id is installed; FALSE when the library or its export is
// missing.
BOOL InstallerIsDeviceInstalled(const char* hardwareId);
// Walks the installed HID devices; *result is the walk's result (1223 when the callback stopped
// it, else 0). FALSE when the library or its export is missing.
BOOL InstallerEnumInstalledHid(InstalledHidCallback callback, void* context, DWORD* result);
