// STAND-IN for the automation classes' parts that the connection manager calls, until the real
// classes exist: the file transfer sink and the security callback object's event senders. Each
// records what it was given in a log that tests and the test agent read; the security object
// hands its events to a handler set by whoever made the object. Replace this file and
// standin_automation.cpp with the real classes.
#pragma once

#include "automation/lap_api.h"  // LapStateChangeCallback, which the manager hands on
#include "connmgr/requester_callbacks.h"
#include "win32/types.h"

#include <functional>
#include <string>
#include <vector>

namespace automation_standin {
std::vector<std::string> Log();
void ClearLog();
// Called with every new line, on the thread that logs it (the test agent's events).
void SetObserver(std::function<void(const std::string&)> observer);
}  // namespace automation_standin

struct IFTPSink {
    virtual void OnOpen(LONG handle, LONG kind, BtResult result) = 0;

  protected:
    ~IFTPSink() = default;
};

// The one security handler a client registers. The real object raises COM events; the stand-in
// calls the handler its maker set, whose HRESULT the senders return (E_NOINTERFACE when unset).
class CBTSecurityCallback {
  public:
    struct Events {
        std::function<HRESULT(const BYTE* addr, const BYTE* devClass, const char* name)> pinRequest;
        std::function<HRESULT(const BYTE* addr, const BYTE* devClass, const char* name,
                              BYTE serviceId, const char* serviceName)>
            authorizeRequest;
        std::function<HRESULT(const BYTE* addr, const BYTE* devClass, const char* name,
                              DWORD status)>
            authenticationComplete;
    };
    explicit CBTSecurityCallback(Events events) : m_events(std::move(events)) {}

    // Reference counting as the automation object has it; the stand-in's owner keeps it alive.
    ULONG AddRef() { return 1; }
    ULONG Release() { return 1; }

    static HRESULT SendPINCodeRequest(CBTSecurityCallback* object, const BYTE* addr,
                                      const BYTE* devClass, const char* name);
    static HRESULT SendAuthorizeRequest(CBTSecurityCallback* object, const BYTE* addr,
                                        const BYTE* devClass, const char* name, BYTE serviceId,
                                        const char* serviceName);
    static HRESULT SendAuthenticationComplete(CBTSecurityCallback* object, const BYTE* addr,
                                              const BYTE* devClass, const char* name, DWORD status);

    // The questions some servers and clients ask their user. The stand-in logs them as
    // "<event name> <address>" and answers S_OK.
    static HRESULT SendSyncServerEvent(CBTSecurityCallback* object, LONG event, const BYTE* addr,
                                       const BYTE* devClass, const char* name, LONG session,
                                       const WCHAR* path);
    static HRESULT SendFTPServerEvent(CBTSecurityCallback* object, LONG event, const BYTE* addr,
                                      const BYTE* devClass, const char* name, LONG session,
                                      const WCHAR* path);
    static HRESULT SendOAPPAuthenticateOBEX(CBTSecurityCallback* object, LONG event,
                                            const BYTE* addr, const BYTE* devClass,
                                            const char* name, BYTE userIdRequired, BYTE readOnly,
                                            LONG handle, const WCHAR* realm,
                                            const WCHAR* objectName);
    static HRESULT SendSyncConflictEvent(CBTSecurityCallback* object, const BYTE* addr,
                                         const BYTE* devClass, const char* name, LONG store,
                                         const WCHAR* objectName, LONG kind, LONG value);
    static HRESULT SendSync0VcfEvent(CBTSecurityCallback* object, const BYTE* addr,
                                     const BYTE* devClass, const char* name, LONG request,
                                     const WCHAR* path);
    static HRESULT SendHFPNotification(CBTSecurityCallback* object, const BYTE* addr,
                                       const BYTE* devClass, const char* name, BYTE service,
                                       BYTE call, BYTE callSetup, const WCHAR* text);

  private:
    Events m_events;
};
