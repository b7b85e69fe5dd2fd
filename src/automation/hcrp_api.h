// CBTHCRPApi: the hardcopy cable replacement printing server, with the print flavour of the
// imaging service and the printing service that start with it. Its StateChange is described
// but not raised: the manager does not hand the callback to the services it starts, whose link
// changes reach clients as LocalServiceStateChange of the discovery object.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTHCRPApi;
extern const IID IID_IBTHCRPApi;
extern const IID DIID__IBTHCRPApiEvents;

struct IBTHCRPApi : IDispatch {
    virtual HRESULT HCRPCreateConnection(VARIANT address, VARIANT uuid, BSTR name) = 0;  // slot 7
    virtual HRESULT HCRPRemoveConnection() = 0;                                          // slot 8

  protected:
    ~IBTHCRPApi() = default;
};

const com::ClassDesc& BTHCRPApiClass();

class CBTHCRPApi : public LiveObjectApi<CBTHCRPApi, IBTHCRPApi, &BTHCRPApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = true;

    HRESULT HCRPCreateConnection(VARIANT address, VARIANT uuid, BSTR name) override;
    HRESULT HCRPRemoveConnection() override;

    // StateChange (address, class, name, UUID, LONG value).
    static void StateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                              const char* name, const BYTE* uuid, DWORD value);
};
