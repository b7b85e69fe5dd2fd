// CBTSecurityCallback: the automation object through which one client program answers every
// security question of the host: PINs for pairing, whether a device may use a service, access to
// the object push and file transfer servers, the file transfer client's OBEX challenges, and the
// synchronisation's conflicts and owner-card reads. A client makes an object, advises its sink
// and registers it; the connection manager's security router (connmgr/bt_security.h) then raises
// its questions as events on that one object, and the client's answers come back as its
// methods.
//
// One object is registered at a time, in the manager. Registering another object replaces it:
// the replaced object loses its registration, so it can neither answer nor unregister the new
// one. An object that goes away (its client released it or left the bus) unregisters itself
// first, so no question ever reaches a destroyed object and PIN and authorization requests are
// refused at once while nobody is registered. Only callers of the server's own user reach these
// methods (the D-Bus server refuses the others), so a registration can only be replaced by the
// same user.
#pragma once

#include "connmgr/manager_events.h"
#include "win32/com/com.h"
#include "win32/com/dispatch_impl.h"

#include <memory>
#include <mutex>

extern const CLSID CLSID_BTSecurityCallback;
extern const IID IID_IBTSecurityCallback;
extern const IID DIID__IBTSecurityCallbackEvents;

struct IBTSecurityCallback : IDispatch {
    virtual HRESULT RegisterSecurity(LONG id) = 0;    // slot 7
    virtual HRESULT UnregisterSecurity(LONG id) = 0;  // slot 8
    virtual HRESULT BTPINCodeRequestCallback(VARIANT addr, VARIANT devClass, VARIANT name,
                                             VARIANT pin, SHORT emptyPinFlag, LONG maskLow,
                                             LONG maskHigh, LONG accept) = 0;
    virtual HRESULT BTAuthorizeRequestCallback(VARIANT addr, VARIANT devClass, VARIANT name,
                                               LONG maskLow, LONG maskHigh, LONG accept) = 0;
    virtual HRESULT OPP_ServerEventAuthorization(LONG session, LONG event, LONG answer,
                                                 BSTR path) = 0;
    virtual HRESULT FTP_ServerEventAuthorization(LONG session, LONG event, LONG answer,
                                                 BSTR path) = 0;
    virtual HRESULT Sync_ServerEventAuthorization(LONG a, LONG b, LONG c, LONG d) = 0;
    virtual HRESULT OAPP_AuthenticateAuthentication(LONG handle, LONG event, LONG mode, BSTR userId,
                                                    BSTR password) = 0;  // slot 14

  protected:
    ~IBTSecurityCallback() = default;
};

inline constexpr DISPID DISPID_BTPINCodeRequest = 1;
inline constexpr DISPID DISPID_BTAuthorizeRequest = 2;
inline constexpr DISPID DISPID_AuthenticationComplete = 3;
inline constexpr DISPID DISPID_LinkKeyNotification = 4;
inline constexpr DISPID DISPID_BTSyncServerEventCallback = 5;
inline constexpr DISPID DISPID_BTFTPServerEventCallback = 6;
inline constexpr DISPID DISPID_BTServerEvent7Callback = 7;
inline constexpr DISPID DISPID_BTSyncConflictEventCallback = 8;
inline constexpr DISPID DISPID_BTSync0VcfEventCallback = 9;
inline constexpr DISPID DISPID_BTOAPPAuthenticateOBEXCallback = 10;
inline constexpr DISPID DISPID_BTHFPNotificationCallback = 11;

// The HCI status of an authentication as AuthenticationComplete reports it: the common failures
// become 0x810000F1 to 0x810000F6, every other value stays.
DWORD MapAuthenticationStatus(DWORD hciStatus);

const com::ClassDesc& BTSecurityCallbackClass();

class CBTSecurityCallback_int;

class CBTSecurityCallback : public com::ComObjectRoot,
                            public IConnectionPointContainer,
                            public com::DispatchImpl<IBTSecurityCallback, &BTSecurityCallbackClass>,
                            public SecurityEventTarget {
  public:
    CBTSecurityCallback();
    ~CBTSecurityCallback() override;
    void FinalRelease();
    void* InternalQueryInterface(REFIID riid);
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    HRESULT RegisterSecurity(LONG id) override;
    HRESULT UnregisterSecurity(LONG id) override;
    HRESULT BTPINCodeRequestCallback(VARIANT addr, VARIANT devClass, VARIANT name, VARIANT pin,
                                     SHORT emptyPinFlag, LONG maskLow, LONG maskHigh,
                                     LONG accept) override;
    HRESULT BTAuthorizeRequestCallback(VARIANT addr, VARIANT devClass, VARIANT name, LONG maskLow,
                                       LONG maskHigh, LONG accept) override;
    HRESULT OPP_ServerEventAuthorization(LONG session, LONG event, LONG answer, BSTR path) override;
    HRESULT FTP_ServerEventAuthorization(LONG session, LONG event, LONG answer, BSTR path) override;
    HRESULT Sync_ServerEventAuthorization(LONG a, LONG b, LONG c, LONG d) override;
    HRESULT OAPP_AuthenticateAuthentication(LONG handle, LONG event, LONG mode, BSTR userId,
                                            BSTR password) override;

    // The dispatchers the security router calls on the registered object (held by a live
    // reference for the call): each raises its event on the object's sinks and returns the
    // result the first advised sink left, 0 when no sink took it, E_NOINTERFACE for no object,
    // E_FAIL when the event could not be built.
    static HRESULT SendPINCodeRequest(CBTSecurityCallback* object, const BYTE* addr,
                                      const BYTE* devClass, const char* name);
    static HRESULT SendAuthorizeRequest(CBTSecurityCallback* object, const BYTE* addr,
                                        const BYTE* devClass, const char* name, BYTE serviceId,
                                        const char* serviceName);
    static HRESULT SendAuthenticationComplete(CBTSecurityCallback* object, const BYTE* addr,
                                              const BYTE* devClass, const char* name, DWORD status);
    static HRESULT SendLinkKeyNotification(CBTSecurityCallback* object, const BYTE* addr,
                                           const BYTE* devClass, const char* name,
                                           const BYTE* linkKey);
    static HRESULT SendSyncServerEvent(CBTSecurityCallback* object, LONG event, const BYTE* addr,
                                       const BYTE* devClass, const char* name, LONG session,
                                       const WCHAR* path);
    static HRESULT SendFTPServerEvent(CBTSecurityCallback* object, LONG event, const BYTE* addr,
                                      const BYTE* devClass, const char* name, LONG session,
                                      const WCHAR* path);
    static HRESULT SendServerEvent7(CBTSecurityCallback* object, LONG event, const BYTE* addr,
                                    const BYTE* devClass, const char* name, LONG session,
                                    const WCHAR* path);
    static HRESULT SendSyncConflictEvent(CBTSecurityCallback* object, const BYTE* addr,
                                         const BYTE* devClass, const char* name, LONG store,
                                         const WCHAR* objectName, LONG kind, LONG value);
    static HRESULT SendSync0VcfEvent(CBTSecurityCallback* object, const BYTE* addr,
                                     const BYTE* devClass, const char* name, LONG request,
                                     const WCHAR* path);
    static HRESULT SendOAPPAuthenticateOBEX(CBTSecurityCallback* object, LONG event,
                                            const BYTE* addr, const BYTE* devClass,
                                            const char* name, BYTE userIdRequired, BYTE readOnly,
                                            LONG handle, const WCHAR* realm,
                                            const WCHAR* objectName);
    static HRESULT SendHFPNotification(CBTSecurityCallback* object, const BYTE* addr,
                                       const BYTE* devClass, const char* name, BYTE service,
                                       BYTE call, BYTE callSetup, const WCHAR* text);

    // The security router's view of the object: each Raise is the Send of the same name.
    bool HoldLive() override { return TryAddRefLive(); }
    void ReleaseHold() override { ReleaseLive(); }
    HRESULT RaisePINCodeRequest(const BYTE* addr, const BYTE* devClass, const char* name) override {
        return SendPINCodeRequest(this, addr, devClass, name);
    }
    HRESULT RaiseAuthorizeRequest(const BYTE* addr, const BYTE* devClass, const char* name,
                                  BYTE serviceId, const char* serviceName) override {
        return SendAuthorizeRequest(this, addr, devClass, name, serviceId, serviceName);
    }
    HRESULT RaiseAuthenticationComplete(const BYTE* addr, const BYTE* devClass, const char* name,
                                        DWORD status) override {
        return SendAuthenticationComplete(this, addr, devClass, name, status);
    }
    HRESULT RaiseLinkKeyNotification(const BYTE* addr, const BYTE* devClass, const char* name,
                                     const BYTE* linkKey) override {
        return SendLinkKeyNotification(this, addr, devClass, name, linkKey);
    }
    HRESULT RaiseSyncServerEvent(LONG event, const BYTE* addr, const BYTE* devClass,
                                 const char* name, LONG session, const WCHAR* path) override {
        return SendSyncServerEvent(this, event, addr, devClass, name, session, path);
    }
    HRESULT RaiseFTPServerEvent(LONG event, const BYTE* addr, const BYTE* devClass,
                                const char* name, LONG session, const WCHAR* path) override {
        return SendFTPServerEvent(this, event, addr, devClass, name, session, path);
    }
    HRESULT RaiseServerEvent7(LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                              LONG session, const WCHAR* path) override {
        return SendServerEvent7(this, event, addr, devClass, name, session, path);
    }
    HRESULT RaiseSyncConflictEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                                   LONG store, const WCHAR* objectName, LONG kind,
                                   LONG value) override {
        return SendSyncConflictEvent(this, addr, devClass, name, store, objectName, kind, value);
    }
    HRESULT RaiseSync0VcfEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                               LONG request, const WCHAR* path) override {
        return SendSync0VcfEvent(this, addr, devClass, name, request, path);
    }
    HRESULT RaiseOAPPAuthenticateOBEX(LONG event, const BYTE* addr, const BYTE* devClass,
                                      const char* name, BYTE userIdRequired, BYTE readOnly,
                                      LONG handle, const WCHAR* realm,
                                      const WCHAR* objectName) override {
        return SendOAPPAuthenticateOBEX(this, event, addr, devClass, name, userIdRequired, readOnly,
                                        handle, realm, objectName);
    }
    HRESULT RaiseHFPNotification(const BYTE* addr, const BYTE* devClass, const char* name,
                                 BYTE service, BYTE call, BYTE callSetup,
                                 const WCHAR* text) override {
        return SendHFPNotification(this, addr, devClass, name, service, call, callSetup, text);
    }

    // Whether this object holds the manager's registration (for tests).
    bool IsRegistered();

  private:
    // The registration ended elsewhere (another object replaced it): the inner object goes, so
    // this object's answers are ignored from now on.
    void LoseRegistration();
    // The inner object while the object is registered, else null; held for one answer.
    std::shared_ptr<CBTSecurityCallback_int> Inner();
    // Raises `id` with `args` on this object's sinks: the first advised sink's result.
    HRESULT Fire(DISPID id, const class EventArgs& args);
    // The object push, file transfer and unused third server's access questions.
    static HRESULT SendServerQuestion(CBTSecurityCallback* object, DISPID id, LONG event,
                                      const BYTE* addr, const BYTE* devClass, const char* name,
                                      LONG session, const WCHAR* path);

    // Guarded by m_lock: a replacing registration changes them from another
    // object's call.
    com::ConnectionPoint events_;
    std::mutex m_lock;
    LONG m_RegistrationId = 0;
    std::shared_ptr<CBTSecurityCallback_int> m_pInner;
};
