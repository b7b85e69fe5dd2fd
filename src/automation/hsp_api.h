// CBTHSPApi: the local headset side. Starts and stops the local headset, audio sink and
// hands-free unit services and connects to or disconnects from a remote audio gateway;
// StateChange reaches every live object when a headset-side link changes. ConnectionRequest is
// described but never raised.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTHSPApi;
extern const IID IID_IBTHSPApi;
extern const IID DIID__IBTHSPApiEvents;

struct IBTHSPApi : IDispatch {
    virtual HRESULT HSPCreateServerConnection() = 0;                        // slot 7
    virtual HRESULT HSPRemoveServerConnection(LONG unused) = 0;             // slot 8
    virtual HRESULT HSPConnectGateway(VARIANT address, BSTR name) = 0;      // slot 9
    virtual HRESULT HSPDisconnectGateway(VARIANT address, LONG value) = 0;  // slot 10
    virtual HRESULT HSPConnectConfirm(VARIANT address, LONG value) = 0;     // slot 11

  protected:
    ~IBTHSPApi() = default;
};

const com::ClassDesc& BTHSPApiClass();

class CBTHSPApi : public LiveObjectApi<CBTHSPApi, IBTHSPApi, &BTHSPApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = false;

    HRESULT HSPCreateServerConnection() override;
    HRESULT HSPRemoveServerConnection(LONG unused) override;
    HRESULT HSPConnectGateway(VARIANT address, BSTR name) override;
    HRESULT HSPDisconnectGateway(VARIANT address, LONG value) override;
    HRESULT HSPConnectConfirm(VARIANT address, LONG value) override;

    static void StateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                              const char* name, DWORD value, DWORD result);
    // No service hands this on: ConnectionRequest never reaches a client.
    static void ConnectionRequestCB(void* requester, const BYTE* peer, const BYTE* devClass,
                                    const char* name);
};
