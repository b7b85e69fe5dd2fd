// CBTConnectPrefsCfg: whether the user programs prompt when a connection of a kind closes or
// comes up (BTConfig\ConnectPrefs).
#pragma once

#include "config/bt_cfg.h"

class CBTConnectPrefsCfg : public CBTCfg {
  public:
    static constexpr int kClose = 1;
    static constexpr int kConnected = 2;

    CBTConnectPrefsCfg();
    CBTConnectPrefsCfg(const CBTConnectPrefsCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    // The switch of a service class and kind; 1 for a pair without one.
    DWORD GetPrompt(DWORD uuid, int kind) const;
    // Sets it; 0 for a pair without one, else 1.
    int SetPrompt(DWORD uuid, int kind, DWORD value);

    DWORD m_promptForClose[7];      // SPP, DUN, LAP, FAX, HSP, HAG, HID
    DWORD m_promptForConnected[7];  // in the same order

  private:
    DWORD* Slot(DWORD uuid, int kind);
};
