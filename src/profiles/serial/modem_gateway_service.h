// The dial-up networking gateway (CBtDialupService, class 0x1103) and the fax gateway
// (CBtFaxService, class 0x1111): a peer that connects is bridged byte for byte, with its modem
// lines, to a local modem through SerialComm. Each is a singleton of the manager; they differ
// only in class, class-of-device bits, MTU, configuration record and log texts.
#pragma once

#include "config/service_cfg.h"
#include "common/requester_callbacks.h"
#include "profiles/base/bt_service.h"
#include "profiles/serial/serial_comm.h"

#include <memory>

class CBtModemGatewayService : public CBtService {
  public:
    struct Kind {
        WORD classUuid;
        DWORD codBits;
        WORD mtu;
        const char* logName;  // "CBtDialupService" or "CBtFaxService"
        void (*linkCallback)(DWORD code, WORD portHandle);
    };
    ~CBtModemGatewayService() override;

    BOOL CreateSdpRecords();
    // Opens the bridge to the modem (the link is up); a failure is only logged.
    void StartBridge();
    void StopBridge();

    SerialComm m_ModemComm;
    DWORD m_bBridgeOpen = 0;
    SerialStateCallback m_pfnStateCallback;  // kept, never called: clients hear the state report

  protected:
    // 0, or 0x8100000C no modem, 0x81000003 no channel, 0x81000004 no record, 0x81000005 no
    // server port. The modem is opened only when a peer connects.
    BtResult StartGateway();
    CBtModemGatewayService(const Kind& kind, void* owner, SerialStateCallback cb,
                           const BYTE* uuid, const char* name);
    // The link callback of the gateway `self` (null when none is started).
    static void OnLink(CBtModemGatewayService* self, DWORD code, WORD portHandle);
    // The modem settings of the configuration.
    virtual DWORD ModemPort() const = 0;
    virtual void SetModemPort(DWORD port) = 0;
    virtual DWORD FlowControl() const = 0;
    virtual DWORD BaudRate() const = 0;
    // Applies a re-read configuration record that differs from the service's.
    void ApplyChangedConfig();

    Kind m_kind;
};

class CBtDialupService : public CBtModemGatewayService {
  public:
    CBtDialupService(void* owner, SerialStateCallback cb, const BYTE* uuid,
                     const char* name = nullptr);
    ~CBtDialupService() override;
    // As the gateway's start; on success this is the gateway the link callback serves.
    BtResult Start();
    void ReadConfig();
    void StartDun() { StartBridge(); }
    void StopDun() { StopBridge(); }
    static void DunServerMgmtCallback(DWORD code, WORD portHandle);

  private:
    DWORD ModemPort() const override { return m_cfg->m_modemComPortNumber; }
    void SetModemPort(DWORD port) override;
    DWORD FlowControl() const override { return m_cfg->m_flowControl; }
    DWORD BaudRate() const override { return m_cfg->m_baudrate; }
    std::unique_ptr<CBTDUNServiceCfg> m_cfg;
};

class CBtFaxService : public CBtModemGatewayService {
  public:
    CBtFaxService(void* owner, SerialStateCallback cb, const BYTE* uuid,
                  const char* name = nullptr);
    ~CBtFaxService() override;
    // As the gateway's start; on success this is the gateway the link callback serves.
    BtResult Start();
    void ReadConfig();
    void StartFax() { StartBridge(); }
    void StopFax() { StopBridge(); }
    static void FaxServerMgmtCallback(DWORD code, WORD portHandle);

  private:
    DWORD ModemPort() const override { return m_cfg->m_modemComPortNumber; }
    void SetModemPort(DWORD port) override;
    DWORD FlowControl() const override { return m_cfg->m_flowControl; }
    DWORD BaudRate() const override { return m_cfg->m_baudRate; }
    std::unique_ptr<CBTFAXServiceCfg> m_cfg;
};
