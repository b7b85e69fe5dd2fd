#include "automation/opp_api.h"

#include "automation/automation_trace.h"
#include "automation/bt_hresult.h"
#include "automation/event_args.h"
#include "automation/method_frame.h"
#include "automation/obex_server_methods.h"
#include "automation/request_owners.h"
#include "automation/text_args.h"
#include "connmgr/bt_comif.h"

const CLSID CLSID_BTOPPApi = {
    0x6b1f7a40, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID IID_IBTOPPApi = {
    0x6b1f7a41, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID DIID__IBTOPPApiEvents = {
    0x6b1f7a42, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};

namespace {

constexpr const char* kSource = "BTOPPApi.cpp";
// The handle of the one object push operation the manager runs.
constexpr LONG kOperationHandle = 1;

RequestOwners& Requests() {
    static auto* owners = new RequestOwners;
    return *owners;
}

using com::EventArgKind;
const com::EventArgDesc kI4{EventArgKind::I4};
const com::EventArgDesc kAddr{EventArgKind::Bytes, 6};
const com::EventArgDesc kBstr{EventArgKind::Bstr};

com::EventDesc ResultEvent(DISPID id, const char* name) {
    return {id,
            name,
            {kI4, kAddr, kI4, kBstr, kI4},
            {"handle", "address", "transaction", "fileName", "result"}};
}

// Raises `id` with `args` on every live object, first made first. An event whose arguments
// cannot be built is dropped.
}  // namespace

const com::ClassDesc& BTOPPApiClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTOPPApi",
        .interfaceName = "IBTOPPApi",
        .clsid = CLSID_BTOPPApi,
        .iid = IID_IBTOPPApi,
        .eventsIid = DIID__IBTOPPApiEvents,
        .methods =
            {
                com::Method<&IBTOPPApi::OPP_Pull, Bytes<6>, Bytes<16>, Str, Str, OutLong, Long>(
                    "OPP_Pull", com::Lane::Serialized,
                    {"address", "serviceGuid", "serviceName", "folder", "handle", "saveMode"}),
                com::Method<&IBTOPPApi::OPP_Push, Bytes<6>, Bytes<16>, Str, Str, OutLong>(
                    "OPP_Push", com::Lane::Serialized,
                    {"address", "serviceGuid", "serviceName", "path", "handle"}),
                com::Method<&IBTOPPApi::OPP_Exchange, Bytes<6>, Bytes<16>, Str, Str, Str, OutLong>(
                    "OPP_Exchange", com::Lane::Serialized,
                    {"address", "serviceGuid", "serviceName", "path", "folder", "handle"}),
                com::Method<&IBTOPPApi::OPP_CreateServerConnection, Bytes<16>>(
                    "OPP_CreateServerConnection", com::Lane::Serialized, {"serviceGuid"}),
                com::Method<&IBTOPPApi::OPP_RemoveServerConnection>("OPP_RemoveServerConnection"),
                com::Method<&IBTOPPApi::OPP_Abort, Long>("OPP_Abort", com::Lane::Serialized,
                                                         {"handle"}),
            },
        .events =
            {
                ResultEvent(DISPID_OnPull, "OnPull"),
                ResultEvent(DISPID_OnPush, "OnPush"),
                ResultEvent(DISPID_OnExchange, "OnExchange"),
                {DISPID_OppOnProgress,
                 "OnProgress",
                 {kI4, kAddr, kI4, kBstr, kI4, kI4, kI4},
                 {"handle", "address", "operation", "objectName", "done", "total", "status"}},
                {DISPID_OppOnAbort, "OnAbort", {kI4, kI4}, {"handle", "value"}},
            },
    };
    return desc;
}

HRESULT CBTOPPApi::ClientRequest(const char* method, Kind kind, VARIANT addr, VARIANT guid,
                                 BSTR serviceName, BSTR path, BSTR folder, LONG* handle,
                                 LONG saveMode) {
    if (!handle)
        return E_POINTER;
    return RunInMethodFrame(kSource, method, [&]() -> HRESULT {
        *handle = m_hRequest;
        BYTE address[kBdAddrBytes], uuid[kGuidBytes];
        char name[kServiceNameBytes];
        HRESULT hr = VariantToFixedBytes(addr, sizeof address, address);
        if (SUCCEEDED(hr))
            hr = VariantToFixedBytes(guid, sizeof uuid, uuid);
        if (SUCCEEDED(hr))
            hr = BstrToAnsi(serviceName, name, sizeof name);
        if (SUCCEEDED(hr) && kind != Kind::Pull)
            hr = CheckPathLength(path);
        if (SUCCEEDED(hr) && kind != Kind::Push)
            hr = CheckPathLength(folder);
        if (FAILED(hr))
            return hr;
        const WCHAR* pathText = path ? path : u"";
        const WCHAR* folderText = folder ? folder : u"";
        void* requester = Requests().Begin(address);
        LONG accepted = 0;
        BtResult result = BT_SUCCESS;
        switch (kind) {
            case Kind::Pull:
                result = g_btComIf.OPP_Pull(requester, &ResultCB, &ProgressCB, address, uuid,
                                            folderText, name, &accepted, saveMode);
                break;
            case Kind::Push:
                result = g_btComIf.OPP_Push(requester, &ResultCB, &ProgressCB, address, uuid,
                                            pathText, name, &accepted);
                break;
            case Kind::Exchange:
                result = g_btComIf.OPP_Exchange(requester, &ResultCB, &ProgressCB, address, uuid,
                                                name, pathText, folderText, &accepted);
                break;
        }
        if (accepted != 0)
            m_hRequest = accepted;
        else
            Requests().Cancel(requester);
        *handle = m_hRequest;
        return BtResultToHresult(result);
    });
}

HRESULT CBTOPPApi::OPP_Pull(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR folder, LONG* handle,
                            LONG saveMode) {
    return ClientRequest("CBTOPPApi::OPP_Pull", Kind::Pull, addr, guid, serviceName, nullptr,
                         folder, handle, saveMode);
}

HRESULT CBTOPPApi::OPP_Push(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR path, LONG* handle) {
    return ClientRequest("CBTOPPApi::OPP_Push", Kind::Push, addr, guid, serviceName, path, nullptr,
                         handle, 0);
}

HRESULT CBTOPPApi::OPP_Exchange(VARIANT addr, VARIANT guid, BSTR serviceName, BSTR path,
                                BSTR folder, LONG* handle) {
    return ClientRequest("CBTOPPApi::OPP_Exchange", Kind::Exchange, addr, guid, serviceName, path,
                         folder, handle, 0);
}

HRESULT CBTOPPApi::OPP_CreateServerConnection(VARIANT guid) {
    return CreateObexServer(kSource, "CBTOPPApi::OPP_CreateServerConnection", guid,
                            &CBtComIf::OPP_CreateServerConnection);
}

HRESULT CBTOPPApi::OPP_RemoveServerConnection() {
    return RemoveObexServer(kSource, "CBTOPPApi::OPP_RemoveServerConnection",
                            &CBtComIf::OPP_RemoveServerConnection);
}

HRESULT CBTOPPApi::OPP_Abort(LONG handle) {
    return RunInMethodFrame(kSource, "CBTOPPApi::OPP_Abort", [&]() -> HRESULT {
        return BtResultToHresult(g_btComIf.OPP_Abort(handle));
    });
}

void CBTOPPApi::ResultCB(void* requester, const BYTE*, const BYTE*, const char*, const BYTE*,
                         DWORD transaction, DWORD result, void* fileName) {
    BYTE address[kBdAddrBytes];
    Requests().AddressOf(requester, address);
    const auto* file = static_cast<const WCHAR*>(fileName);
    const auto resultEvent = [&](DISPID id) {
        Broadcast(id, [&](EventArgs& args) {
            args.I4(kOperationHandle)
                .Bytes(address, sizeof address)
                .I4(static_cast<LONG>(transaction))
                .Bstr(file ? file : u"")
                .I4(static_cast<LONG>(result));
        });
    };
    switch (transaction) {
        case kOppPush:
            resultEvent(DISPID_OnPush);
            AUTOMATION_TRACE(4, "On Push event");
            break;
        case kOppPull:
            resultEvent(DISPID_OnPull);
            AUTOMATION_TRACE(4, "On Pull event");
            break;
        case kOppExchangePushStep:
        case kOppExchangeDone:
            resultEvent(DISPID_OnExchange);
            AUTOMATION_TRACE(4, "On Exchange event");
            break;
        case kOppAbort:
            Broadcast(DISPID_OppOnAbort, [](EventArgs& args) { args.I4(kOperationHandle).I4(0); });
            break;
        default:
            AUTOMATION_TRACE(4, "BTOPPApi:  Result Callback returns unknown transaction %d",
                             static_cast<int>(transaction));
            break;
    }
}

void CBTOPPApi::ProgressCB(void* requester, LONG operation, const WCHAR* objectName, LONG done,
                           LONG total, LONG status) {
    BYTE address[kBdAddrBytes];
    Requests().AddressOf(requester, address);
    Broadcast(DISPID_OppOnProgress, [&](EventArgs& args) {
        args.I4(kOperationHandle)
            .Bytes(address, sizeof address)
            .I4(operation)
            .Bstr(objectName ? objectName : u"")
            .I4(done)
            .I4(total)
            .I4(status);
    });
}
