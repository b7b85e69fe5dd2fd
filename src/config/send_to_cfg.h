// The current user's state of the suite's send-to integrations (BTConfig\SendTo\<name>).
#pragma once

#include "config/app_srv_cfg.h"

class CBTSendToCfg : public CBTCfg {
  public:
    explicit CBTSendToCfg(const char* name);
    CBTSendToCfg(const CBTSendToCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    // Installed only.
    BT_CFG_GROUP(CBTSendToCfg, CBTCfg)

    DWORD m_installed;
};

class CBTSendToNotesCfg : public CBTSendToCfg {
  public:
    CBTSendToNotesCfg() : CBTSendToCfg("Notes") {}
};

class CBTSendToIExplorerCfg : public CBTSendToCfg {
  public:
    CBTSendToIExplorerCfg();
    CBTSendToIExplorerCfg(const CBTSendToIExplorerCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    DWORD m_sendPictures;
    DWORD m_promptForPictures;
};
