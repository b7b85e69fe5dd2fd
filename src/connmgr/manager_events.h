// What the connection manager raises at the layer above it (the automation objects), through
// hooks that layer installs when its objects come to life; the manager never includes the
// automation layer's headers. Until the hooks are installed the events go nowhere, which is what
// the automation layer would do with them while none of its objects lives.
#pragma once

#include "common/requester_callbacks.h"
#include "win32/types.h"

// The registered security object: the security router raises every question and notice on it.
// Each Raise returns the result of the first advised sink that took the event, 0 when none took
// it, E_NOINTERFACE or E_FAIL when it could not be raised.
class SecurityEventTarget {
  public:
    // Takes a hold on the object for one call; false once it is going away.
    virtual bool HoldLive() = 0;
    virtual void ReleaseHold() = 0;

    virtual HRESULT RaisePINCodeRequest(const BYTE* addr, const BYTE* devClass,
                                        const char* name) = 0;
    virtual HRESULT RaiseAuthorizeRequest(const BYTE* addr, const BYTE* devClass, const char* name,
                                          BYTE serviceId, const char* serviceName) = 0;
    virtual HRESULT RaiseAuthenticationComplete(const BYTE* addr, const BYTE* devClass,
                                                const char* name, DWORD status) = 0;
    virtual HRESULT RaiseLinkKeyNotification(const BYTE* addr, const BYTE* devClass,
                                             const char* name, const BYTE* linkKey) = 0;
    virtual HRESULT RaiseSyncServerEvent(LONG event, const BYTE* addr, const BYTE* devClass,
                                         const char* name, LONG session, const WCHAR* path) = 0;
    virtual HRESULT RaiseFTPServerEvent(LONG event, const BYTE* addr, const BYTE* devClass,
                                        const char* name, LONG session, const WCHAR* path) = 0;
    virtual HRESULT RaiseServerEvent7(LONG event, const BYTE* addr, const BYTE* devClass,
                                      const char* name, LONG session, const WCHAR* path) = 0;
    virtual HRESULT RaiseSyncConflictEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                                           LONG store, const WCHAR* objectName, LONG kind,
                                           LONG value) = 0;
    virtual HRESULT RaiseSync0VcfEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                                       LONG request, const WCHAR* path) = 0;
    virtual HRESULT RaiseOAPPAuthenticateOBEX(LONG event, const BYTE* addr, const BYTE* devClass,
                                              const char* name, BYTE userIdRequired, BYTE readOnly,
                                              LONG handle, const WCHAR* realm,
                                              const WCHAR* objectName) = 0;
    virtual HRESULT RaiseHFPNotification(const BYTE* addr, const BYTE* devClass, const char* name,
                                         BYTE service, BYTE call, BYTE callSetup,
                                         const WCHAR* text) = 0;

  protected:
    ~SecurityEventTarget() = default;
};

// The manager's broadcasts: the radio came up (1) or went down (0), to every management object;
// the LAN access service's state reports for the services the manager starts by itself.
struct ManagerEvents {
    void (*deviceStatus)(LONG up) = nullptr;
    LapStateCallback lanAccessState = nullptr;
};

void SetManagerEvents(const ManagerEvents& events);

// The hooks' calls; nothing when the hook is not installed.
void RaiseDeviceStatus(LONG up);
// The LAN access state callback the manager hands to the services it starts itself.
LapStateCallback LanAccessStateHook();
