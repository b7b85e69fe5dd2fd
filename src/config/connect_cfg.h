// CBTConnectCfg: discoverability, who may connect, and the scan parameters (BTConfig\Filters).
#pragma once

#include "config/bt_cfg.h"

class CBTConnectCfg : public CBTCfg {
  public:
    CBTConnectCfg();
    CBTConnectCfg(const CBTConnectCfg&) = default;

    // The scan type, interval and window values are read only: the record never writes them.
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    DWORD m_whoAllowedToConnect;
    DWORD m_allowOthersToDiscover;
    DWORD m_inquiryScanMode;
    DWORD m_inquiryScanType;
    DWORD m_inquiryScanInterval;
    DWORD m_inquiryScanWindow;
    DWORD m_pageScanType;
    DWORD m_pageScanInterval;
    DWORD m_pageScanWindow;
};
