// CBTFaxApi: fax connections: starts the fax service or connects to a peer's, and raises
// StateChange at every live object when a fax link changes.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTFaxApi;
extern const IID IID_IBTFaxApi;
extern const IID DIID__IBTFaxApiEvents;

struct IBTFaxApi : IDispatch {
    virtual HRESULT FaxCreateConnection(VARIANT address, VARIANT uuid, BSTR name,
                                        LONG server) = 0;             // slot 7
    virtual HRESULT FaxRemoveConnection(LONG server, BYTE port) = 0;  // slot 8

  protected:
    ~IBTFaxApi() = default;
};

const com::ClassDesc& BTFaxApiClass();

class CBTFaxApi : public LiveObjectApi<CBTFaxApi, IBTFaxApi, &BTFaxApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = true;

    HRESULT FaxCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) override;
    HRESULT FaxRemoveConnection(LONG server, BYTE port) override;

    // The state callback handed to the service or client application: StateChange at every
    // live object, the byte value widened to SHORT.
    static void StateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                              const char* name, const BYTE* uuid, BYTE value, DWORD status);
};
