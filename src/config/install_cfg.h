// The records the suite's installer writes and the host reads: CBTInstallCfg (HKLM
// Software\Kelvorn\Install: folder, versions, exchange folder, start COM port, language) and
// CBTInstallSendToCfg (HKLM Software\Kelvorn\Install\SendTo: which send-to integrations to set
// up).
#pragma once

#include "config/app_srv_cfg.h"

class CBTInstallCfg : public CBTCfg {
  public:
    CBTInstallCfg();
    CBTInstallCfg(const CBTInstallCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    char m_installDir[kCfgTextSize];  // with a trailing backslash
    char m_krxVers[kCfgTextSize];
    DWORD m_startPort;
    char m_btExchgFldr[kCfgTextSize];
    char m_btNetConnName[kCfgTextSize];
    char m_customLogoBitmap[kCfgTextSize];
    char m_displayName[kCfgTextSize];
    DWORD m_showUnplugDeviceDlg;
    DWORD m_servicePack;
    FILETIME m_lastNonUpgradeInstallTime;
    DWORD m_langId;
    char m_installText[kCfgTextSize];  // "InstallText", REG_BINARY
    char m_deviceId[kCfgTextSize];
    DWORD m_extraProduct;  // "ExtraProduct": a switch for another product installed alongside
    char m_version[kCfgTextSize];
};

class CBTInstallSendToCfg : public CBTCfg {
  public:
    CBTInstallSendToCfg();
    CBTInstallSendToCfg(const CBTInstallSendToCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    DWORD m_installSendToExplorer;
    DWORD m_installSendToIE;
    DWORD m_installSendToNotes;
    DWORD m_installSendToOffice;
    DWORD m_installSendToWab;
};

// The first character of the installation's VERSION as a digit; 0 when it is empty or not a
// digit.
int GetInstalledMajorVersion();
