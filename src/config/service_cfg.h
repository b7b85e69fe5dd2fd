// The service records: one leaf per local service under Software\Kelvorn\BTConfig\Services,
// each found by its service class number when constructed without a subkey.
#pragma once

#include "drivers/interface/service_class.h"
#include "config/app_srv_cfg.h"

// Serial port (0x1101): found by name, as there may be several.
class CBTSPPServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTSPPServiceCfg(const char* sub = nullptr);
    CBTSPPServiceCfg(const CBTSPPServiceCfg&) = default;
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTSPPServiceCfg, CBTServiceCfg)
    // The first serial entry whose "Name" is name (any serial entry with a null name).
    LONG ReadByName(const char* name) { return ReadService(UUID_SERIAL_PORT, name); }

    DWORD m_comPortNumber;
    DWORD m_userInstalled;
};

class CBTDUNServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTDUNServiceCfg(const char* sub = nullptr);
    CBTDUNServiceCfg(const CBTDUNServiceCfg&) = default;
    LONG Read() override { return ReadService(UUID_DIALUP); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTDUNServiceCfg, CBTServiceCfg)

    DWORD m_modemComPortNumber;
    DWORD m_flowControl;
    DWORD m_baudrate;
};

class CBTFAXServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTFAXServiceCfg(const char* sub = nullptr);
    CBTFAXServiceCfg(const CBTFAXServiceCfg&) = default;
    LONG Read() override { return ReadService(UUID_FAX); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTFAXServiceCfg, CBTServiceCfg)

    DWORD m_modemComPortNumber;
    DWORD m_flowControl;
    DWORD m_baudRate;
};

class CBTLAPServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTLAPServiceCfg(const char* sub = nullptr);
    CBTLAPServiceCfg(const CBTLAPServiceCfg&) = default;
    LONG Read() override { return ReadService(UUID_LAN_ACCESS); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTLAPServiceCfg, CBTServiceCfg)

    DWORD m_networkMode;
    char m_networkAccessDescription[kCfgTextSize];
};

class CBTOPPServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTOPPServiceCfg(const char* sub = nullptr);
    CBTOPPServiceCfg(const CBTOPPServiceCfg&) = default;
    LONG Read() override { return ReadService(UUID_OBJECT_PUSH); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTOPPServiceCfg, CBTServiceCfg)

    char m_defaultBusinessCard[2 * kCfgTextSize];
    char m_inboxDirectory[kCfgTextSize];
    DWORD m_acceptNotes;
    DWORD m_acceptEmailMessages;
    DWORD m_acceptCalendarItems;
    DWORD m_acceptBusinessCards;
    DWORD m_acceptOther;
    DWORD m_sendBusinessCardOnRequest;
};

class CBTBIPServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTBIPServiceCfg(const char* sub = nullptr);
    CBTBIPServiceCfg(const CBTBIPServiceCfg&) = default;
    LONG Read() override { return ReadService(UUID_IMAGING_RESPONDER); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTBIPServiceCfg, CBTServiceCfg)

    char m_inboxDirectory[kCfgTextSize];
};

class CBTFTPServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTFTPServiceCfg(const char* sub = nullptr);
    CBTFTPServiceCfg(const CBTFTPServiceCfg&) = default;
    LONG Read() override { return ReadService(UUID_FILE_TRANSFER); }
    void ReadValues(HKEY key) override;
    // Writes "Root" and the two Deny switches; a stored "FlistFormat" stays as it is.
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTFTPServiceCfg, CBTServiceCfg)

    char m_root[kCfgTextSize];
    DWORD m_flistFormat;
    DWORD m_denyHiddenAccess;
    DWORD m_denyReadOnlyAccess;
};

class CBTSYNCServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTSYNCServiceCfg(const char* sub = nullptr);
    CBTSYNCServiceCfg(const CBTSYNCServiceCfg&) = default;
    LONG Read() override { return ReadService(UUID_IRMC_SYNC); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTSYNCServiceCfg, CBTServiceCfg)

    char m_localStoreDirectory[kCfgTextSize];
    DWORD m_syncNotes;
    DWORD m_syncEmailMessages;
    DWORD m_syncCalendarItems;
    DWORD m_syncBusinessCards;
};

class CBTPrintServiceCfg : public CBTServiceCfg {
  public:
    explicit CBTPrintServiceCfg(const char* sub = nullptr);
    CBTPrintServiceCfg(const CBTPrintServiceCfg&) = default;
    LONG Read() override { return ReadService(UUID_HCRP_PRINT); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTPrintServiceCfg, CBTServiceCfg)

    char m_printerName[kCfgTextSize];
    char m_tempDirectory[kCfgTextSize];
};

class CBTHSPServiceCfg : public CBTServiceCfg {
  public:
    CBTHSPServiceCfg() : CBTServiceCfg(nullptr) { m_uuid = UUID_HEADSET; }
    LONG Read() override { return ReadService(UUID_HEADSET); }
};

class CBTHAGServiceCfg : public CBTServiceCfg {
  public:
    CBTHAGServiceCfg() : CBTServiceCfg(nullptr) { m_uuid = UUID_HEADSET_GATEWAY; }
    LONG Read() override { return ReadService(UUID_HEADSET_GATEWAY); }
};
