// Request codes of the kernel-mode stack driver and of the transport drivers, and the device
// names they are reached by. Stack requests have device type 0x2A and buffered transfer:
// code = 0x2A0000 + 4 x function number.
#pragma once

#include "win32/device.h"
#include "win32/types.h"

constexpr DWORD StackIoctl(DWORD function) {
    return 0x2A0000u + 4u * function;
}

inline constexpr DWORD IOCTL_STACK_DRIVER_VERSION = StackIoctl(0x1FF);  // 0x2A07FC
inline constexpr DWORD IOCTL_STACK_DRIVER_VERSION_ALT = 0xEC5407FCu;  // same function, type 0xEC54
inline constexpr DWORD IOCTL_STACK_START = StackIoctl(0x200);         // 0x2A0800
inline constexpr DWORD IOCTL_STACK_STOP = StackIoctl(0x201);          // 0x2A0804
inline constexpr DWORD IOCTL_TRACE_READ = StackIoctl(0x175);          // 0x2A05D4
inline constexpr DWORD IOCTL_TRACE_DISABLE = StackIoctl(0x176);       // 0x2A05D8
inline constexpr DWORD IOCTL_TRACE_SET_FLAGS = StackIoctl(0x177);     // 0x2A05DC
inline constexpr DWORD IOCTL_HCI_CMD_WITH_WAIT = StackIoctl(0x142);   // 0x2A0508
inline constexpr DWORD IOCTL_TRANSPORT_INFO = StackIoctl(0x147);      // 0x2A051C
inline constexpr DWORD IOCTL_MODE_SWITCH = StackIoctl(0x1CA);         // 0x2A0728
inline constexpr DWORD IOCTL_QUERY_PAIR = StackIoctl(0x1CB);          // 0x2A072C
inline constexpr DWORD IOCTL_QUERY_BYTE = StackIoctl(0x1CC);          // 0x2A0730

// Transport drivers (device type 0x22).
inline constexpr DWORD IOCTL_TRANSPORT_ADD_TARGET = 0x221C00u;
inline constexpr DWORD IOCTL_TRANSPORT_DELETE_TARGET = 0x221C04u;
inline constexpr DWORD IOCTL_TRANSPORT_WRITE_PDU = 0x221C10u;  // serial, BCSP: target id + PDU
inline constexpr DWORD IOCTL_TRANSPORT_READ_PDU = 0x221C30u;   // in: [target id,] timeout ms
// Interface devices of the suite's own radio interface class (the PCI and PC Card transport
// driver registers them under it; the device table of win32/ serves them).
inline constexpr GUID RADIO_INTERFACE_CLASS_GUID = win32::kRadioInterfaceClass;
inline constexpr DWORD IOCTL_INTERFACE_WRITE_PDU = 0x221C08u;
inline constexpr DWORD IOCTL_INTERFACE_HARDWARE_ID = 0x221C24u;
inline constexpr DWORD IOCTL_INTERFACE_DEVICE_NAME = 0x221C28u;
// USB transport instances.
inline constexpr DWORD IOCTL_USB_WAKE_INFO = 0x2222E0u;    // 44 bytes; u32 at 4: remote wake-up
inline constexpr DWORD IOCTL_USB_HARDWARE_ID = 0x2222ACu;  // 256 bytes, UTF-16
inline constexpr DWORD IOCTL_USB_DEVICE_NAME = 0x2222B0u;  // 256 bytes, UTF-16
inline constexpr DWORD IOCTL_TRANSPORT_SET_FLAG = 0x2222F4u;
inline constexpr DWORD IOCTL_TRANSPORT_DEVICE_FLAGS = 0x2222F8u;  // 4 bytes
inline constexpr DWORD TRANSPORT_FLAG_IN_USE = 0x8000;  // the device the stack uses
inline constexpr DWORD TRANSPORT_TEXT_SIZE = 256;       // hardware id and name replies, bytes

inline constexpr const char* STACK_DEVICE_NAME = "\\\\.\\Zorian";
inline constexpr const char* STACK_DEVICE_NAME_VXD = "\\\\.\\Zorian.VXD";
inline constexpr const char* SERIAL_TRANSPORT_NAME = "\\\\.\\Selvra";
inline constexpr const char* SERIAL_TRANSPORT_NAME_VXD = "\\\\.\\Selvra.VXD";
inline constexpr const char* BCSP_TRANSPORT_NAME = "\\\\.\\Nuvolt";
inline constexpr const char* BCSP_TRANSPORT_NAME_VXD = "\\\\.\\Nuvolt.VXD";
// Instance n of the USB transport, 0 to 9.
inline constexpr const char* USB_TRANSPORT_NAME_FORMAT = "\\\\.\\KrxUSB-%d";
inline constexpr int USB_TRANSPORT_INSTANCES = 10;
