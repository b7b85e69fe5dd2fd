// CNotificationSoundsCfg: one notification of the user programs (BTConfig\Notifications\<sub>).
#pragma once

#include "config/app_srv_cfg.h"

class CNotificationSoundsCfg : public CBTCfg {
  public:
    explicit CNotificationSoundsCfg(const char* sub);
    CNotificationSoundsCfg(const CNotificationSoundsCfg&) = default;

    // "Name" is written for the user programs but never read back.
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    char m_string[kCfgTextSize];
    DWORD m_itemData;
    DWORD m_notify;
    char m_name[kCfgTextSize];
};
