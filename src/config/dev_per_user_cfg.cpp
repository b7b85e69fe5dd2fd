#include "config/dev_per_user_cfg.h"

#include "config/cfg_paths.h"
#include "config/key_store.h"
#include "config/reg_key.h"

#include <cstring>

namespace {

void ReadCredential(HKEY key, const char* name, char* field) {
    char value[kObexCredentialSize];
    DWORD size = sizeof value;
    if (RegQueryEncryptedValue(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                               &size) == ERROR_SUCCESS) {
        std::memset(field, 0, kObexCredentialSize);
        std::memcpy(field, value, size < kObexCredentialSize ? size : kObexCredentialSize - 1);
    }
    std::memset(value, 0, sizeof value);
}

LONG WriteCredential(HKEY key, const char* name, const char* field) {
    char value[kObexCredentialSize] = {};
    std::memcpy(value, field, strnlen(field, kObexCredentialSize - 1));
    LONG e = RegSetEncryptedValue(key, name, 0, REG_BINARY, reinterpret_cast<BYTE*>(value),
                                  sizeof value);
    std::memset(value, 0, sizeof value);
    return e;
}

}  // namespace

CBTDevPerUserCfg::CBTDevPerUserCfg(const char* addressText)
    : CBTCfg(addressText, kDevicesRoot),
      m_bdAddr{},
      m_obexUserId{},
      m_obexPassword{},
      m_trustedMask{} {
    DeviceAddressFromText(addressText, m_bdAddr);
}

LONG CBTDevPerUserCfg::Write() {
    if (m_sub[0] == '\0')
        DeviceAddressToText(m_bdAddr, m_sub);
    return CBTCfg::Write();
}

void CBTDevPerUserCfg::ReadValues(HKEY key) {
    ReadCredential(key, "OAPPAuthenticationUserId", m_obexUserId);
    ReadCredential(key, "OAPPAuthenticationPassword", m_obexPassword);
}

void CBTDevPerUserCfg::WriteValues(HKEY key) {
    WriteCredential(key, "OAPPAuthenticationUserId", m_obexUserId);
    WriteCredential(key, "OAPPAuthenticationPassword", m_obexPassword);
}

void CBTDevPerUserCfg::ClearObexCredentials() {
    std::memset(m_obexUserId, 0, sizeof m_obexUserId);
    std::memset(m_obexPassword, 0, sizeof m_obexPassword);
}

LONG CBTDevPerUserCfg::ReadTrustedMask() {
    char path[kCfgPathSize];
    if (!JoinPath(path, kDevicesRoot, m_sub))
        return ERROR_BAD_PATHNAME;
    RegKey key;
    LONG e = RegOpenKeyExA(m_hive, path, 0, KEY_READ, key.Receive());
    if (e != ERROR_SUCCESS)
        return e;
    DWORD mask[2];
    DWORD size = sizeof mask;
    if (RegQueryEncryptedValue(key, "TrustedMaskUser", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(mask), &size) == ERROR_SUCCESS &&
        size == sizeof mask)
        std::memcpy(m_trustedMask, mask, sizeof mask);
    return ERROR_SUCCESS;
}

LONG CBTDevPerUserCfg::WriteTrustedMask(DWORD mask0, DWORD mask1) {
    char path[kCfgPathSize];
    if (!JoinPath(path, kDevicesRoot, m_sub))
        return ERROR_BAD_PATHNAME;
    RegKey key;
    LONG e = RegOpenKeyExA(m_hive, path, 0, KEY_WRITE, key.Receive());
    if (e != ERROR_SUCCESS)
        e = RegCreateKeyExA(m_hive, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            key.Receive(), nullptr);
    if (e != ERROR_SUCCESS)
        return e;
    m_trustedMask[0] = mask0;
    m_trustedMask[1] = mask1;
    RegSetEncryptedValue(key, "TrustedMaskUser", 0, REG_BINARY,
                         reinterpret_cast<const BYTE*>(m_trustedMask), sizeof m_trustedMask);
    return ERROR_SUCCESS;
}

BOOL IsDeviceTrustedForAllServices(const char* addressText) {
    CBTDevPerUserCfg cfg(addressText);
    cfg.Read();
    cfg.ReadTrustedMask();
    return cfg.m_trustedMask[0] == 0xFFFFFFFFu && cfg.m_trustedMask[1] == 0xFFFFFFFFu ? TRUE
                                                                                      : FALSE;
}

LONG DeletePerUserDeviceRecord(const BYTE* address) {
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(address, text);
    RegKey devices;
    LONG e = RegOpenKeyExA(HKEY_CURRENT_USER, kDevicesRoot, 0, KEY_WRITE, devices.Receive());
    if (e != ERROR_SUCCESS)
        return e;
    e = RegDeleteTreeA(devices, text);
    return e;
}

int DeleteAllPerUserDevices() {
    RegKey btConfig;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kBtConfigRoot, 0, KEY_WRITE, btConfig.Receive()) !=
        ERROR_SUCCESS)
        return 0;
    LONG e = RegDeleteTreeA(btConfig, "Devices");
    return e == ERROR_SUCCESS ? 1 : 0;
}
