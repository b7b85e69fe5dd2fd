// CBTGNWApi: connections to a peer's PAN role (group network and the others) as a PAN client;
// StateChange reaches every live object when a PAN client link changes.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTGNWApi;
extern const IID IID_IBTGNWApi;
extern const IID DIID__IBTGNWApiEvents;

struct IBTGNWApi : IDispatch {
    virtual HRESULT GNWCreateConnection(VARIANT address, VARIANT uuid, BSTR name,
                                        LONG server) = 0;               // slot 7
    virtual HRESULT GNWRemoveConnection(VARIANT uuid, LONG value) = 0;  // slot 8

  protected:
    ~IBTGNWApi() = default;
};

const com::ClassDesc& BTGNWApiClass();

class CBTGNWApi : public LiveObjectApi<CBTGNWApi, IBTGNWApi, &BTGNWApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = true;

    HRESULT GNWCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) override;
    HRESULT GNWRemoveConnection(VARIANT uuid, LONG value) override;

    // StateChange (address, class, name, UUID, the low 16 bits of the state as SHORT).
    static void StateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                              const char* name, const BYTE* uuid, DWORD state);
};
