// CBTSPPApi: serial-port connections: starts a serial port service on a virtual COM port or
// connects one to a peer's, and raises StateChange at every live object when a serial link changes
// (the byte value is the COM port).
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTSPPApi;
extern const IID IID_IBTSPPApi;
extern const IID DIID__IBTSPPApiEvents;

struct IBTSPPApi : IDispatch {
    virtual HRESULT SPPCreateConnection(VARIANT address, VARIANT uuid, BSTR name,
                                        LONG server) = 0;             // slot 7
    virtual HRESULT SPPRemoveConnection(LONG server, BYTE port) = 0;  // slot 8

  protected:
    ~IBTSPPApi() = default;
};

const com::ClassDesc& BTSPPApiClass();

class CBTSPPApi : public LiveObjectApi<CBTSPPApi, IBTSPPApi, &BTSPPApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = false;

    HRESULT SPPCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) override;
    HRESULT SPPRemoveConnection(LONG server, BYTE port) override;

    // The state callback handed to the service or client application: StateChange at every
    // live object, the byte value widened to SHORT.
    static void StateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                              const char* name, const BYTE* uuid, BYTE value, DWORD status);
};
