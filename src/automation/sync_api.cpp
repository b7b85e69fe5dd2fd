#include "automation/sync_api.h"

#include "automation/automation_trace.h"
#include "automation/bt_hresult.h"
#include "automation/event_args.h"
#include "automation/method_frame.h"
#include "automation/obex_server_methods.h"
#include "automation/request_owners.h"
#include "automation/text_args.h"
#include "connmgr/bt_comif.h"

const CLSID CLSID_BTSYNCApi = {
    0x6b1f7a50, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID IID_IBTSYNCApi = {
    0x6b1f7a51, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID DIID__IBTSYNCApiEvents = {
    0x6b1f7a52, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};

namespace {

constexpr const char* kSource = "BTSYNCApi.cpp";
// Every data type the peer's synchronisation record offers.
constexpr DWORD kAllDataTypes = 0;

RequestOwners& Requests() {
    static auto* owners = new RequestOwners;
    return *owners;
}

}  // namespace

const com::ClassDesc& BTSYNCApiClass() {
    using namespace com::arg;
    using com::EventArgKind;
    static const com::ClassDesc desc{
        .name = "BTSYNCApi",
        .interfaceName = "IBTSYNCApi",
        .clsid = CLSID_BTSYNCApi,
        .iid = IID_IBTSYNCApi,
        .eventsIid = DIID__IBTSYNCApiEvents,
        .methods =
            {
                com::Method<&IBTSYNCApi::SYNC_Synchronize, Bytes<6>, Bytes<16>, Str>(
                    "SYNC_Synchronize", com::Lane::Serialized,
                    {"address", "serviceGuid", "serviceName"}),
                com::Method<&IBTSYNCApi::SYNC_CreateServerConnection, Bytes<16>>(
                    "SYNC_CreateServerConnection", com::Lane::Serialized, {"serviceGuid"}),
                com::Method<&IBTSYNCApi::SYNC_RemoveServerConnection>(
                    "SYNC_RemoveServerConnection"),
                com::Method<&IBTSYNCApi::SYNC_Abort>("SYNC_Abort"),
                com::Method<&IBTSYNCApi::SYNC_ResolveConflict, Long, Byte, Long>(
                    "SYNC_ResolveConflict", com::Lane::Serialized,
                    {"unused", "decision", "applyToAll"}),
                com::Method<&IBTSYNCApi::SYNC_Authorize0Vcf, Long, Byte, Byte, Str>(
                    "SYNC_Authorize0Vcf", com::Lane::Serialized,
                    {"unused", "request", "answer", "path"}),
            },
        .events =
            {
                {DISPID_OnSynchronize,
                 "OnSynchronize",
                 {{EventArgKind::Bytes, 6}, {EventArgKind::I4}},
                 {"address", "result"}},
                {DISPID_SyncOnProgress,
                 "OnProgress",
                 {{EventArgKind::Bytes, 6},
                  {EventArgKind::I4},
                  {EventArgKind::I4},
                  {EventArgKind::I4},
                  {EventArgKind::I4}},
                 {"address", "store", "done", "total", "status"}},
                {DISPID_SyncOnAbort, "OnAbort", {{EventArgKind::I4}}, {"value"}},
            },
    };
    return desc;
}

HRESULT CBTSYNCApi::SYNC_Synchronize(VARIANT addr, VARIANT guid, BSTR serviceName) {
    return RunInMethodFrame(kSource, "CBTSYNCApi::SYNC_Synchronize", [&]() -> HRESULT {
        BYTE address[kBdAddrBytes], uuid[kGuidBytes];
        char name[kServiceNameBytes];
        HRESULT hr = VariantToFixedBytes(addr, sizeof address, address);
        if (SUCCEEDED(hr))
            hr = VariantToFixedBytes(guid, sizeof uuid, uuid);
        if (SUCCEEDED(hr))
            hr = BstrToAnsi(serviceName, name, sizeof name);
        if (FAILED(hr))
            return hr;
        void* requester = Requests().Begin(address);
        const BtResult result = g_btComIf.SYNC_Synchronize(
            requester, &OnSynchronizeCB, &OnProgressCB, address, uuid, name, kAllDataTypes);
        if (result != BT_SUCCESS)
            Requests().Cancel(requester);
        return BtResultToHresult(result);
    });
}

HRESULT CBTSYNCApi::SYNC_CreateServerConnection(VARIANT guid) {
    return CreateObexServer(kSource, "CBTSYNCApi::SYNC_CreateServerConnection", guid,
                            &CBtComIf::SYNC_CreateServerConnection);
}

HRESULT CBTSYNCApi::SYNC_RemoveServerConnection() {
    return RemoveObexServer(kSource, "CBTSYNCApi::SYNC_RemoveServerConnection",
                            &CBtComIf::SYNC_RemoveServerConnection);
}

HRESULT CBTSYNCApi::SYNC_Abort() {
    return RunInMethodFrame(kSource, "CBTSYNCApi::SYNC_Abort",
                            []() -> HRESULT { return BtResultToHresult(g_btComIf.SYNC_Abort()); });
}

HRESULT CBTSYNCApi::SYNC_ResolveConflict(LONG unused, BYTE decision, LONG applyToAll) {
    return RunInMethodFrame(kSource, "CBTSYNCApi::SYNC_ResolveConflict", [&]() -> HRESULT {
        return BtResultToHresult(g_btComIf.SYNC_ResolveConflict(unused, decision, applyToAll));
    });
}

HRESULT CBTSYNCApi::SYNC_Authorize0Vcf(LONG unused, BYTE request, BYTE answer, BSTR path) {
    return RunInMethodFrame(kSource, "CBTSYNCApi::SYNC_Authorize0Vcf", [&]() -> HRESULT {
        HRESULT hr = CheckPathLength(path);
        if (FAILED(hr))
            return hr;
        return BtResultToHresult(
            g_btComIf.SYNC_Authorize0Vcf(unused, request, answer, path ? path : u""));
    });
}

void CBTSYNCApi::OnSynchronizeCB(void* requester, const BYTE*, const BYTE*, const char*,
                                 const BYTE*, DWORD result) {
    BYTE address[kBdAddrBytes];
    Requests().AddressOf(requester, address);
    Broadcast(DISPID_OnSynchronize, [&](EventArgs& args) {
        args.Bytes(address, sizeof address).I4(static_cast<LONG>(result));
    });
}

void CBTSYNCApi::OnProgressCB(void* requester, LONG store, LONG done, LONG total, LONG status) {
    BYTE address[kBdAddrBytes];
    Requests().AddressOf(requester, address);
    Broadcast(DISPID_SyncOnProgress, [&](EventArgs& args) {
        args.Bytes(address, sizeof address).I4(store).I4(done).I4(total).I4(status);
    });
}
