// CBtHcrpService: the PC as a Hardcopy Cable Replacement printer. It finds the printer (the
// configured one, else the default), loads its stored IEEE 1284 id and runs a CHcrpServer for
// it, which calls back here for the SDP record, the availability and the service-state reports.
#pragma once

#include "config/service_cfg.h"
#include "printing/hcrp_server.h"
#include "profiles/base/bt_service.h"

#include <memory>
#include <vector>

class CBtHcrpService : public CBtService, private HcrpServerOwner {
  public:
    // The connection manager passes the requesting automation object and the requested UUID.
    CBtHcrpService(void* owner, const BYTE* uuid);
    ~CBtHcrpService() override;

    BtResult Start();
    // Re-reads the configuration: a new printer restarts the server (once the manager's lock is
    // left), new security flags are applied to its channels.
    int ReadConfig();
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) override;

    const char* printerName() const { return m_printerName; }
    CHcrpServer* server() { return m_server.get(); }

    // The running service's server for the L2CAP events (the manager's lock held only to read
    // it); installed as the HCRP server finder.
    static CHcrpServer* RunningServer();

  private:
    // HcrpServerOwner
    bool HasSdpRecord() const override { return m_hSdpRecord != 0; }
    bool CreateSdpRecord() override;
    void SetServiceAvailability(BYTE availability) override {
        CBtService::SetServiceAvailability(availability);
    }
    bool IsConnected() const override { return m_bConnected != 0; }
    void PostStatus(DWORD state, const BYTE* peer) override;
    BYTE PrinterStatusByte(const char* printer, DWORD portKind, const char* devicePath) override;

    BYTE SecurityFlags() const;
    HcrpServerOwner* AsOwner() { return this; }

    char m_printerName[260] = {};
    std::unique_ptr<CHcrpServer> m_server;
    std::vector<BYTE> m_deviceId;  // the server's id text, kept while the server runs
    CBTPrintServiceCfg m_cfg;
};
