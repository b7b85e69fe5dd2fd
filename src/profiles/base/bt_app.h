// CBtApp: what every outgoing client link has in common. Created, started and deleted by the
// connection manager under its lock (or deleted by its own link callback when the link ends).
#pragma once

#include "config/app_srv_cfg.h"
#include "config/device_cfg.h"
#include "profiles/base/bt_service.h"
#include "win32/types.h"

inline constexpr int kServiceNameSize = 260;

class CBtApp {
  public:
    // Stops a running inquiry: none runs while a client link is being set up.
    CBtApp(void* owner, const BYTE* peer, const BYTE* serviceGuid);
    virtual ~CBtApp();
    CBtApp(const CBtApp&) = delete;
    CBtApp& operator=(const CBtApp&) = delete;

    // As the service's, with the application's link and port.
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
    // The remote service's name as discovery cached it for the peer and service class.
    void ResolveServiceName();

    DWORD m_bConnected = 0;
    BYTE m_BdAddr[6] = {};
    BYTE m_DevClass[3] = {};
    char m_DevName[kDevNameSize] = {};
    GUID m_ServiceGuid{};
    void* m_pOwner;
    CBTAppCfg* m_pCfg = nullptr;  // set by the subclass; owned by the subclass
    char m_ServiceName[kServiceNameSize] = {};
    BYTE m_Scn = 0;
    WORD m_hRfcomPort = 0;
};
