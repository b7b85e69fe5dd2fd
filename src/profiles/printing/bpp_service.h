// CBtBppService: the printer side of basic printing. It has two RFCOMM server channels, one for
// jobs (DirectPrinting 0x1118) and one for status (PrintingStatus 0x1123), publishes one SDP
// record naming both, and opens the printer-side server engine on them. The engine tells it
// when a sender connects and leaves; it reports that as the service's state.
#pragma once

#include "config/service_cfg.h"
#include "profiles/base/bt_service.h"

#include <memory>

class CBppSrvApi;

class CBtBppService : public CBtService {
  public:
    CBtBppService();
    ~CBtBppService() override;

    BtResult StartService();
    void ReadConfig();
    BOOL CreateSdpRecord(BYTE jobScn, BYTE statusScn);
    // The user's answer to a connect the engine holds (none is held in this system).
    BOOL EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path);
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) override;

    // Called by the engine (BTU task); they find the running service through the manager.
    static void OnSessionOpen(const BYTE* peer, WORD portHandle, CBppSrvApi* server);
    static void OnSessionClose(CBppSrvApi* server);

    int m_sessionCount = 0;
    BYTE m_jobScn = 0;
    BYTE m_statusScn = 0;
    CBppSrvApi* m_server = nullptr;

  private:
    void RegisterSecurity();
    void FreeChannels();

    std::unique_ptr<CBTPrintServiceCfg> m_cfg;
    WORD m_sessionPort = 0;  // the one session: its RFCOMM port, 0 when none
    BYTE m_sessionPeer[6] = {};
};

// Whether the printing service may publish its record without the printer's IEEE 1284 id: the
// DWORD "BppIgnoreAbsenceOf1284" under HKCU\Software\Kelvorn\BtConfig\Debug, 0 when missing.
DWORD BppIgnoreAbsenceOf1284();
