#include "config/connect_prefs_cfg.h"

#include "drivers/interface/service_class.h"
#include "config/cfg_paths.h"
#include "config/reg_values.h"

#include <cstdio>

namespace {

constexpr const char* kProfiles[] = {"SPP", "DUN", "LAP", "FAX", "HSP", "HAG", "HID"};

// The profile column of a service class, -1 for a class without switches.
int ProfileOf(DWORD uuid) {
    switch (uuid) {
        case UUID_SERIAL_PORT:
            return 0;
        case UUID_LAN_ACCESS:
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN:
            return 2;
        case UUID_DIALUP:
            return 1;
        case UUID_FAX:
            return 3;
        case UUID_HEADSET:
            return 4;
        case UUID_HEADSET_GATEWAY:
            return 5;
        case UUID_HID:
            return 6;
        default:
            return -1;
    }
}

void ValueName(char* name, size_t size, int profile, bool close) {
    std::snprintf(name, size, "%sPromptFor%s", kProfiles[profile], close ? "Close" : "Connected");
}

}  // namespace

CBTConnectPrefsCfg::CBTConnectPrefsCfg() : CBTCfg("ConnectPrefs", kBtConfigRoot) {
    for (int i = 0; i < 7; ++i)
        m_promptForClose[i] = m_promptForConnected[i] = 1;
}

void CBTConnectPrefsCfg::ReadValues(HKEY key) {
    char name[32];
    for (int i = 0; i < 7; ++i) {
        ValueName(name, sizeof name, i, true);
        ReadDwordValue(key, name, m_promptForClose[i]);
    }
    for (int i = 0; i < 7; ++i) {
        ValueName(name, sizeof name, i, false);
        ReadDwordValue(key, name, m_promptForConnected[i]);
    }
}

void CBTConnectPrefsCfg::WriteValues(HKEY key) {
    char name[32];
    for (int i = 0; i < 7; ++i) {
        ValueName(name, sizeof name, i, true);
        WriteDwordValue(key, name, m_promptForClose[i]);
    }
    for (int i = 0; i < 7; ++i) {
        ValueName(name, sizeof name, i, false);
        WriteDwordValue(key, name, m_promptForConnected[i]);
    }
}

DWORD* CBTConnectPrefsCfg::Slot(DWORD uuid, int kind) {
    int profile = ProfileOf(uuid);
    if (profile < 0)
        return nullptr;
    if (kind == kClose)
        return &m_promptForClose[profile];
    if (kind == kConnected)
        return &m_promptForConnected[profile];
    return nullptr;
}

DWORD CBTConnectPrefsCfg::GetPrompt(DWORD uuid, int kind) const {
    const DWORD* slot = const_cast<CBTConnectPrefsCfg*>(this)->Slot(uuid, kind);
    return slot != nullptr ? *slot : 1;
}

int CBTConnectPrefsCfg::SetPrompt(DWORD uuid, int kind, DWORD value) {
    DWORD* slot = Slot(uuid, kind);
    if (slot == nullptr)
        return 0;
    *slot = value;
    return 1;
}
