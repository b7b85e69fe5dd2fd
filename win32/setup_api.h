// Device sets: the present interfaces of a device interface class and their paths, as a program
// finds a plug-and-play device to open with CreateFileA.
//
// The radio offers one interface class, win32::kRadioInterfaceClass (device.h). A set holds the
// interface devices of that class that open at the moment it is made; a set of any other class
// is empty. A set is a handle of the process's handle table.
#pragma once

#include "win32/types.h"

using HDEVINFO = HANDLE;

inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

// The path runs on past the end of the structure, into the room the caller gave.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;  // sizeof the structure itself, whatever room follows
    CHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

// Only present device interfaces of one class (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, no
// enumerator); other flags fail with ERROR_INVALID_FLAGS. INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
// Interface `index` of the set; FALSE with ERROR_NO_MORE_ITEMS past the last one.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* classGuid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA data);
// The interface's path. Without room (detail null and size 0) FALSE with
// ERROR_INSUFFICIENT_BUFFER and *requiredSize set; a detail whose cbSize is wrong fails with
// ERROR_INVALID_USER_BUFFER.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
