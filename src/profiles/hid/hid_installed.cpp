#include "profiles/hid/hid_installed.h"

#include "platform/installer_client.h"

#include <cstring>

namespace {

bool ReadDword(HKEY key, const char* name, DWORD& out) {
    DWORD type = 0, size = sizeof out;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof out;
}

bool ReadAddress(HKEY key, BYTE (&addr)[6]) {
    DWORD type = 0, size = sizeof addr;
    return RegQueryValueExA(key, "BDAddr", nullptr, &type, addr, &size) == ERROR_SUCCESS &&
           size == sizeof addr;
}

bool Matches(HKEY key, const BYTE* addr, BYTE usage) {
    BYTE have[6];
    DWORD haveUsage = 0;
    if (!ReadAddress(key, have))
        return false;
    if (std::memcmp(addr, kAnyAddress, 6) != 0 && std::memcmp(have, addr, 6) != 0)
        return false;
    return usage == 0xFF || (ReadDword(key, "Usage", haveUsage) && haveUsage == usage);
}

}  // namespace

bool EnumHidDeviceKeys(const std::function<bool(HKEY key)>& visit) {
    HKEY root;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHidDeviceKeysRoot, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    bool stopped = false;
    char name[kMaxRegKeyNameLength + 1];
    for (DWORD i = 0; !stopped; ++i) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY device;
        if (RegOpenKeyExA(root, name, 0, KEY_READ, &device) != ERROR_SUCCESS)
            continue;
        stopped = !visit(device);
        RegCloseKey(device);
    }
    RegCloseKey(root);
    return stopped;
}

bool IsHidDeviceInstalled(const BYTE* addr, BYTE usage) {
    return EnumHidDeviceKeys([&](HKEY key) { return !Matches(key, addr, usage); });
}

std::optional<InstalledHid> ReadInstalledHid(const BYTE* addr, BYTE usage) {
    std::optional<InstalledHid> found;
    EnumHidDeviceKeys([&](HKEY key) {
        if (!Matches(key, addr, usage))
            return true;
        InstalledHid h;
        std::vector<BYTE> descriptor(1024);
        DWORD type = 0, size = static_cast<DWORD>(descriptor.size());
        if (!ReadDword(key, "LinkSupervisionTout", h.supervisionTimeout) ||
            !ReadDword(key, "BtAttributes", h.attributes) ||
            RegQueryValueExA(key, "ReportDescriptor", nullptr, &type, descriptor.data(), &size) !=
                ERROR_SUCCESS ||
            size == 0)
            return true;
        descriptor.resize(size);
        h.reportDescriptor = std::move(descriptor);
        ReadDword(key, "VendorId", h.vendorId);
        ReadDword(key, "ProductId", h.productId);
        ReadDword(key, "VersionNumber", h.versionNumber);
        found = std::move(h);
        return false;
    });
    return found;
}

bool InstallHid(BYTE usage) {
    return InstallerRequest((usage & 0x80) ? kInstallerHidMouse : kInstallerHidKeyboard, 0) != 0;
}

bool UninstallHid(const BYTE* addr) {
    return InstallerRequestForDevice(kInstallerRemoveHid, addr) != 0;
}
