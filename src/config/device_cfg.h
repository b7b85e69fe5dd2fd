// CBTDevCfg: what the machine knows about one remote device (HKLM BTConfig\Devices\<address>):
// its names, class, LMP data, link key, the day it was last seen and per-device switches.
#pragma once

#include "config/bt_cfg.h"
#include "config/device_address.h"

inline constexpr size_t kDevNameSize = 248;
inline constexpr size_t kDevClassSize = 3;
inline constexpr size_t kDevFeaturesSize = 8;
inline constexpr size_t kLinkKeySize = 16;
inline constexpr size_t kPairedUserNameChars = 257;
inline constexpr size_t kDevTextSize = 260;
// Renames copy at most this many characters, so that a name always ends inside its field.
inline constexpr size_t kDevNameCopyChars = 247;

class CBTDevCfg : public CBTCfg {
  public:
    // The record of the device named by its address text; the address bytes are parsed from it.
    explicit CBTDevCfg(const char* addressText);
    CBTDevCfg(const CBTDevCfg&) = default;

    // Names the subkey after the record's address when it is empty, then writes.
    LONG Write() override;
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    // A rename by the user: keeps the device's own name in the remote name the first time.
    // 1 when anything changed.
    int SetName(const char* name);
    // A name reported by the device: goes to the remote name once the user has renamed the
    // device, else to the name. 1 when it changed.
    int SetRemoteName(const char* name);

    BYTE m_bdAddr[kDeviceAddressSize];
    char m_name[kDevNameSize];
    BYTE m_devClass[kDevClassSize];
    BYTE m_features[kDevFeaturesSize];
    BYTE m_linkKey[kLinkKeySize];
    DWORD m_linkKeyPresent;  // decides whether WriteValues stores or deletes "LinkKey"
    DWORD m_timeStamp;       // DOS date of the day the device was last seen
    char m_ftpAuthorizationExpires[kDevTextSize];
    char m_oppAuthorizationExpires[kDevTextSize];
    char m_bipAuthorizationExpires[kDevTextSize];
    char m_bppAuthorizationExpires[kDevTextSize];
    DWORD m_doNotAutoConfigure;
    WCHAR m_pairedUserName[kPairedUserNameChars];  // written with a link key, never read back
    DWORD m_allowWakeup;
    DWORD m_hidDisabled;
    LONG m_manufacturer;  // -1: the device reported none
    DWORD m_lmpVersion;
    DWORD m_lmpSubVersion;
    DWORD m_halvStack;
    char m_code[kDevTextSize];
    char m_remoteName[kDevNameSize];
};

// Deletes the device's key in HKLM BTConfig\Devices with all subkeys (its service cache too).
LONG DeleteDeviceRecord(const BYTE* address);
