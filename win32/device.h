// Devices behind CreateFileA("\\.\Name"): DeviceIoControl and blocking reads on them.
//
// A device handle is one connection to the virtual radio. By default that connection is a UNIX
// socket to the radio daemon (win32/device_socket.h); a test can install a provider that hands out
// in-process connections instead (drivers/radio/inprocess.h does).
//
// Semantics the callers rely on:
// - DeviceIoControl sends {code, input bytes, output capacity} and blocks until the device answers
//   {success, system error, output bytes}. Several threads may have requests outstanding on one
//   handle at once; each gets its own answer.
// - A blocking read is an ordinary request that the device answers when it has something. When
//   the handle is closed (CloseHandle, from any thread) every request still outstanding on it
//   completes with success and 0 bytes. Device handles live in the process's handle table
//   (win32/handle.h) like every other kernel handle.
// - When the device goes away (the daemon ends), outstanding and later requests fail with
//   ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include "win32/handle.h"
#include "win32/file_attributes.h"
#include "win32/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;  // taken; requests stay synchronous

inline constexpr DWORD METHOD_BUFFERED = 0;
inline constexpr DWORD FILE_ANY_ACCESS = 0;
inline constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Opens "\\.\Name" of a registered device kind (see win32::ParseDeviceName). Other paths fail
// with ERROR_PATH_NOT_FOUND; an unknown device name with ERROR_FILE_NOT_FOUND.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Synchronous only: a non-null overlapped fails with ERROR_INVALID_PARAMETER. At most outSize
// bytes are copied; *bytesReturned (required) receives their number.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inSize,
                     LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);

namespace win32 {

// The kinds of device the radio offers, with their names:
// "\\.\Zorian" (and ".VXD") the stack driver; "\\.\Selvra", "\\.\Nuvolt" (and ".VXD") the serial
// and BCSP transport drivers; "\\.\KrxUSB-n" (n 0 to 9) the USB transport driver's instance n;
// "\\?\zorian#radio#n#{class}" (n 0 to 9, class kRadioInterfaceClass in braces) interface device
// n of the PCI and PC Card transport driver, as the device set of that class lists its path.
// Names compare without case. Admin is the radio's own administration channel (no device name).
enum class DeviceKind : uint8_t { Stack = 1, Serial = 2, Bcsp = 3, Usb = 4, Admin = 5, Interface = 6 };

struct DeviceName {
    DeviceKind kind;
    uint8_t unit;  // n of "\\.\KrxUSB-n" or of an interface device, else 0
    bool operator==(const DeviceName&) const = default;
};

// The device interface class under which the PCI and PC Card transport driver registers its
// radios: {0B3E52D4-7C19-4A86-9F2D-61E04C8A3B57}.
inline constexpr GUID kRadioInterfaceClass = {
    0x0B3E52D4, 0x7C19, 0x4A86, {0x9F, 0x2D, 0x61, 0xE0, 0x4C, 0x8A, 0x3B, 0x57}};
inline constexpr uint8_t kInterfaceDeviceUnits = 10;

// "\\.\Zorian" -> {Stack, 0}; nullopt for anything that is not a radio device path.
std::optional<DeviceName> ParseDeviceName(std::string_view path);
// The path of interface device n ("\\?\zorian#radio#n#{...}").
std::string InterfaceDevicePath(uint8_t unit);

struct DeviceReply {
    bool ok = false;
    DWORD error = 0;
    std::vector<uint8_t> out;
};

// The answer to a request sent without waiting for it (DeviceConnection::Post).
class PendingReply {
  public:
    virtual ~PendingReply() = default;
    // The answer once it has begun to come (the rest of it is waited for), or nullopt at once
    // while nothing of it has: a caller that found AnswerDescriptor readable may have seen the
    // answer of a request another thread took meanwhile, and must not then wait here for one
    // that only its own later work would bring. A connection closed meanwhile answers success
    // with 0 bytes, as it does a waiting request. Not called again once it gave the answer.
    virtual std::optional<DeviceReply> TakeIfCome() = 0;
};

// One open device: what a handle refers to.
class DeviceConnection {
  public:
    virtual ~DeviceConnection() = default;
    // Sends one request and blocks until it is answered; callable from several threads at once.
    virtual DeviceReply Control(DWORD code, std::span<const uint8_t> in, DWORD outCapacity) = 0;
    // Sends one request and returns once it is on its way; the device handles it after every
    // request sent earlier on this connection. Its answer is kept until Wait takes it; a
    // PendingReply dropped unwaited lets the answer go. A connection that cannot send without
    // waiting answers here, before it returns (this default).
    virtual std::unique_ptr<PendingReply> Post(DWORD code, std::span<const uint8_t> in,
                                               DWORD outCapacity);
    // A descriptor that turns readable (poll) when an answer has come on this connection or the
    // device went away, for a thread that waits on it beside other things and takes the answer
    // with PendingReply::TakeIfCome; -1 when the connection has none (then Post waits).
    virtual int AnswerDescriptor() const { return -1; }
    // Completes every outstanding request with success and 0 bytes; later requests fail with
    // ERROR_INVALID_HANDLE. Called once, by CloseHandle.
    virtual void Close() = 0;
};

// Makes the connection for a device name; on failure returns null and sets error.
using DeviceProvider =
    std::function<std::shared_ptr<DeviceConnection>(const DeviceName& name, DWORD& error)>;

// Replaces the provider for this process; an empty provider restores the default (the radio
// daemon's socket). Handles opened earlier keep their connections.
void SetDeviceProvider(DeviceProvider provider);

// The connection for a device name, through the provider of this process or else the radio
// daemon's socket; null with error set when the device cannot be reached or is not there.
std::shared_ptr<DeviceConnection> ConnectDevice(const DeviceName& name, DWORD& error);

// The connection a device handle refers to; null when the handle is no open device.
std::shared_ptr<DeviceConnection> DeviceConnectionOf(HANDLE device);

// Wraps a connection in a handle of the process's handle table, as CreateFileA does. The
// connection closes when the last handle to it does (CloseHandle, DuplicateHandle).
HANDLE OpenDeviceHandle(std::shared_ptr<DeviceConnection> connection);

}  // namespace win32
