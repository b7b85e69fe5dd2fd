#include "win32/device.h"

#include "win32/device_socket.h"
#include "win32/errors.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace win32 {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct ProviderSlot {
    std::mutex lock;
    DeviceProvider provider;
};
ProviderSlot& Provider() {
    static ProviderSlot slot;
    return slot;
}

// What a device handle refers to. A call holds the connection, not this object, while it waits,
// so that closing the last handle destroys this object and ends the calls still waiting.
class DeviceObject final : public HandleObject {
  public:
    explicit DeviceObject(std::shared_ptr<DeviceConnection> c) : connection(std::move(c)) {}
    ~DeviceObject() override { connection->Close(); }
    const std::shared_ptr<DeviceConnection> connection;
};

std::shared_ptr<DeviceConnection> Find(HANDLE h) {
    auto object = LookupHandleAs<DeviceObject>(h);
    return object ? object->connection : nullptr;
}

// "{0b3e52d4-7c19-4a86-9f2d-61e04c8a3b57}": the interface class as a device path ends with it.
std::string ClassText() {
    const GUID& g = kRadioInterfaceClass;
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The answer of a connection that answered at once.
class AnsweredReply final : public PendingReply {
  public:
    explicit AnsweredReply(DeviceReply reply) : reply_(std::move(reply)) {}
    std::optional<DeviceReply> TakeIfCome() override { return std::move(reply_); }

  private:
    DeviceReply reply_;
};

}  // namespace

std::unique_ptr<PendingReply> DeviceConnection::Post(DWORD code, std::span<const uint8_t> in,
                                                     DWORD outCapacity) {
    return std::make_unique<AnsweredReply>(Control(code, in, outCapacity));
}

std::shared_ptr<DeviceConnection> DeviceConnectionOf(HANDLE device) {
    return Find(device);
}

std::string InterfaceDevicePath(uint8_t unit) {
    return "\\\\?\\zorian#radio#" + std::to_string(unit) + "#" + ClassText();
}

std::optional<DeviceName> ParseDeviceName(std::string_view path) {
    for (uint8_t unit = 0; unit < kInterfaceDeviceUnits; ++unit)
        if (EqualNoCase(path, InterfaceDevicePath(unit)))
            return DeviceName{DeviceKind::Interface, unit};
    constexpr std::string_view prefix = "\\\\.\\";
    if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view name = path.substr(prefix.size());
    if (name.size() > 4 && EqualNoCase(name.substr(name.size() - 4), ".VXD"))
        name.remove_suffix(4);
    if (EqualNoCase(name, "Zorian"))
        return DeviceName{DeviceKind::Stack, 0};
    if (EqualNoCase(name, "Selvra"))
        return DeviceName{DeviceKind::Serial, 0};
    if (EqualNoCase(name, "Nuvolt"))
        return DeviceName{DeviceKind::Bcsp, 0};
    constexpr std::string_view usb = "KrxUSB-";
    if (name.size() == usb.size() + 1 && EqualNoCase(name.substr(0, usb.size()), usb) &&
        std::isdigit(static_cast<unsigned char>(name.back())))
        return DeviceName{DeviceKind::Usb, static_cast<uint8_t>(name.back() - '0')};
    return std::nullopt;
}

void SetDeviceProvider(DeviceProvider provider) {
    auto& slot = Provider();
    std::lock_guard g(slot.lock);
    slot.provider = std::move(provider);
}

std::shared_ptr<DeviceConnection> ConnectDevice(const DeviceName& name, DWORD& error) {
    DeviceProvider provider;
    {
        auto& slot = Provider();
        std::lock_guard g(slot.lock);
        provider = slot.provider;
    }
    error = 0;
    auto conn = provider ? provider(name, error)
                         : ConnectRadio(RadioSocketPath(), name, RadioControllerName(), error);
    if (!conn && error == 0)
        error = ERROR_FILE_NOT_FOUND;
    return conn;
}

HANDLE OpenDeviceHandle(std::shared_ptr<DeviceConnection> connection) {
    return InsertHandle(std::make_shared<DeviceObject>(std::move(connection)));
}

}  // namespace win32

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string_view path(fileName);
    auto name = win32::ParseDeviceName(path);
    if (!name) {
        SetLastError(path.starts_with("\\\\.\\") || path.starts_with("\\\\?\\")
                         ? ERROR_FILE_NOT_FOUND
                         : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    std::shared_ptr<win32::DeviceConnection> conn = win32::ConnectDevice(*name, error);
    if (!conn) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return win32::OpenDeviceHandle(std::move(conn));
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                     DWORD outSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    if (overlapped != nullptr || bytesReturned == nullptr || (inSize && !inBuffer) ||
        (outSize && !outBuffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesReturned = 0;
    auto conn = win32::Find(device);
    if (!conn) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto* in = static_cast<const uint8_t*>(inBuffer);
    win32::DeviceReply reply = conn->Control(code, {in, inSize}, outSize);
    if (!reply.ok) {
        SetLastError(reply.error ? reply.error : ERROR_GEN_FAILURE);
        return FALSE;
    }
    const size_t n = std::min<size_t>(reply.out.size(), outSize);
    if (n)
        std::memcpy(outBuffer, reply.out.data(), n);
    *bytesReturned = static_cast<DWORD>(n);
    return TRUE;
}
