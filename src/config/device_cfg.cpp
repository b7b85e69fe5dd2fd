#include "config/device_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"
#include "config/key_store.h"
#include "config/reg_key.h"
#include "config/reg_values.h"

#include <cstring>

namespace {

using D = CBTDevCfg;

// Values in the order the record reads and writes them; "LinkKey" and "PairedUserName" sit
// between the two tables and are handled on their own.
constexpr CfgField<D> kBeforeKey[] = {
    Field<D, &D::m_name>("Name", CfgValue::BinaryText),
    Field<D, &D::m_devClass>("DevClass", CfgValue::Binary),
    Field<D, &D::m_features>("Features", CfgValue::Binary),
};

constexpr CfgField<D> kAfterKey[] = {
    Field<D, &D::m_timeStamp>("TimeStamp", CfgValue::Dword),
    Field<D, &D::m_ftpAuthorizationExpires>("FTPAuthorizationExpires", CfgValue::BinaryText),
    Field<D, &D::m_oppAuthorizationExpires>("OPPAuthorizationExpires", CfgValue::BinaryText),
    Field<D, &D::m_bipAuthorizationExpires>("BIPAuthorizationExpires", CfgValue::BinaryText),
    Field<D, &D::m_bppAuthorizationExpires>("BPPAuthorizationExpires", CfgValue::BinaryText),
    Field<D, &D::m_doNotAutoConfigure>("DoNotAutoConfigure", CfgValue::Dword),
    Field<D, &D::m_allowWakeup>("AllowWakeup", CfgValue::Dword),
    Field<D, &D::m_hidDisabled>("HidDisabled", CfgValue::Dword),
    Field<D, &D::m_manufacturer>("Manufacturer", CfgValue::Dword),
    Field<D, &D::m_lmpVersion>("LmpVersion", CfgValue::Dword),
    Field<D, &D::m_lmpSubVersion>("LmpSubVersion", CfgValue::Dword),
    Field<D, &D::m_halvStack>("HALVStack", CfgValue::Dword),
    Field<D, &D::m_code>("Code", CfgValue::BinaryText),
    Field<D, &D::m_remoteName>("RemoteName", CfgValue::BinaryText),
};

size_t WideLength(const WCHAR* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n] != 0)
        ++n;
    return n;
}

}  // namespace

CBTDevCfg::CBTDevCfg(const char* addressText)
    : CBTCfg(addressText, kDevicesRoot),
      m_bdAddr{},
      m_name{},
      m_devClass{},
      m_features{},
      m_linkKey{},
      m_linkKeyPresent(0),
      m_timeStamp(0),
      m_ftpAuthorizationExpires{},
      m_oppAuthorizationExpires{},
      m_bipAuthorizationExpires{},
      m_bppAuthorizationExpires{},
      m_doNotAutoConfigure(0),
      m_pairedUserName{},
      m_allowWakeup(0),
      m_hidDisabled(0),
      m_manufacturer(-1),
      m_lmpVersion(0),
      m_lmpSubVersion(0),
      m_halvStack(0),
      m_code{},
      m_remoteName{} {
    m_hive = HKEY_LOCAL_MACHINE;
    DeviceAddressFromText(addressText, m_bdAddr);
}

LONG CBTDevCfg::Write() {
    if (m_sub[0] == '\0')
        DeviceAddressToText(m_bdAddr, m_sub);
    return CBTCfg::Write();
}

void CBTDevCfg::ReadValues(HKEY key) {
    ReadCfgFields<D>(key, *this, kBeforeKey);

    BYTE linkKey[kLinkKeySize];
    DWORD size = sizeof linkKey;
    if (RegQueryEncryptedValue(key, "LinkKey", nullptr, nullptr, linkKey, &size) == ERROR_SUCCESS &&
        size == kLinkKeySize) {
        std::memcpy(m_linkKey, linkKey, sizeof m_linkKey);
        m_linkKeyPresent = 1;
    } else {
        std::memset(m_linkKey, 0, sizeof m_linkKey);
        m_linkKeyPresent = 0;
    }
    std::memset(linkKey, 0, sizeof linkKey);

    ReadCfgFields<D>(key, *this, kAfterKey);
    m_allowWakeup = m_allowWakeup != 0 ? 1 : 0;
    m_hidDisabled = m_hidDisabled != 0 ? 1 : 0;
}

void CBTDevCfg::WriteValues(HKEY key) {
    WriteCfgFields<D>(key, *this, kBeforeKey);

    if (m_linkKeyPresent == 0) {
        RegDeleteValueA(key, "LinkKey");
    } else if (RegSetEncryptedValue(key, "LinkKey", 0, REG_BINARY, m_linkKey, sizeof m_linkKey) !=
               ERROR_SUCCESS) {
        // A key that could not be stored must not survive as an older value under the name.
        RegDeleteValueA(key, "LinkKey");
        std::memset(m_linkKey, 0, sizeof m_linkKey);
        m_linkKeyPresent = 0;
    } else {
        size_t n = WideLength(m_pairedUserName, kPairedUserNameChars - 1);
        if (n != 0) {
            WCHAR name[kPairedUserNameChars] = {};
            std::memcpy(name, m_pairedUserName, n * sizeof(WCHAR));
            RegSetValueExA(key, "PairedUserName", 0, REG_BINARY, reinterpret_cast<BYTE*>(name),
                           static_cast<DWORD>((n + 1) * sizeof(WCHAR)));
        }
    }

    WriteCfgFields<D>(key, *this, kAfterKey);
}

int CBTDevCfg::SetName(const char* name) {
    int changed = 0;
    if (m_remoteName[0] == '\0' && m_name[0] != '\0') {
        std::memcpy(m_remoteName, m_name, sizeof m_remoteName);
        changed = 1;
    }
    if (std::strncmp(name, m_name, sizeof m_name) != 0) {
        CopyText(m_name, kDevNameCopyChars + 1, name);
        changed = 1;
    }
    return changed;
}

int CBTDevCfg::SetRemoteName(const char* name) {
    char* target = m_remoteName[0] != '\0' ? m_remoteName : m_name;
    if (std::strncmp(name, target, kDevNameSize) == 0)
        return 0;
    CopyText(target, kDevNameCopyChars + 1, name);
    return 1;
}

LONG DeleteDeviceRecord(const BYTE* address) {
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(address, text);
    RegKey devices;
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevicesRoot, 0, KEY_WRITE, devices.Receive());
    if (e != ERROR_SUCCESS)
        return e;
    e = RegDeleteTreeA(devices, text);
    return e;
}
