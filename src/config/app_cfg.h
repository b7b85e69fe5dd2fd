// The application records: one leaf per kind of client connection under
// Software\Kelvorn\BTConfig\Applications, and the factory that makes the record a saved
// connection owns (under Software\Kelvorn\Connections).
#pragma once

#include "drivers/interface/service_class.h"
#include "config/app_srv_cfg.h"

// Serial port client (0x1101), and the base of the clients bound to a COM port.
class CBTSPPAppCfg : public CBTAppCfg {
  public:
    explicit CBTSPPAppCfg(const char* sub = nullptr);
    CBTSPPAppCfg(const CBTSPPAppCfg&) = default;
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTSPPAppCfg, CBTAppCfg)
    // The first serial client entry whose "Name" is name (any with a null name).
    LONG ReadByName(const char* name) { return ReadApp(UUID_SERIAL_PORT, name); }
    // Fills this record from the first application entry bound to COM port `port`: 0, or 2
    // (record unchanged) when none is.
    LONG FindByComPort(DWORD port);

    DWORD m_comPortNumber;
    DWORD m_userInstalled;
};

class CBTDUNAppCfg : public CBTSPPAppCfg {
  public:
    explicit CBTDUNAppCfg(const char* sub = nullptr);
    CBTDUNAppCfg(const CBTDUNAppCfg&) = default;
    LONG Read() override { return ReadApp(UUID_DIALUP); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTDUNAppCfg, CBTSPPAppCfg)

    char m_rasConnection[kCfgTextSize];
};

// LAN access client; its "Password" is stored sealed by the key store.
class CBTLAPAppCfg : public CBTSPPAppCfg {
  public:
    explicit CBTLAPAppCfg(const char* sub = nullptr);
    CBTLAPAppCfg(const CBTLAPAppCfg&) = default;
    ~CBTLAPAppCfg() override;  // wipes the password
    LONG Read() override { return ReadApp(UUID_LAN_ACCESS); }
    LONG ReadByUuid(DWORD uuid) { return ReadApp(uuid); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTLAPAppCfg, CBTSPPAppCfg)

    char m_userName[kCfgTextSize];
    char m_password[kCfgTextSize];
    DWORD m_autoconnect;
    char m_rasConnection[kCfgTextSize];
    DWORD m_enableAutoReconnect;
};

class CBTFAXAppCfg : public CBTSPPAppCfg {
  public:
    explicit CBTFAXAppCfg(const char* sub = nullptr);
    LONG Read() override { return ReadApp(UUID_FAX); }
};

class CBTHSPAppCfg : public CBTSPPAppCfg {
  public:
    explicit CBTHSPAppCfg(const char* sub = nullptr) : CBTSPPAppCfg(sub) { m_uuid = UUID_HEADSET; }
    LONG Read() override { return ReadApp(UUID_HEADSET); }
};

class CBTHAGAppCfg : public CBTSPPAppCfg {
  public:
    explicit CBTHAGAppCfg(const char* sub = nullptr) : CBTSPPAppCfg(sub) {
        m_uuid = UUID_HEADSET_GATEWAY;
    }
    LONG Read() override { return ReadApp(UUID_HEADSET_GATEWAY); }
};

// Object push client: OPPType is copied by assignment but not compared.
class CBTOPPAppCfg : public CBTAppCfg {
  public:
    explicit CBTOPPAppCfg(const char* sub = nullptr);
    CBTOPPAppCfg(const CBTOPPAppCfg&) = default;
    using CBTAppCfg::operator=;
    CBTOPPAppCfg& operator=(const CBTOPPAppCfg& other);
    LONG Read() override { return ReadApp(UUID_OBJECT_PUSH); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    DWORD m_oppType;
};

class CBTSYNCAppCfg : public CBTAppCfg {
  public:
    CBTSYNCAppCfg();
    CBTSYNCAppCfg(const CBTSYNCAppCfg&) = default;
    using CBTAppCfg::operator=;
    CBTSYNCAppCfg& operator=(const CBTSYNCAppCfg& other);
    LONG Read() override { return ReadApp(UUID_IRMC_SYNC); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    DWORD m_syncNotes;
    DWORD m_syncEmailMessages;
    DWORD m_syncCalendarItems;
    DWORD m_syncBusinessCards;
};

class CBTFTPAppCfg : public CBTAppCfg {
  public:
    CBTFTPAppCfg() : CBTAppCfg(nullptr) { m_uuid = UUID_FILE_TRANSFER; }
    LONG Read() override { return ReadApp(UUID_FILE_TRANSFER); }
};

class CBTBIPAppCfg : public CBTAppCfg {
  public:
    explicit CBTBIPAppCfg(const char* sub = nullptr);
    LONG Read() override { return ReadApp(UUID_IMAGING_RESPONDER); }
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    DWORD m_putImageToPrinterTimeout;
};

// The application record class that serves a service class number, with an empty subkey and
// its root moved to Software\Kelvorn\Connections; the caller deletes it. Null without memory.
CBTAppCfg* CreateAppCfgByUuid(DWORD uuid);
