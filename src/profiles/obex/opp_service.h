// CBtOppService: the object push service. It publishes the service's channel and SDP record,
// opens the object push server engine with the user's settings, keeps the table of the
// engine's sessions for the service-state reports, and asks the user (through the security
// object) before a peer pushes or pulls anything.
#pragma once

#include "config/service_cfg.h"
#include "common/bt_result.h"
#include "profiles/base/bt_service.h"
#include "obexapps/obex_app_hooks.h"
#include "profiles/obex/obex_service_common.h"
#include "stack/obex/obex_capi.h"
#include "win32/types.h"

class CBtOppService : public CBtService {
  public:
    explicit CBtOppService(const BYTE* guid);
    ~CBtOppService() override;

    BtResult StartService();
    BOOL CreateSdpRecord(BYTE scn);
    void ReadConfig();
    // The user's answer to a request the service asked about. It uses nothing of a service
    // object, so the manager makes it without holding its lock.
    static BOOL EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path);
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) override;

    // The engine's application callback (BTU task).
    static AuthorizationResult ServerEventCallback(DWORD event, const BYTE* peer,
                                                   const BYTE* peerClass, const char* peerName,
                                                   tOBEX_HANDLE session, const WCHAR* path);
    // A received "telecom/push.txt": the IrMC SYNC commands it holds start a synchronisation,
    // but only for a device trusted for synchronisation; the file is deleted in every case.
    static void StartSynchronize(const BYTE* peer, const WCHAR* path);

    BYTE m_SupportedFormats[10] = {};
    BYTE m_NumSupportedFormats = 0;
    BYTE m_scn = 0;
    DWORD m_hServer = 0;

  private:
    CBTOPPServiceCfg* Cfg() const { return static_cast<CBTOPPServiceCfg*>(m_pCfg); }
    ObexSessionTable m_sessions{255};

    friend struct OppServiceHooks;
};

// The data types (IrMC store bits) named by the SYNC commands of a push.txt file.
DWORD OppSyncCommandTypes(const WCHAR* path);
