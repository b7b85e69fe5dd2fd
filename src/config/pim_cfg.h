// The per-user records of personal information managers: the list of installed ones that the
// object exchange engines keep (BTConfig\Pims\Installed\<index>), the PIM settings
// (BTConfig\Pims) and the business cards (BTConfig\BusinessCards\<"%04d">).
#pragma once

#include "config/app_srv_cfg.h"

inline constexpr size_t kBusinessCardInfoSize = 1300;

class CBTInstalledPimCfg : public CBTCfg {
  public:
    // The entry named `sub` (its index parsed from the name), or a new one without a subkey.
    explicit CBTInstalledPimCfg(const char* sub = nullptr);
    CBTInstalledPimCfg(const CBTInstalledPimCfg&) = default;

    // Names the subkey after the index when it is empty, then writes.
    LONG Write() override;
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    int m_index;
    DWORD m_businessCards;
    DWORD m_calendarItems;
    DWORD m_notes;
    DWORD m_emailMessages;
    char m_name[kCfgTextSize];
};

// Deletes the list of installed PIMs; 1 when that succeeded, 0 when BTConfig\Pims cannot be
// opened or the deletion fails.
int DeleteInstalledPims();

class CBTPimCfg : public CBTCfg {
  public:
    CBTPimCfg();
    CBTPimCfg(const CBTPimCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTPimCfg, CBTCfg)

    DWORD m_businessCards;
    DWORD m_calendarItems;
    DWORD m_notes;
    DWORD m_emailMessages;
    DWORD m_sendEmailAttachments;
    DWORD m_receiveEmailAttachments;
    DWORD m_promptWhenChanged;
    DWORD m_alertWhenNewPim;
};

class CBTBusinessCardCfg : public CBTCfg {
  public:
    // The card named `sub` ("%04d" of its number, which is parsed from it).
    explicit CBTBusinessCardCfg(const char* sub);
    CBTBusinessCardCfg(const CBTBusinessCardCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    int m_number;
    DWORD m_pimId;
    char m_businessCardId[kCfgTextSize];
    char m_name[kCfgTextSize];
    char m_info[kBusinessCardInfoSize];
};

// Deletes the current user's business cards; 1 when deleted.
int DeleteAllBusinessCards();
