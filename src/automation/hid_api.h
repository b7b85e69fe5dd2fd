// CBTHidApi: connects and disconnects HID devices; StateChange (address and two values)
// reaches every live object when a HID link changes.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTHidApi;
extern const IID IID_IBTHidApi;
extern const IID DIID__IBTHidApiEvents;

struct IBTHidApi : IDispatch {
    virtual HRESULT HidConnect(VARIANT address, LONG value) = 0;     // slot 7
    virtual HRESULT HidDisconnect(VARIANT address, LONG value) = 0;  // slot 8

  protected:
    ~IBTHidApi() = default;
};

const com::ClassDesc& BTHidApiClass();

class CBTHidApi : public LiveObjectApi<CBTHidApi, IBTHidApi, &BTHidApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = false;

    HRESULT HidConnect(VARIANT address, LONG value) override;
    HRESULT HidDisconnect(VARIANT address, LONG value) override;

    static void StateChangeCB(void* requester, const BYTE* peer, DWORD value, DWORD result);
};
