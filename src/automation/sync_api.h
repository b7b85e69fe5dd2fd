// CBTSYNCApi: IrMC synchronisation. A client synchronises the user's PIM data with a peer,
// aborts it, answers the conflicts and owner-card reads that the security object raised, and
// starts or stops the local synchronisation server. The manager runs one synchronisation at a
// time; its progress and outcome reach every live object of the class with the requester's
// address.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTSYNCApi;
extern const IID IID_IBTSYNCApi;
extern const IID DIID__IBTSYNCApiEvents;

struct IBTSYNCApi : IDispatch {
    virtual HRESULT SYNC_Synchronize(VARIANT addr, VARIANT guid, BSTR serviceName) = 0;  // 7
    virtual HRESULT SYNC_CreateServerConnection(VARIANT guid) = 0;
    virtual HRESULT SYNC_RemoveServerConnection() = 0;
    virtual HRESULT SYNC_Abort() = 0;
    virtual HRESULT SYNC_ResolveConflict(LONG unused, BYTE decision, LONG applyToAll) = 0;
    virtual HRESULT SYNC_Authorize0Vcf(LONG unused, BYTE request, BYTE answer,
                                       BSTR path) = 0;  // slot 12

  protected:
    ~IBTSYNCApi() = default;
};

inline constexpr DISPID DISPID_OnSynchronize = 1;
inline constexpr DISPID DISPID_SyncOnProgress = 2;
inline constexpr DISPID DISPID_SyncOnAbort = 3;

const com::ClassDesc& BTSYNCApiClass();

class CBTSYNCApi : public LiveObjectApi<CBTSYNCApi, IBTSYNCApi, &BTSYNCApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = true;

    HRESULT SYNC_Synchronize(VARIANT addr, VARIANT guid, BSTR serviceName) override;
    HRESULT SYNC_CreateServerConnection(VARIANT guid) override;
    HRESULT SYNC_RemoveServerConnection() override;
    HRESULT SYNC_Abort() override;
    HRESULT SYNC_ResolveConflict(LONG unused, BYTE decision, LONG applyToAll) override;
    HRESULT SYNC_Authorize0Vcf(LONG unused, BYTE request, BYTE answer, BSTR path) override;

    // The manager's callbacks; `requester` is the number the request was made with.
    static void OnSynchronizeCB(void* requester, const BYTE* peer, const BYTE* devClass,
                                const char* name, const BYTE* uuid, DWORD result);
    static void OnProgressCB(void* requester, LONG store, LONG done, LONG total, LONG status);
};
