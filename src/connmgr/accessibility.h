// CBtAccessibility: discoverability, connectability and scan parameters, the devices allowed to
// connect, and before a system suspend the paired devices allowed to wake it through the USB
// radio.
#pragma once

#include "config/connect_cfg.h"

class CBtAccessibility {
  public:
    CBtAccessibility() = default;
    virtual ~CBtAccessibility() = default;
    CBtAccessibility(const CBtAccessibility&) = delete;
    CBtAccessibility& operator=(const CBtAccessibility&) = delete;

    // Accessibility modes and the connect filter.
    void Apply();
    // The wake-up filter; when the system suspends.
    void SetWakeup();

  private:
    CBTConnectCfg m_connect;
};

extern CBtAccessibility g_btAccessibility;
