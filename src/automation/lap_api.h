// CBTLAPApi: LAN access connections and the PAN roles. A create request for the LAN access
// UUID (0x1102) goes to the LAN access service or client; any other UUID to the PAN client.
// StateChange reaches every live object, also for the LAN access service that the connection
// manager starts by itself (through LapStateChangeCallback).
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTLAPApi;
extern const IID IID_IBTLAPApi;
extern const IID DIID__IBTLAPApiEvents;

struct IBTLAPApi : IDispatch {
    virtual HRESULT LAPCreateConnection(VARIANT address, VARIANT uuid, BSTR name,
                                        LONG server) = 0;                // slot 7
    virtual HRESULT LAPRemoveConnection(LONG handle, SHORT uuid16) = 0;  // slot 8
    virtual HRESULT LAPDisconnect(VARIANT address) = 0;                  // slot 9

  protected:
    ~IBTLAPApi() = default;
};

const com::ClassDesc& BTLAPApiClass();

class CBTLAPApi : public LiveObjectApi<CBTLAPApi, IBTLAPApi, &BTLAPApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = true;

    HRESULT LAPCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) override;
    HRESULT LAPRemoveConnection(LONG handle, SHORT uuid16) override;
    HRESULT LAPDisconnect(VARIANT address) override;

    // LAN access links: StateChange with the value as SHORT and the state as LONG.
    static void LapStateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                                 const char* name, const BYTE* uuid, DWORD value, DWORD state);
    // PAN links: StateChange with SHORT 0 and the state as LONG.
    static void PanStateChangeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                                 const char* name, const BYTE* uuid, DWORD state);
};

// Forwards a LAN access state change to CBTLAPApi::LapStateChangeCB: the callback the
// connection manager hands the LAN access service it starts without a client.
void LapStateChangeCallback(void* requester, const BYTE* peer, const BYTE* devClass,
                            const char* name, const BYTE* uuid, DWORD value, DWORD state);
