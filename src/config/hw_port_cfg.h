// CBTHWPortCfg: a hardware COM port's reference count, under HKLM Software\Kelvorn\Hardware\Ports
// in the subkey "%04d" of the port number.
#pragma once

#include "config/bt_cfg.h"

class CBTHWPortCfg : public CBTCfg {
  public:
    // The port named `sub`, or a new one without a subkey.
    explicit CBTHWPortCfg(const char* sub = nullptr);
    CBTHWPortCfg(const CBTHWPortCfg&) = default;

    // Takes the port number from the subkey name, then reads.
    LONG Read() override;
    // Names the subkey after the port number when it is empty, then writes.
    LONG Write() override;
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    int m_port;
    DWORD m_refCount;
    DWORD m_hwPort;
};
