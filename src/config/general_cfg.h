// CBTGeneralCfg: the local radio's and the user's general settings (BTConfig\General; HKCU, or
// the machine-wide template when the hive is set to HKLM).
#pragma once

#include "config/app_srv_cfg.h"

inline constexpr size_t kLocalDeviceNameSize = 249;
inline constexpr size_t kUnnamedDeviceNameSize = 51;
inline constexpr size_t kPinCodeSize = 16;

class CBTGeneralCfg : public CBTCfg {
  public:
    CBTGeneralCfg();
    CBTGeneralCfg(const CBTGeneralCfg&) = default;

    // The fixed PIN is read through the key store; a plain text left by an older version or
    // by the installation is still taken, and the next write stores it encrypted.
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    // Every setting but DontShowAdvanced, the three transmit powers, ActiveSyncAutoConfig,
    // ServerID, PinCodeWord and MinPINLength; the base record is not part of it.
    BT_CFG_GROUP(CBTGeneralCfg, CBTCfg)

    DWORD m_minorClass;
    char m_deviceName[kLocalDeviceNameSize];
    DWORD m_securityType;
    DWORD m_useFixedPin;
    DWORD m_maxSimultConnections;
    DWORD m_powerLevel;
    DWORD m_dontShowAdvanced;
    DWORD m_forceDevClassMajor;
    DWORD m_forceDevClassMinor;
    DWORD m_txPowerHigh;
    DWORD m_txPowerMedium;
    DWORD m_txPowerLow;
    char m_unnamedDeviceName[kUnnamedDeviceNameSize];
    char m_pinCode[kPinCodeSize];
    DWORD m_noSleepingWhileConnected;
    DWORD m_showSvcWizardOnStartup;
    DWORD m_showBtExhangeFldrChgDlg;
    char m_defaultStatusDll[kCfgTextSize];
    char m_defaultPropertiesDll[kCfgTextSize];
    char m_startDeviceMenuString[kCfgTextSize];
    char m_stopDeviceMenuString[kCfgTextSize];
    char m_deviceDownMenuString[kCfgTextSize];
    char m_deviceDownDlgTextString[kCfgTextSize];
    char m_deviceDownDisabledMenuString[kCfgTextSize];
    char m_deviceDownDisabledDlgTextString[kCfgTextSize];
    char m_deviceStillDisabledBubbleString[kCfgTextSize];
    DWORD m_displayTrayDeviceDisable;
    DWORD m_useRfcommAuth;
    DWORD m_showHardwareInstallWindow;
    FILETIME m_keyCreationTime;  // when the per-user tree was last built
    DWORD m_showBluetoothAddress;
    DWORD m_extendedSettingsMask;
    char m_wizardLink[kCfgTextSize];
    char m_wizardLogo[kCfgTextSize];
    char m_wizardLeftBmp[kCfgTextSize];
    char m_defaultInputCharset[kCfgTextSize];
    char m_defaultOutputCharset[kCfgTextSize];
    DWORD m_activeSyncAutoConfig;
    DWORD m_halvoricMaxRetryInquiryNumberValue;
    DWORD m_halvoricMessageShowTimeMs;
    DWORD m_serverId;
    DWORD m_keyIndication;
    DWORD m_pinCodeWord;
    DWORD m_deviceInactivityDuration;  // days
    DWORD m_hidInactiveThreshold;
    char m_manufacturer[kCfgTextSize];
    DWORD m_enableHidAudioCoexistenceWarnings;
    DWORD m_configViaControlPanelOnly;
    DWORD m_tieBtDeviceNameToComputerName;
    DWORD m_bitMaskShowAllowWakeup;
    DWORD m_minPinLength;
};

// Bit 0 of the current user's EnableHidAudioCoexistenceWarnings; 0 when it is missing.
int IsHidAudioCoexistenceWarningEnabled();

// Clears the automatic start of the current user's headset, audio gateway and hands-free
// service records; 1 when any record changed.
int ResetAudioServiceAutoStart();
