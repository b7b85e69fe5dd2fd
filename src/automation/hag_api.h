// CBTHAGApi: the local audio gateway side. Starts and stops the audio gateway service and
// connects to or disconnects from a remote headset or hands-free unit; StateChange reaches
// every live object when an audio gateway link changes. ConnectionRequest is described but
// never raised.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTHAGApi;
extern const IID IID_IBTHAGApi;
extern const IID DIID__IBTHAGApiEvents;

struct IBTHAGApi : IDispatch {
    virtual HRESULT HAGCreateServerConnection() = 0;                        // slot 7
    virtual HRESULT HAGRemoveServerConnection(LONG unused) = 0;             // slot 8
    virtual HRESULT HAGConnectHeadset(VARIANT address, BSTR name) = 0;      // slot 9
    virtual HRESULT HAGDisconnectHeadset(VARIANT address, LONG value) = 0;  // slot 10
    virtual HRESULT HAGConnectConfirm(VARIANT address, LONG value) = 0;     // slot 11
    virtual HRESULT HAGConnectHeadsetUuid(VARIANT address, BSTR name,
                                          SHORT uuid16) = 0;  // slot 12

  protected:
    ~IBTHAGApi() = default;
};

const com::ClassDesc& BTHAGApiClass();

class CBTHAGApi : public LiveObjectApi<CBTHAGApi, IBTHAGApi, &BTHAGApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = false;

    HRESULT HAGCreateServerConnection() override;
    HRESULT HAGRemoveServerConnection(LONG unused) override;
    HRESULT HAGConnectHeadset(VARIANT address, BSTR name) override;
    HRESULT HAGDisconnectHeadset(VARIANT address, LONG value) override;
    HRESULT HAGConnectConfirm(VARIANT address, LONG value) override;
    HRESULT HAGConnectHeadsetUuid(VARIANT address, BSTR name, SHORT uuid16) override;

    static void StateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                              const char* name, DWORD value, DWORD result);
    // No service hands this on: ConnectionRequest never reaches a client.
    static void ConnectionRequestCB(void* requester, const BYTE* peer, const BYTE* devClass,
                                    const char* name);
};
