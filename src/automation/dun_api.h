// CBTDUNApi: dial-up networking connections: starts the dial-up gateway service or connects to a
// peer's, and raises StateChange at every live object when a dial-up link changes.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTDUNApi;
extern const IID IID_IBTDUNApi;
extern const IID DIID__IBTDUNApiEvents;

struct IBTDUNApi : IDispatch {
    virtual HRESULT DUNCreateConnection(VARIANT address, VARIANT uuid, BSTR name,
                                        LONG server) = 0;             // slot 7
    virtual HRESULT DUNRemoveConnection(LONG server, BYTE port) = 0;  // slot 8

  protected:
    ~IBTDUNApi() = default;
};

const com::ClassDesc& BTDUNApiClass();

class CBTDUNApi : public LiveObjectApi<CBTDUNApi, IBTDUNApi, &BTDUNApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = true;

    HRESULT DUNCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) override;
    HRESULT DUNRemoveConnection(LONG server, BYTE port) override;

    // The state callback handed to the service or client application: StateChange at every
    // live object, the byte value widened to SHORT.
    static void StateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                              const char* name, const BYTE* uuid, BYTE value, DWORD status);
};
