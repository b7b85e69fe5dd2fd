#include "automation/ftp_api.h"

#include "automation/automation_trace.h"
#include "automation/bt_hresult.h"
#include "automation/ftp_sink.h"
#include "automation/method_frame.h"
#include "automation/obex_server_methods.h"
#include "automation/text_args.h"
#include "connmgr/bt_comif.h"

const CLSID CLSID_BTFTPApi = {
    0x6b1f7a60, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID IID_IBTFTPApi = {
    0x6b1f7a61, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID DIID__IBTFTPApiEvents = {
    0x6b1f7a62, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};

namespace {

constexpr const char* kSource = "BTFTPApi.cpp";

// Runs a session request of the manager in the method frame, with its text arguments checked.
template <class Call>
HRESULT SessionRequest(const char* method, std::initializer_list<BSTR> texts, Call&& call) {
    return RunInMethodFrame(kSource, method, [&]() -> HRESULT {
        for (BSTR text : texts)
            if (FAILED(CheckPathLength(text)))
                return E_INVALIDARG;
        return BtResultToHresult(call());
    });
}

const WCHAR* Text(BSTR text) {
    return text ? text : u"";
}

}  // namespace

const com::ClassDesc& BTFTPApiClass() {
    using namespace com::arg;
    using com::EventArgKind;
    const com::EventArgDesc i4{EventArgKind::I4};
    const com::EventArgDesc bstr{EventArgKind::Bstr};
    static const com::ClassDesc desc{
        .name = "BTFTPApi",
        .interfaceName = "IBTFTPApi",
        .clsid = CLSID_BTFTPApi,
        .iid = IID_IBTFTPApi,
        .eventsIid = DIID__IBTFTPApiEvents,
        .methods =
            {
                com::Method<&IBTFTPApi::FTP_ClientOpen, Bytes<6>, Bytes<16>, Str, OutLong>(
                    "FTP_ClientOpen", com::Lane::Serialized,
                    {"address", "serviceGuid", "serviceName", "handle"}),
                com::Method<&IBTFTPApi::FTP_ClientClose, Long>("FTP_ClientClose",
                                                               com::Lane::Serialized, {"handle"}),
                com::Method<&IBTFTPApi::FTP_PutFile, Long, Str>(
                    "FTP_PutFile", com::Lane::Serialized, {"handle", "localPath"}),
                com::Method<&IBTFTPApi::FTP_GetFile, Long, Str, Str>(
                    "FTP_GetFile", com::Lane::Serialized, {"handle", "remoteName", "localPath"}),
                com::Method<&IBTFTPApi::FTP_FolderListing, Long>("FTP_FolderListing",
                                                                 com::Lane::Serialized, {"handle"}),
                com::Method<&IBTFTPApi::FTP_ChangeFolder, Long, Str>(
                    "FTP_ChangeFolder", com::Lane::Serialized, {"handle", "folder"}),
                com::Method<&IBTFTPApi::FTP_DeleteFile, Long, Str>(
                    "FTP_DeleteFile", com::Lane::Serialized, {"handle", "name"}),
                com::Method<&IBTFTPApi::FTP_Abort, Long>("FTP_Abort", com::Lane::Serialized,
                                                         {"handle"}),
                com::Method<&IBTFTPApi::FTP_Parent, Long>("FTP_Parent", com::Lane::Serialized,
                                                          {"handle"}),
                com::Method<&IBTFTPApi::FTP_Root, Long>("FTP_Root", com::Lane::Serialized,
                                                        {"handle"}),
                com::Method<&IBTFTPApi::FTP_CreateEmpty, Long, Str>(
                    "FTP_CreateEmpty", com::Lane::Serialized, {"handle", "name"}),
                com::Method<&IBTFTPApi::FTP_CreateFolder, Long, Str>(
                    "FTP_CreateFolder", com::Lane::Serialized, {"handle", "name"}),
                com::Method<&IBTFTPApi::FTP_CreateServerConnection, Bytes<16>>(
                    "FTP_CreateServerConnection", com::Lane::Serialized, {"serviceGuid"}),
                com::Method<&IBTFTPApi::FTP_RemoveServerConnection>("FTP_RemoveServerConnection"),
            },
        .events =
            {
                {DISPID_FtpOnOpen, "OnOpen", {i4, i4}, {"handle", "error"}},
                {DISPID_FtpOnClose, "OnClose", {i4, i4}, {"handle", "error"}},
                {DISPID_FtpOnPut, "OnPut", {i4, bstr, i4}, {"handle", "name", "error"}},
                {DISPID_FtpOnGet, "OnGet", {i4, bstr, i4}, {"handle", "name", "error"}},
                {DISPID_FtpOnDelete, "OnDelete", {i4, bstr, i4}, {"handle", "name", "error"}},
                {DISPID_FtpOnAbort, "OnAbort", {i4, i4}, {"handle", "error"}},
                {DISPID_FtpOnProgress,
                 "OnProgress",
                 {i4, {EventArgKind::I2}, bstr, i4, i4, i4},
                 {"handle", "operation", "name", "done", "total", "status"}},
                {DISPID_FtpOnFolderListing,
                 "OnFolderListing",
                 {i4, {EventArgKind::Bytes}, i4, i4},
                 {"handle", "listing", "length", "error"}},
                {DISPID_FtpOnChangeFolder,
                 "OnChangeFolder",
                 {i4, i4, bstr, i4},
                 {"handle", "kind", "folder", "error"}},
                {DISPID_FtpOnCreate, "OnCreate", {i4, bstr, i4}, {"handle", "name", "error"}},
            },
    };
    return desc;
}

CBTFTPApi::CBTFTPApi() {
    AUTOMATION_TRACE(4, "*** CBT FTP API ctor ***");
}

CBTFTPApi::~CBTFTPApi() {
    AUTOMATION_TRACE(4, "*** CBT FTP API dtor ***");
}

HRESULT CBTFTPApi::FTP_ClientOpen(VARIANT addr, VARIANT guid, BSTR serviceName, LONG* handle) {
    if (!handle)
        return E_POINTER;
    return RunInMethodFrame(kSource, "CBTFTPApi::FTP_ClientOpen", [&]() -> HRESULT {
        *handle = 0;
        BYTE address[kBdAddrBytes], uuid[kGuidBytes];
        char name[kServiceNameBytes];
        HRESULT hr = VariantToFixedBytes(addr, sizeof address, address);
        if (SUCCEEDED(hr))
            hr = VariantToFixedBytes(guid, sizeof uuid, uuid);
        if (SUCCEEDED(hr))
            hr = BstrToAnsi(serviceName, name, sizeof name);
        if (FAILED(hr))
            return hr;
        return BtResultToHresult(
            g_btComIf.FTP_ClientOpen(FtpEventSink(), address, uuid, name, handle));
    });
}

HRESULT CBTFTPApi::FTP_ClientClose(LONG handle) {
    return SessionRequest("CBTFTPApi::FTP_ClientClose", {},
                          [&] { return FtpClient_Close(static_cast<DWORD>(handle)); });
}

HRESULT CBTFTPApi::FTP_PutFile(LONG handle, BSTR localPath) {
    return SessionRequest("CBTFTPApi::FTP_PutFile", {localPath},
                          [&] { return g_btComIf.FTP_PutFile(handle, Text(localPath)); });
}

HRESULT CBTFTPApi::FTP_GetFile(LONG handle, BSTR remoteName, BSTR localPath) {
    return SessionRequest("CBTFTPApi::FTP_GetFile", {remoteName, localPath}, [&] {
        return g_btComIf.FTP_GetFile(handle, Text(remoteName), Text(localPath));
    });
}

HRESULT CBTFTPApi::FTP_FolderListing(LONG handle) {
    return SessionRequest("CBTFTPApi::FTP_FolderListing", {},
                          [&] { return g_btComIf.FTP_FolderListing(handle); });
}

HRESULT CBTFTPApi::FTP_ChangeFolder(LONG handle, BSTR folder) {
    // A null folder is the root for the client application: it goes on as null.
    return SessionRequest("CBTFTPApi::FTP_ChangeFolder", {folder},
                          [&] { return g_btComIf.FTP_ChangeFolder(handle, folder); });
}

HRESULT CBTFTPApi::FTP_DeleteFile(LONG handle, BSTR name) {
    return SessionRequest("CBTFTPApi::FTP_DeleteFile", {name},
                          [&] { return g_btComIf.FTP_DeleteFile(handle, Text(name)); });
}

HRESULT CBTFTPApi::FTP_Abort(LONG handle) {
    return SessionRequest("CBTFTPApi::FTP_Abort", {}, [&] { return g_btComIf.FTP_Abort(handle); });
}

HRESULT CBTFTPApi::FTP_Parent(LONG handle) {
    return SessionRequest("CBTFTPApi::FTP_Parent", {},
                          [&] { return g_btComIf.FTP_Parent(handle); });
}

HRESULT CBTFTPApi::FTP_Root(LONG handle) {
    return SessionRequest("CBTFTPApi::FTP_Root", {}, [&] { return g_btComIf.FTP_Root(handle); });
}

HRESULT CBTFTPApi::FTP_CreateEmpty(LONG handle, BSTR name) {
    return SessionRequest("CBTFTPApi::FTP_CreateEmpty", {name},
                          [&] { return g_btComIf.FTP_CreateEmpty(handle, Text(name)); });
}

HRESULT CBTFTPApi::FTP_CreateFolder(LONG handle, BSTR name) {
    return SessionRequest("CBTFTPApi::FTP_CreateFolder", {name},
                          [&] { return g_btComIf.FTP_CreateFolder(handle, Text(name)); });
}

HRESULT CBTFTPApi::FTP_CreateServerConnection(VARIANT guid) {
    return CreateObexServer(kSource, "CBTFTPApi::FTP_CreateServerConnection", guid,
                            &CBtComIf::FTP_CreateServerConnection);
}

HRESULT CBTFTPApi::FTP_RemoveServerConnection() {
    return RemoveObexServer(kSource, "CBTFTPApi::FTP_RemoveServerConnection",
                            &CBtComIf::FTP_RemoveServerConnection);
}
