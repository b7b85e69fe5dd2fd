// CBTAutoConnect: one automatic reconnection, numbered by the virtual COM port it uses
// (BTConfig\AutoConnect\<"%4.4d" of the port>). Each entry lives in the current user's hive and
// is mirrored to the machine's, where the stack finds it without a user.
#pragma once

#include "config/app_srv_cfg.h"
#include "config/device_address.h"

inline constexpr size_t kAutoConnectNameSize = 248;

class CBTAutoConnect : public CBTCfg {
  public:
    explicit CBTAutoConnect(int number);
    CBTAutoConnect(const CBTAutoConnect&) = default;

    // Writes the entry under HKCU, then the same entry under HKLM; the HKCU error when that
    // write fails (nothing goes to HKLM), else the HKLM result. The record keeps the HKLM hive
    // afterwards, so a later Read through it reads the machine copy.
    LONG Write() override;
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    BYTE m_bdAddr[kDeviceAddressSize];
    BYTE m_devClass[3];
    char m_bdName[kAutoConnectNameSize];
    char m_serviceName[kCfgTextSize];
    GUID m_classId;
    DWORD m_uuid;
    DWORD m_mtu;
    DWORD m_securityId;
    DWORD m_securityLevel;
    int m_number;  // the COM port, also the subkey's name
};
