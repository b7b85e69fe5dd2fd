// CBtFtpService: the file transfer service. It publishes the service's channel and SDP record,
// opens the FTP server engine, keeps the table of the engine's sessions for the service-state
// reports, and grants a peer's request at once when the service needs no authorization or the
// device is trusted; otherwise it asks the user through the security object.
#pragma once

#include "config/service_cfg.h"
#include "common/bt_result.h"
#include "profiles/base/bt_service.h"
#include "obexapps/obex_app_hooks.h"
#include "profiles/obex/obex_service_common.h"
#include "stack/obex/obex_capi.h"
#include "win32/types.h"

class CBtFtpService : public CBtService {
  public:
    explicit CBtFtpService(const BYTE* guid);
    ~CBtFtpService() override;

    BtResult StartService();
    BOOL CreateSdpRecord();
    void ReadConfig();
    static BOOL EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path);
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) override;

    static AuthorizationResult ServerEventCallback(DWORD event, const BYTE* peer,
                                                   const BYTE* peerClass, const char* peerName,
                                                   tOBEX_HANDLE session, const WCHAR* path);

    BYTE m_scn = 0;

  private:
    CBTFTPServiceCfg* Cfg() const { return static_cast<CBTFTPServiceCfg*>(m_pCfg); }
    ObexSessionTable m_sessions{9};

    friend struct FtpServiceHooks;
};
