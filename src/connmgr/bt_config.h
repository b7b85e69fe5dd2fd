// CBtConfig: applies the General settings (local name, security mode, PIN type and fixed PIN,
// class of device) to the radio, then the inquiry and accessibility settings. Only what changed
// since the last application is sent, except the class of device, which the first application
// always sets.
#pragma once

#include "config/general_cfg.h"

class CBtConfig {
  public:
    CBtConfig();
    virtual ~CBtConfig();
    CBtConfig(const CBtConfig&) = delete;
    CBtConfig& operator=(const CBtConfig&) = delete;

    void Apply();
    // At radio down: the next radio may be another one that holds none of the settings, so the
    // next application sends them all again.
    void Forget();
    // The settings as last applied that other parts read.
    DWORD MaxSimultConnections();
    void UnnamedDeviceName(char* name, size_t size);

  private:
    CBTGeneralCfg m_general;
    DWORD m_firstApply = 1;
};

extern CBtConfig g_btConfig;
