// CBTComponentCfg: an installed component of the suite (HKLM Software\Kelvorn\Components\<name>).
#pragma once

#include "config/app_srv_cfg.h"

class CBTComponentCfg : public CBTCfg {
  public:
    explicit CBTComponentCfg(const char* name);
    CBTComponentCfg(const CBTComponentCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    DWORD m_flags;
    char m_dir[kCfgTextSize];
};
