// CBTOPPApi: object push. A client pushes an object to a peer, pulls the peer's business card,
// exchanges cards, aborts the running transfer, and starts or stops the local object push
// server. A request goes to the connection manager, which accepts one object push operation at
// a time for the whole process; its progress and outcome come back through the class's two
// callbacks and reach every live object of the class, each event with the requester's handle
// (always 1: there is only one operation) and address.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTOPPApi;
extern const IID IID_IBTOPPApi;
extern const IID DIID__IBTOPPApiEvents;

struct IBTOPPApi : IDispatch {
    virtual HRESULT OPP_Pull(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR folder,
                             LONG* handle, LONG saveMode) = 0;  // slot 7
    virtual HRESULT OPP_Push(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR path,
                             LONG* handle) = 0;
    virtual HRESULT OPP_Exchange(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR path,
                                 BSTR folder, LONG* handle) = 0;
    virtual HRESULT OPP_CreateServerConnection(VARIANT guid) = 0;
    virtual HRESULT OPP_RemoveServerConnection() = 0;
    virtual HRESULT OPP_Abort(LONG handle) = 0;  // slot 12

  protected:
    ~IBTOPPApi() = default;
};

inline constexpr DISPID DISPID_OnPull = 1;
inline constexpr DISPID DISPID_OnPush = 2;
inline constexpr DISPID DISPID_OnExchange = 3;
inline constexpr DISPID DISPID_OppOnProgress = 4;
inline constexpr DISPID DISPID_OppOnAbort = 5;

// Transaction codes of the result callback.
inline constexpr DWORD kOppPush = 1;
inline constexpr DWORD kOppPull = 2;
inline constexpr DWORD kOppExchangePushStep = 3;
inline constexpr DWORD kOppExchangeDone = 4;
inline constexpr DWORD kOppAbort = 5;

const com::ClassDesc& BTOPPApiClass();

class CBTOPPApi : public LiveObjectApi<CBTOPPApi, IBTOPPApi, &BTOPPApiClass> {
  public:
    static constexpr bool kSupportsErrorInfo = true;

    HRESULT OPP_Pull(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR folder, LONG* handle,
                     LONG saveMode) override;
    HRESULT OPP_Push(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR path,
                     LONG* handle) override;
    HRESULT OPP_Exchange(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR path, BSTR folder,
                         LONG* handle) override;
    HRESULT OPP_CreateServerConnection(VARIANT guid) override;
    HRESULT OPP_RemoveServerConnection() override;
    HRESULT OPP_Abort(LONG handle) override;

    // The manager's callbacks; `requester` is the number the request was made with.
    static void ResultCB(void* requester, const BYTE* peer, const BYTE* devClass, const char* name,
                         const BYTE* uuid, DWORD transaction, DWORD result, void* fileName);
    static void ProgressCB(void* requester, LONG operation, const WCHAR* objectName, LONG done,
                           LONG total, LONG status);

  private:
    enum class Kind { Pull, Push, Exchange };
    HRESULT ClientRequest(const char* method, Kind kind, VARIANT addr, VARIANT guid,
                          BSTR serviceName, BSTR path, BSTR folder, LONG* handle, LONG saveMode);

    // The handle of this object's latest accepted request: 0 until one was accepted, then 1.
    LONG m_hRequest = 0;
};
