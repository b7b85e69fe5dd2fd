#include "config/link_keys.h"

#include "config/cfg_paths.h"
#include "config/device_address.h"
#include "config/device_cfg.h"
#include "config/install_cfg.h"
#include "config/key_store.h"
#include "config/reg_key.h"

#include <cstdio>
#include <cstring>

namespace {

// HKLM path of a pair's entry, or of the remote device's key when local is null.
void LinkKeyPath(char* path, const BYTE* remote, const BYTE* local) {
    char remoteText[kDeviceAddressTextSize];
    DeviceAddressToText(remote, remoteText);
    if (local == nullptr) {
        std::snprintf(path, kCfgPathSize, "%s\\%s", kLinkKeysRoot, remoteText);
        return;
    }
    char localText[kDeviceAddressTextSize];
    DeviceAddressToText(local, localText);
    std::snprintf(path, kCfgPathSize, "%s\\%s\\%s", kLinkKeysRoot, remoteText, localText);
}

// Drops the device record's copy of the key and its paired flag.
void ClearDeviceRecordKey(const BYTE* remote) {
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(remote, text);
    CBTDevCfg dev(text);
    dev.Read();
    dev.m_linkKeyPresent = 0;
    std::memset(dev.m_linkKey, 0, sizeof dev.m_linkKey);
    dev.Write();
}

// Deletes subKey (with its subkeys) below HKLM parent; 2 when the parent does not exist.
LONG DeleteTreeBelow(const char* parent, const char* subKey) {
    RegKey key;
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent, 0, KEY_WRITE, key.Receive());
    if (e != ERROR_SUCCESS)
        return e;
    e = RegDeleteTreeA(key, subKey);
    return e;
}

}  // namespace

BOOL GetLinkKey(const BYTE* remote, const BYTE* local, BYTE* key) {
    char path[kCfgPathSize];
    LinkKeyPath(path, remote, local);
    RegKey entry;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, entry.Receive()) != ERROR_SUCCESS)
        return FALSE;
    BYTE stored[kLinkKeySize];
    DWORD size = sizeof stored;
    LONG e = RegQueryEncryptedValue(entry, "LinkKey", nullptr, nullptr, stored, &size);
    // A value that opens but does not hold a whole key is as unreadable as one that does not
    // open at all.
    if (e == ERROR_SUCCESS && size != kLinkKeySize)
        e = ERROR_DECRYPTION_FAILED;
    if (e == ERROR_SUCCESS) {
        std::memcpy(key, stored, kLinkKeySize);
        std::memset(stored, 0, sizeof stored);
        return TRUE;
    }
    // Only a key that the working key store cannot open is beyond recovery (the machine key set
    // holds the values of every subkey handle); a missing value, a registry error or a key
    // container that cannot be opened may pass, and the pairing must outlive them.
    if (e == ERROR_DECRYPTION_FAILED && BtIsMachineKeyContainerExist())
        DeleteLinkKey(remote, local);
    return FALSE;
}

LONG StoreLinkKey(const BYTE* remote, const BYTE* local, const BYTE* key,
                  const WCHAR* pairedUserName) {
    char path[kCfgPathSize];
    LinkKeyPath(path, remote, local);
    RegKey entry;
    LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_WRITE, nullptr, entry.Receive(), nullptr);
    if (e != ERROR_SUCCESS)
        return e;
    e = RegSetEncryptedValue(entry, "LinkKey", 0, REG_BINARY, key, kLinkKeySize);
    if (e != ERROR_SUCCESS) {
        entry.Close();
        DeleteLinkKey(remote, local);
        return e;
    }
    size_t n = 0;
    if (pairedUserName != nullptr)
        while (n < kPairedUserNameChars - 1 && pairedUserName[n] != 0)
            ++n;
    if (n != 0) {
        WCHAR name[kPairedUserNameChars] = {};
        std::memcpy(name, pairedUserName, n * sizeof(WCHAR));
        RegSetValueExA(entry, "PairedUserName", 0, REG_BINARY, reinterpret_cast<BYTE*>(name),
                       static_cast<DWORD>((n + 1) * sizeof(WCHAR)));
    }
    entry.Close();

    char text[kDeviceAddressTextSize];
    DeviceAddressToText(remote, text);
    CBTDevCfg dev(text);
    dev.Read();
    std::memcpy(dev.m_linkKey, key, kLinkKeySize);
    std::memset(dev.m_pairedUserName, 0, sizeof dev.m_pairedUserName);
    if (n != 0)
        std::memcpy(dev.m_pairedUserName, pairedUserName, n * sizeof(WCHAR));
    dev.m_linkKeyPresent = 1;
    return dev.Write();
}

BOOL IsDevicePaired(const BYTE* remote, const BYTE* local) {
    char path[kCfgPathSize];
    LinkKeyPath(path, remote, local);
    RegKey entry;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, entry.Receive()) == ERROR_SUCCESS)
        return TRUE;
    if (GetInstalledMajorVersion() >= 5)
        return FALSE;
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(remote, text);
    CBTDevCfg dev(text);
    dev.Read();
    return dev.m_linkKeyPresent != 0 ? TRUE : FALSE;
}

LONG DeleteLinkKey(const BYTE* remote, const BYTE* local) {
    char remotePath[kCfgPathSize];
    LinkKeyPath(remotePath, remote, nullptr);
    char localText[kDeviceAddressTextSize];
    DeviceAddressToText(local, localText);
    LONG e = DeleteTreeBelow(remotePath, localText);
    ClearDeviceRecordKey(remote);
    return e;
}

LONG DeleteAllLinkKeys(const BYTE* remote) {
    char remoteText[kDeviceAddressTextSize];
    DeviceAddressToText(remote, remoteText);
    LONG e = DeleteTreeBelow(kLinkKeysRoot, remoteText);
    ClearDeviceRecordKey(remote);
    return e;
}
