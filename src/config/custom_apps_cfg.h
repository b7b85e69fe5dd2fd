// CBTCustomAppsCfg: an application the installer adds to the user programs' menus (HKLM
// Software\Kelvorn\Install\CustomApps\<sub>).
#pragma once

#include "config/app_srv_cfg.h"

class CBTCustomAppsCfg : public CBTCfg {
  public:
    // The entry named `sub`, or a new one without a subkey.
    explicit CBTCustomAppsCfg(const char* sub = nullptr);
    CBTCustomAppsCfg(const CBTCustomAppsCfg&) = default;

    // A new entry takes the number after the highest in use ("%d"), so that an entry is never
    // written over when the list has gaps.
    LONG Write() override;
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    char m_appMenu[kCfgTextSize];
    char m_appName[kCfgTextSize];
    char m_appPath[kCfgTextSize];
};
