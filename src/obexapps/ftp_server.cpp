#include "obexapps/ftp_server.h"

#include <string>
#include <utility>

#include "config/service_cfg.h"
#include "obexapps/ftp_listing.h"
#include "obexapps/ftp_profile.h"
#include "platform/trace.h"
#include "stack/gki/gki.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"

namespace {

const char* const kStateNames[] = {"FTP Closed",
                                   "FTP Open Pending",
                                   "FTP Open",
                                   "FTP Get Pending",
                                   "FTP Get",
                                   "FTP Get Done Pending",
                                   "FTP Put Pending",
                                   "FTP Put Empty Pending",
                                   "FTP Put",
                                   "FTP Put Done Pending",
                                   "FTP Delete Pending",
                                   "FTP Change Directory Pending",
                                   "FTP Change Directory Create Pending",
                                   "FTP Folder Listing Pending",
                                   "FTP Folder Listing",
                                   "FTP Folder Listing Done Pending",
                                   "FTP Close Pending"};

struct FtpServerSession : ObexServerSession {
    FtpFileRecord file;
    WORD listIndex;
    DWORD flistFormat;
    DWORD denyHiddenAccess;
    DWORD denyReadOnlyAccess;
    BYTE setpathCreate;
};

struct FtpServerControl {
    WORD mtu;
    BYTE scn;
    BYTE openFlag;
};

FtpServerControl g_ftp{};

// Open and close are kept apart from the engine's callbacks and the late answers by the gate.
ObexCallbackGate g_gate;

constexpr tOBEX_ERRORS kErrorFlag = OBEX_FAIL;  // the "error" of a refusing confirm

// The requests that wait for the application, and the answer each waits for.
constexpr ObexAnswerRoute kRoutes[] = {
    {FTP_SRV_OPEN_PENDING, FTP_EVT_OPEN},
    {FTP_SRV_GET_PENDING, FTP_EVT_GET},
    {FTP_SRV_PUT_PENDING, FTP_EVT_PUT},
    {FTP_SRV_PUT_EMPTY_PENDING, FTP_EVT_CREATE_EMPTY},
    {FTP_SRV_DELETE_PENDING, FTP_EVT_DELETE},
    {FTP_SRV_CHDIR_PENDING, FTP_EVT_SETPATH},
    {FTP_SRV_CHDIR_PENDING, FTP_EVT_SETPATH_CREATE},
    {FTP_SRV_CHDIR_CREATE_PENDING, FTP_EVT_SETPATH},
    {FTP_SRV_CHDIR_CREATE_PENDING, FTP_EVT_SETPATH_CREATE},
    {FTP_SRV_FLIST_PENDING, FTP_EVT_FLIST},
    {FTP_SRV_CLOSE_PENDING, FTP_EVT_CLOSE},
};
constexpr DWORD kNotices[] = {FTP_EVT_GET_COMPLETE, FTP_EVT_PUT_COMPLETE, FTP_EVT_FLIST_COMPLETE};

void ApplyAnswer(ObexServerSession& session, DWORD event, DWORD result, const WCHAR* text);

void ReleaseFile(ObexServerSession& session) {
    ftp_close_file(&static_cast<FtpServerSession&>(session).file, true);
}

const WCHAR* RootOf(const ObexServerSession& session) {
    return static_cast<const FtpServerSession&>(session).file.rootFolder;
}

const ObexServerDescription kDescription = {
    "FTP:  ",
    "FTP Server:  ",
    kStateNames,
    "FTP Unknown State",
    FTP_SRV_CLOSED,
    FTP_SRV_OPEN_PENDING,
    FTP_SRV_OPEN,
    FTP_EVT_CLOSE,
    FTP_EVT_ABORT,
    kRoutes,
    kNotices,
    {},
    ApplyAnswer,
    ReleaseFile,
    RootOf,
    nullptr,
};

ObexServerCore<FtpServerSession, FTP_SERVER_SESSIONS> g_core(kDescription, g_gate);

void SetState(FtpServerSession* s, DWORD state, const char* text) {
    g_core.SetState(*s, state, text);
}

DWORD CallApp(FtpServerSession* s, DWORD event, const WCHAR* path) {
    return g_core.CallApp(*s, event, path);
}

// Ends the session without answering the peer (its OBEX session is gone).
void DropSession(FtpServerSession* s) {
    g_core.ForceClose(*s, ObexForcedEnd::kTellApp);
}

void ForceClose(FtpServerSession* s) {
    g_core.ForceClose(*s, ObexForcedEnd::kAnswerPeerAndTellApp);
}

// ---------------------------------------------------------------------------------------------
// Names from the peer

using NameFault = ObexNameFault;

NameFault CheckName(const tOBEX_HEADERS* h) {
    return ObexCheckName(h, kFtpNameChars);
}

// transferPath = currentFolder \ name (the name checked).
void SetRequestPath(FtpServerSession* s, const WCHAR* name) {
    s->file.transferPath[0] = 0;
    btAppendPath(s->file.transferPath, s->file.currentFolder);
    btAppendPath(s->file.transferPath, name);
    s->file.transferPathLength = static_cast<DWORD>(BtWideLength(s->file.transferPath));
    BtWideCopy(s->file.name, name, kFtpNameChars);
    s->file.nameLength = static_cast<DWORD>(BtWideLength(s->file.name));
}

const WCHAR* PathOf(FtpServerSession* s, const WCHAR* text) {
    return text != nullptr ? text : s->file.transferPath;
}

bool IsKnownAnswer(DWORD result) {
    return result == AUTHORIZED || result == DENIED;
}

// ---------------------------------------------------------------------------------------------
// CONNECT and DISCONNECT

void RefuseOpen(FtpServerSession* s, const char* state_text, const WCHAR* text) {
    g_core.EndSession(*s, state_text, kErrorFlag, RSP_SERVICE_UNAVAILABLE, ObexDescription(text));
}

void AnswerOpen(FtpServerSession* s, DWORD result, const WCHAR* text) {
    if (result == DENIED) {
        OBEX_TRACE(1, "FTP:  open failed due to reject by application");
        RefuseOpen(s, "Open Authorization Denied", text);
        return;
    }
    if (result != AUTHORIZED) {
        OBEX_TRACE(1, "FTP:  Invalid authorization response from application");
        ForceClose(s);
        return;
    }
    SetState(s, FTP_SRV_OPEN, "Open Authorization");
    CBTFTPServiceCfg cfg;
    cfg.Read();
    s->flistFormat = cfg.m_flistFormat;
    s->denyHiddenAccess = cfg.m_denyHiddenAccess;
    s->denyReadOnlyAccess = cfg.m_denyReadOnlyAccess;
    WCHAR root[kFtpFolderChars] = {};
    if (text != nullptr) {
        BtWideCopy(root, text, kFtpFolderChars);
    } else if (MultiByteToWideChar(CP_ACP, 0, cfg.m_root, -1, root, kFtpFolderChars) == 0) {
        root[0] = 0;
    }
    const WORD tx_mtu = s->file.txMtu;
    ftp_init_file(&s->file, root);
    s->file.txMtu = tx_mtu;
    // Without a shared folder there is nothing to serve, and nothing to confine the peer to.
    if (s->file.rootFolder[0] == 0 || !btFolderExists(s->file.rootFolder)) {
        OBEX_TRACE(1, "FTP:  open refused - the shared folder is not set or does not exist");
        RefuseOpen(s, "Open No Root Folder", u"No shared folder");
        return;
    }
    const tOBEX_ERRORS err = FTP_OpenCnf(g_core.Handle(), s->handle, RSP_OK, g_ftp.mtu, nullptr);
    if (err != OBEX_SUCCESS) {
        OBEX_TRACE(1, "FTP:  open failed due to %d response from OBEX", err);
        ForceClose(s);
    }
}

void FinishClose(FtpServerSession* s, const WCHAR* text) {
    g_core.EndSession(*s, "Close Authorization", OBEX_SUCCESS, RSP_OK, ObexDescription(text));
}

void AnswerClose(FtpServerSession* s, DWORD result, const WCHAR* text) {
    if (result == DENIED) {
        OBEX_TRACE(1, "FTP:  Received invalid authorization code %d", static_cast<int>(result));
    } else if (result != AUTHORIZED) {
        return;  // still waiting
    }
    FinishClose(s, text);
}

// ---------------------------------------------------------------------------------------------
// SETPATH

void ConfirmSetpath(FtpServerSession* s, tOBEX_ERRORS err, BYTE rsp, tOBEX_HEADERS* headers) {
    OBEX_SetpathCnf(g_core.Handle(), s->handle, err, rsp, headers);
}

void AnswerSetpath(FtpServerSession* s, DWORD result, const WCHAR* text) {
    const bool create = s->setpathCreate != 0;
    if (result == DENIED) {
        OBEX_TRACE(1, "FTP:  Setpath failed due to reject by application");
        SetState(s, FTP_SRV_OPEN, "SetPath Denied");
        ConfirmSetpath(s, kErrorFlag, RSP_UNAUTHORIZED, ObexDescription(text));
        return;
    }
    if (result != AUTHORIZED) {
        OBEX_TRACE(1, "FTP:  How did we get here?");
        ForceClose(s);
        return;
    }
    WCHAR target[kFtpTransferPathChars];
    BtWideCopy(target, PathOf(s, text), kFtpTransferPathChars);
    BYTE rsp = RSP_OK;
    if (s->denyHiddenAccess != 0 && btIsHidden(target)) {
        rsp = RSP_UNAUTHORIZED;
    } else if (!create) {
        rsp = btFolderExists(target) ? RSP_OK : RSP_NOT_FOUND;
    } else if (!btParentFolderExists(target)) {
        rsp = RSP_NOT_FOUND;
    } else if (!btFolderExists(target)) {
        BYTE category = 0;
        if (s->denyReadOnlyAccess != 0 && btIsParentReadOnly(target)) {
            rsp = RSP_UNAUTHORIZED;
        } else if (!btCreateFolder(target, &category)) {
            rsp = category == FILE_CAT_NOT_FOUND       ? RSP_NOT_FOUND
                  : category == FILE_CAT_PATH_TOO_LONG ? RSP_REQUEST_URL_TOO_LARGE
                                                       : RSP_UNAUTHORIZED;
        }
    }
    if (rsp == RSP_OK && BtWideLength(target) >= kFtpFolderChars) {
        rsp = RSP_REQUEST_URL_TOO_LARGE;  // the folder would not fit the session's record
    }
    if (rsp == RSP_OK) {
        BtWideCopy(s->file.currentFolder, target, kFtpFolderChars);
        s->file.currentFolderLength = static_cast<DWORD>(BtWideLength(target));
        SetState(s, FTP_SRV_OPEN, create ? "SetPath Create successful" : "SetPath successful");
        ConfirmSetpath(s, OBEX_SUCCESS, rsp, nullptr);
    } else {
        SetState(s, FTP_SRV_OPEN, create ? "SetPath Create failed" : "SetPath failed");
        ConfirmSetpath(s, kErrorFlag, rsp, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// GET of a file

void ConfirmGet(FtpServerSession* s, tOBEX_ERRORS err, BYTE rsp, tOBEX_HEADERS* headers) {
    if (OBEX_GetCnf(g_core.Handle(), s->handle, err, rsp, 1, headers) != OBEX_SUCCESS) {
        DropSession(s);
    }
}

// Bytes the first response's Length and Time headers take from a packet.
constexpr WORD kGetHeaderRoom = 11 + 5 + 19;

void SendFileBlock(FtpServerSession* s) {
    OBEX_TRACE(4, "FTP:  Get request for %s", WideToTraceString(s->file.transferPath));
    tOBEX_HEADERS* record = s->pendingHeaders != nullptr ? s->pendingHeaders : OBEX_AllocHeaders();
    s->pendingHeaders = nullptr;
    if (record == nullptr) {
        OBEX_TRACE(1, "FTP:  Cannot get buffer");
        ForceClose(s);
        return;
    }
    const WORD room =
        (record->flags & (OBEX_HDR_LENGTH | OBEX_HDR_TIME)) != 0 ? kGetHeaderRoom : 11;
    const WORD max = s->file.txMtu > room ? static_cast<WORD>(s->file.txMtu - room) : 1;
    BYTE* data = nullptr;
    WORD count = 0;
    switch (FtpBtReadFile(&s->file, max, &data, &count)) {
        case FTP_READ_DATA:
            record->flags |= OBEX_HDR_BODY;
            record->body = data;
            record->body_len = count;
            ConfirmGet(s, OBEX_SUCCESS, RSP_CONTINUE, record);
            break;
        case FTP_READ_EOF: {
            record->flags |= OBEX_HDR_END_BODY;
            record->body = nullptr;
            record->body_len = 0;
            WCHAR path[kFtpTransferPathChars];
            BtWideCopy(path, s->file.transferPath, kFtpTransferPathChars);
            ftp_close_file(&s->file, false);
            CallApp(s, FTP_EVT_GET_COMPLETE, path);
            SetState(s, FTP_SRV_OPEN, "Final Get response");
            ConfirmGet(s, OBEX_SUCCESS, RSP_OK, record);
            break;
        }
        default:
            OBEX_TRACE(1, "FTP:  Read error on file %s", WideToTraceString(s->file.transferPath));
            ftp_close_file(&s->file, false);
            OBEX_FreeHeaders(record);
            ForceClose(s);
            break;
    }
}

void RefuseGet(FtpServerSession* s, const WCHAR* path, const char* state_text, BYTE rsp,
               const WCHAR* text) {
    CallApp(s, FTP_EVT_GET_COMPLETE, path);
    SetState(s, FTP_SRV_OPEN, state_text);
    ConfirmGet(s, kErrorFlag, rsp, ObexDescription(text));
}

void AnswerGet(FtpServerSession* s, DWORD result, const WCHAR* text) {
    if (!IsKnownAnswer(result)) {
        OBEX_TRACE(1, "FTP:  Invalid authorization response from application");
        ForceClose(s);
        return;
    }
    WCHAR path[kFtpTransferPathChars];
    BtWideCopy(path, PathOf(s, text), kFtpTransferPathChars);
    if (result == DENIED) {
        OBEX_TRACE(1, "FTP:  get failed due to reject by application");
        RefuseGet(s, path, "Get Denied", RSP_UNAUTHORIZED, text);
        return;
    }
    SetState(s, FTP_SRV_GET, "Get Authorization");
    if (s->denyHiddenAccess != 0 && btIsHidden(path)) {
        RefuseGet(s, path, "Get Failed - Hidden File", RSP_UNAUTHORIZED, nullptr);
        return;
    }
    BYTE category = 0;
    if (!ftp_open_file(&s->file, path, "rb", &category)) {
        OBEX_TRACE(1, "FTP:  Could not open file %s for reading!", WideToTraceString(path));
        ftp_close_file(&s->file, false);
        RefuseGet(s, path, "Get Failed - Not Found", ObexOpenFailureResponse(category),
                  u"Cannot open file for reading");
        return;
    }
    tOBEX_HEADERS* record = OBEX_AllocHeaders();
    if (record == nullptr) {
        OBEX_TRACE(1, "FTP:  Could not allocate OBEX headers");
        ForceClose(s);
        return;
    }
    record->flags |= OBEX_HDR_LENGTH | OBEX_HDR_TIME;
    record->length = s->file.size;
    record->time = s->file.modified;
    record->time_kind = OBEX_TIME_UTC;  // the file's time is known in UTC: sent with its "Z"
    s->pendingHeaders = record;
    SendFileBlock(s);
}

// ---------------------------------------------------------------------------------------------
// Folder listing

void SendListBlock(FtpServerSession* s) {
    tOBEX_HEADERS* record = OBEX_AllocHeaders();
    DWORD size = 0x4000;
    BYTE* buffer = static_cast<BYTE*>(GKI_get_pool_buffer(GKI_NUM_FIXED_POOLS - 1));
    if (buffer == nullptr) {
        OBEX_TRACE(1, "FTP:  Could not get desired buffer of %d bytes", static_cast<int>(size));
        size = GKI_POOL_SIZES[2];
        OBEX_TRACE(1, "FTP:  Trying to get fallback buffer of %d bytes", static_cast<int>(size));
        buffer = static_cast<BYTE*>(GKI_get_pool_buffer(2));
    }
    if (record == nullptr || buffer == nullptr) {
        OBEX_TRACE(1, "FTP:  Cannot get buffer to build folder listing");
        OBEX_FreeHeaders(record);
        if (buffer != nullptr) {
            GKI_free_buffer(buffer);
        }
        ForceClose(s);
        return;
    }
    const WCHAR* folder = s->file.transferPath;
    OBEX_TRACE(4, "FTP:  Folder listing for %s", WideToTraceString(folder));
    const bool at_root = BtWideEqual(folder, s->file.rootFolder);
    DWORD length = 0;
    const DWORD next = ftp_build_folder_listing(folder, at_root, s->listIndex, buffer, size,
                                                &length, s->flistFormat);
    s->listIndex = static_cast<WORD>(next);
    if (length == 0) {
        OBEX_TRACE(1, "FTP:  Requested folder not found");
        GKI_free_buffer(buffer);
        OBEX_FreeHeaders(record);
        ForceClose(s);
        return;
    }
    record->body = buffer;
    record->body_len = length;
    if (next == 0) {
        record->flags |= OBEX_HDR_END_BODY;
        if (g_core.HasApp()) {
            SetState(s, FTP_SRV_FLIST_DONE_PENDING, "Last FList Event");
            CallApp(s, FTP_EVT_FLIST_COMPLETE, folder);
        }
        SetState(s, FTP_SRV_OPEN, "Last FList Event");
        ConfirmGet(s, OBEX_SUCCESS, RSP_OK, record);
    } else {
        record->flags |= OBEX_HDR_BODY;
        ConfirmGet(s, OBEX_SUCCESS, RSP_CONTINUE, record);
    }
}

void AnswerList(FtpServerSession* s, DWORD result, const WCHAR* text) {
    if (result == DENIED) {
        OBEX_TRACE(1, "FTP:  flist failed due to reject by application");
        SetState(s, FTP_SRV_OPEN, "FList Denied");
        ConfirmGet(s, kErrorFlag, RSP_UNAUTHORIZED, ObexDescription(text));
        return;
    }
    if (result != AUTHORIZED) {
        OBEX_TRACE(1, "FTP:  Invalid authorization response from application");
        ForceClose(s);
        return;
    }
    SetState(s, FTP_SRV_FLIST, "FList Authorization");
    if (text != nullptr) {
        BtWideCopy(s->file.transferPath, text, kFtpTransferPathChars);
    }
    if (s->denyHiddenAccess != 0 && btIsHidden(s->file.transferPath)) {
        OBEX_TRACE(1, "FTP:  flist failed - hidden folder");
        SetState(s, FTP_SRV_OPEN, "FList for Hidden folder");
        ConfirmGet(s, kErrorFlag, RSP_UNAUTHORIZED, nullptr);
        return;
    }
    SendListBlock(s);
}

// ---------------------------------------------------------------------------------------------
// PUT, create-empty and delete

void ConfirmPut(FtpServerSession* s, tOBEX_ERRORS err, BYTE rsp, tOBEX_HEADERS* headers) {
    if (OBEX_PutCnf(g_core.Handle(), s->handle, err, rsp, headers) != OBEX_SUCCESS) {
        DropSession(s);
    }
}

void WriteBlock(FtpServerSession* s) {
    tOBEX_HEADERS* h = std::exchange(s->pendingHeaders, nullptr);
    const bool final = s->pendingFinal != 0;
    bool ok = true;
    if (h != nullptr && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) != 0 && h->body_len != 0) {
        OBEX_TRACE(4, "FTP Server:  writing block of %d bytes", static_cast<int>(h->body_len));
        ok = ftp_write_file(&s->file, h->body, h->body_len);
    }
    OBEX_FreeHeaders(h);
    WCHAR path[kFtpTransferPathChars];
    BtWideCopy(path, s->file.transferPath, kFtpTransferPathChars);
    if (!ok) {
        ftp_close_file(&s->file, true);
        CallApp(s, FTP_EVT_PUT_COMPLETE, path);
        SetState(s, FTP_SRV_OPEN, "File Write Failed");
        ConfirmPut(s, kErrorFlag, RSP_DATABASE_FULL, nullptr);
        return;
    }
    if (!final) {
        ConfirmPut(s, OBEX_SUCCESS, RSP_CONTINUE, nullptr);
        return;
    }
    const DWORD written = s->file.transferred;
    // The file takes its name only now that all of it is on disk.
    const bool committed = ftp_close_file(&s->file, false);
    OBEX_TRACE(4, "FTP:  Wrote out file %s of %d bytes", WideToTraceString(path),
               static_cast<int>(written));
    CallApp(s, FTP_EVT_PUT_COMPLETE, path);
    SetState(s, FTP_SRV_OPEN, committed ? "Last PUT Event" : "File Write Failed");
    if (committed) {
        ConfirmPut(s, OBEX_SUCCESS, RSP_OK, nullptr);
    } else {
        ConfirmPut(s, kErrorFlag, RSP_DATABASE_FULL, nullptr);
    }
}

void AnswerPut(FtpServerSession* s, DWORD result, const WCHAR* text) {
    if (!IsKnownAnswer(result)) {
        OBEX_TRACE(1, "FTP:  Invalid authorization response from application");
        ForceClose(s);
        return;
    }
    if (result == DENIED) {
        OBEX_TRACE(1, "FTP:  put failed due to reject by application");
        OBEX_FreeHeaders(std::exchange(s->pendingHeaders, nullptr));
        SetState(s, FTP_SRV_OPEN, "Put Denied");
        ConfirmPut(s, kErrorFlag, RSP_UNAUTHORIZED, ObexDescription(text));
        return;
    }
    SetState(s, FTP_SRV_PUT, "Put Authorization");
    WCHAR path[kFtpTransferPathChars];
    BtWideCopy(path, PathOf(s, text), kFtpTransferPathChars);
    BYTE rsp = RSP_OK;
    BYTE category = 0;
    if (s->denyReadOnlyAccess != 0 && btIsReadOnlyOrParentReadOnly(path)) {
        rsp = RSP_UNAUTHORIZED;
    } else if (!ftp_open_file(&s->file, path, "wb", &category)) {
        rsp = ObexOpenFailureResponse(category);
    }
    if (rsp != RSP_OK) {
        OBEX_TRACE(1, "FTP:  Could not open file %s for writing!", WideToTraceString(path));
        OBEX_FreeHeaders(std::exchange(s->pendingHeaders, nullptr));
        CallApp(s, FTP_EVT_PUT_COMPLETE, path);
        SetState(s, FTP_SRV_OPEN, "File Open Failed");
        ConfirmPut(s, kErrorFlag, rsp, ObexDescription(u"Cannot open file for writing"));
        return;
    }
    WriteBlock(s);
}

void ConfirmCreate(FtpServerSession* s, tOBEX_ERRORS err, BYTE rsp, tOBEX_HEADERS* headers) {
    if (OBEX_CreateCnf(g_core.Handle(), s->handle, err, rsp, headers) != OBEX_SUCCESS) {
        DropSession(s);
    }
}

void AnswerCreate(FtpServerSession* s, DWORD result, const WCHAR* text) {
    if (!IsKnownAnswer(result)) {
        OBEX_TRACE(1, "FTP:  Invalid authorization response from application");
        ForceClose(s);
        return;
    }
    if (result == DENIED) {
        OBEX_TRACE(1, "FTP:  put empty failed due to reject by application");
        SetState(s, FTP_SRV_OPEN, "Put Empty Denied");
        ConfirmCreate(s, kErrorFlag, RSP_UNAUTHORIZED, ObexDescription(text));
        return;
    }
    WCHAR path[kFtpTransferPathChars];
    BtWideCopy(path, PathOf(s, text), kFtpTransferPathChars);
    BYTE rsp = RSP_OK;
    BYTE category = 0;
    if (s->denyReadOnlyAccess != 0 && btIsReadOnlyOrParentReadOnly(path)) {
        rsp = RSP_UNAUTHORIZED;
    } else if (!ftp_open_file(&s->file, path, "wb", &category) ||
               !ftp_close_file(&s->file, false)) {
        rsp = RSP_NOT_FOUND;
    }
    if (rsp != RSP_OK) {
        OBEX_TRACE(1, "FTP:  Could not open file %s for writing!", WideToTraceString(path));
        SetState(s, FTP_SRV_OPEN, "PUT Empty Failed");
        ConfirmCreate(s, kErrorFlag, rsp, ObexDescription(u"Cannot open file for writing"));
        return;
    }
    OBEX_TRACE(4, "FTP:  Created empty file %s", WideToTraceString(path));
    SetState(s, FTP_SRV_OPEN, "PUT Empty Complete");
    ConfirmCreate(s, OBEX_SUCCESS, RSP_OK, nullptr);
}

void AnswerDelete(FtpServerSession* s, DWORD result, const WCHAR* text) {
    auto confirm = [s](tOBEX_ERRORS err, BYTE rsp, tOBEX_HEADERS* headers) {
        OBEX_DeleteCnf(g_core.Handle(), s->handle, err, rsp, headers);
    };
    if (result == DENIED) {
        OBEX_TRACE(1, "FTP:  Put Delete failed due to reject by application");
        SetState(s, FTP_SRV_OPEN, "Put Delete Denied");
        confirm(kErrorFlag, RSP_UNAUTHORIZED, ObexDescription(text));
        return;
    }
    if (result != AUTHORIZED) {
        OBEX_TRACE(1, "FTP:  How did we get here?");
        ForceClose(s);
        return;
    }
    WCHAR path[kFtpTransferPathChars];
    BtWideCopy(path, PathOf(s, text), kFtpTransferPathChars);
    if (s->denyReadOnlyAccess != 0 && btIsReadOnlyOrParentReadOnly(path)) {
        SetState(s, FTP_SRV_OPEN, "Delete failed - Read Only");
        confirm(kErrorFlag, RSP_UNAUTHORIZED, nullptr);
        return;
    }
    if (s->denyHiddenAccess != 0 && btIsHiddenOrParentHidden(path)) {
        SetState(s, FTP_SRV_OPEN, "Delete failed - Hidden");
        confirm(kErrorFlag, RSP_UNAUTHORIZED, nullptr);
        return;
    }
    const bool folder = btFolderExists(path);
    if (!folder && !btFileExists(path)) {
        SetState(s, FTP_SRV_OPEN, "Delete unknown type failed");
        confirm(kErrorFlag, RSP_NOT_FOUND, nullptr);
        return;
    }
    BYTE category = 0;
    const bool ok = folder ? btRemoveFolder(path, &category) : btDeleteFile(path, &category);
    BYTE rsp;
    const char* outcome;
    if (ok) {
        rsp = RSP_OK;
        outcome = folder ? "Delete Directory successful" : "Delete File successful";
    } else if (category == FILE_CAT_SHARING) {
        rsp = RSP_DATABASE_LOCKED;
        outcome = folder ? "Delete Directory failed - Sharing" : "Delete File failed - Sharing";
    } else if (category == FILE_CAT_BAD_NAME || category == FILE_CAT_NOT_FOUND) {
        rsp = RSP_NOT_FOUND;
        outcome = folder ? "Delete Directory failed - Not Found" : "Delete File failed - Not Found";
    } else if (category == FILE_CAT_ACCESS_DENIED) {
        rsp = RSP_UNAUTHORIZED;
        outcome =
            folder ? "Delete Directory failed - Permissions" : "Delete File failed - Permissions";
    } else if (folder && category == FILE_CAT_NOT_EMPTY) {
        rsp = RSP_PRECONDITION_FAILED;
        outcome = "Delete Directory failed - Not Empty";
    } else if (category == FILE_CAT_PATH_TOO_LONG) {
        rsp = RSP_REQUEST_URL_TOO_LARGE;
        outcome = "Delete Directory failed - Path too large";
    } else {
        rsp = RSP_INTERNAL_SERVER_ERROR;
        outcome =
            folder ? "Delete Directory failed - Other error" : "Delete File failed - Other error";
    }
    SetState(s, FTP_SRV_OPEN, outcome);
    confirm(OBEX_SUCCESS, rsp, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Answers

void ApplyAnswer(ObexServerSession& session, DWORD event, DWORD result, const WCHAR* text) {
    auto* s = static_cast<FtpServerSession*>(&session);
    switch (event) {
        case FTP_EVT_OPEN:
            AnswerOpen(s, result, text);
            break;
        case FTP_EVT_GET:
            AnswerGet(s, result, text);
            break;
        case FTP_EVT_PUT:
            AnswerPut(s, result, text);
            break;
        case FTP_EVT_CREATE_EMPTY:
            AnswerCreate(s, result, text);
            break;
        case FTP_EVT_DELETE:
            AnswerDelete(s, result, text);
            break;
        case FTP_EVT_SETPATH:
        case FTP_EVT_SETPATH_CREATE:
            AnswerSetpath(s, result, text);
            break;
        case FTP_EVT_FLIST:
            AnswerList(s, result, text);
            break;
        case FTP_EVT_CLOSE:
            AnswerClose(s, result, text);
            break;
        default:
            break;
    }
}

void Ask(FtpServerSession* s, DWORD pending_state, const char* state_text, DWORD event,
         const WCHAR* path) {
    g_core.Ask(*s, pending_state, state_text, event, path);
}

// ---------------------------------------------------------------------------------------------
// OBEX callbacks

FtpServerSession* RequestSession(tOBEX_HANDLE server, tOBEX_HANDLE session) {
    return g_core.Find(server, session);
}

int SrvOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "FTP:  Open event: Server Handle 0x%08X,  Session Handle 0x%08X,  tx_mtu %d",
               server, session, mtu);
    OBEX_FreeHeaders(headers);
    FtpServerSession* s =
        g_core.IsOpen() && server == g_core.Handle() ? g_core.Claim(session) : nullptr;
    if (s == nullptr) {
        OBEX_TRACE(1, "FTP:  Rejecting open indication for unknown server");
        OBEX_OpenCnf(server, session, kErrorFlag, RSP_SERVICE_UNAVAILABLE, 0, nullptr);
        return 0;
    }
    if (s->inUse) {
        // A slot the engine hands out again: what was left of the earlier session goes.
        OBEX_TRACE(1, "FTP:  Received open indication for session already open");
        ForceClose(s);
    }
    g_core.BeginSession(*s, session);
    s->file.txMtu = mtu;
    Ask(s, FTP_SRV_OPEN_PENDING, "Open Indication", FTP_EVT_OPEN, nullptr);
    return 0;
}

int SrvClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "FTP:  Connection close event for session 0x%08X", session);
    OBEX_FreeHeaders(headers);
    FtpServerSession* s = RequestSession(server, session);
    if (s == nullptr) {
        OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
        return 0;
    }
    BtFileRoot confine = g_core.Confine(*s);
    if (s->state == FTP_SRV_OPEN) {
        Ask(s, FTP_SRV_CLOSE_PENDING, "Close Indication", FTP_EVT_CLOSE, nullptr);
        return 0;
    }
    DropSession(s);
    OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int SrvSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE backup, BOOLEAN create,
               tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "FTP:  Set Path Event with backup %s and create %s", backup ? "TRUE" : "FALSE",
               create ? "TRUE" : "FALSE");
    FtpServerSession* s = RequestSession(server, session);
    if (s == nullptr) {
        OBEX_FreeHeaders(headers);
        OBEX_SetpathCnf(server, session, kErrorFlag, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    if (s->state != FTP_SRV_OPEN) {
        OBEX_FreeHeaders(headers);
        ForceClose(s);
        return 0;
    }
    BtFileRoot confine = g_core.Confine(*s);
    const bool has_name = headers != nullptr && (headers->flags & OBEX_HDR_NAME) != 0 &&
                          headers->name != nullptr && headers->name_len > 1 &&
                          headers->name[0] != 0;
    std::u16string name;
    bool refused = false;
    if (has_name) {
        if (headers->name[headers->name_len - 1] != 0 || headers->name_len > kFtpFolderChars) {
            ConfirmSetpath(s, kErrorFlag, RSP_BAD_REQUEST, ObexDescription(u"Path name too long"));
            refused = true;
        } else {
            name = headers->name;
        }
    }
    OBEX_FreeHeaders(headers);
    if (refused) {
        return 0;
    }
    const bool up = backup != 0 || name == u"..";
    if (!up && name == u".") {
        ConfirmSetpath(s, OBEX_SUCCESS, RSP_OK, nullptr);
        return 0;
    }
    if (!up && !name.empty() &&
        !ftp_is_plain_name(name.c_str(), static_cast<DWORD>(name.size() + 1))) {
        ConfirmSetpath(s, kErrorFlag, RSP_BAD_REQUEST,
                       ObexDescription(u"Path name cannot contain subdirectories"));
        return 0;
    }
    if (up) {
        if (BtWideEqual(s->file.currentFolder, s->file.rootFolder) || !ftp_parent_path(&s->file)) {
            ConfirmSetpath(s, kErrorFlag, RSP_NOT_FOUND, nullptr);
            return 0;
        }
    } else if (name.empty()) {
        BtWideCopy(s->file.transferPath, s->file.rootFolder, kFtpTransferPathChars);
    } else {
        if (s->file.currentFolderLength + 1 + name.size() >= kFtpFolderChars) {
            ConfirmSetpath(s, kErrorFlag, RSP_INTERNAL_SERVER_ERROR,
                           ObexDescription(u"Path name too long"));
            return 0;
        }
        SetRequestPath(s, name.c_str());
    }
    s->setpathCreate = create ? 1 : 0;
    if (create) {
        Ask(s, FTP_SRV_CHDIR_CREATE_PENDING, "Setpath Create Event", FTP_EVT_SETPATH_CREATE,
            s->file.transferPath);
    } else {
        Ask(s, FTP_SRV_CHDIR_PENDING, "Setpath Event", FTP_EVT_SETPATH, s->file.transferPath);
    }
    return 0;
}

int SrvGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "FTP:  Get event for session 0x%08X", session);
    FtpServerSession* s = RequestSession(server, session);
    if (s == nullptr) {
        OBEX_FreeHeaders(headers);
        OBEX_GetCnf(server, session, kErrorFlag, RSP_INTERNAL_SERVER_ERROR, 1, nullptr);
        return 0;
    }
    BtFileRoot confine = g_core.Confine(*s);
    const bool listing = FTP_IsFolderReq(headers) || s->state == FTP_SRV_FLIST;
    const NameFault fault = CheckName(headers);
    std::u16string name = fault == NameFault::kNone ? headers->name : u"";
    if (!listing && headers != nullptr && (headers->flags & OBEX_HDR_TYPE) != 0 &&
        headers->type != nullptr && headers->type_len != 0 &&
        headers->type[headers->type_len - 1] == 0) {
        OBEX_TRACE(4, "FTP:  Get TYPE included: '%s'", reinterpret_cast<char*>(headers->type));
    }
    OBEX_FreeHeaders(headers);

    if (listing) {
        if (s->state == FTP_SRV_FLIST) {
            SendListBlock(s);  // the folder chosen by the first packet
            return 0;
        }
        if (s->state != FTP_SRV_OPEN) {
            ftp_close_file(&s->file, true);
            ForceClose(s);
            return 0;
        }
        if (fault == NameFault::kTooLong || fault == NameFault::kNotPlain) {
            ConfirmGet(
                s, kErrorFlag, RSP_BAD_REQUEST,
                ObexDescription(fault == NameFault::kTooLong ? u"File name too long"
                                                             : u"File name cannot contain path"));
            return 0;
        }
        if (name.empty()) {
            BtWideCopy(s->file.transferPath, s->file.currentFolder, kFtpTransferPathChars);
        } else {
            SetRequestPath(s, name.c_str());
        }
        s->listIndex = 0;
        Ask(s, FTP_SRV_FLIST_PENDING, "Folder List Start", FTP_EVT_FLIST, s->file.transferPath);
        return 0;
    }
    if (s->state == FTP_SRV_GET) {
        SendFileBlock(s);
        return 0;
    }
    if (s->state != FTP_SRV_OPEN) {
        ForceClose(s);
        return 0;
    }
    switch (fault) {
        case NameFault::kMissing:
            OBEX_TRACE(1, "FTP:  Get event with no name!");
            ConfirmGet(s, kErrorFlag, RSP_BAD_REQUEST,
                       ObexDescription(u"GET must include file name"));
            return 0;
        case NameFault::kTooLong:
            OBEX_TRACE(1, "FTP:  File name too long");
            ConfirmGet(s, kErrorFlag, RSP_BAD_REQUEST, ObexDescription(u"File name too long"));
            return 0;
        case NameFault::kNotPlain:
            OBEX_TRACE(1, "FTP:  File name contains directory information");
            ConfirmGet(s, kErrorFlag, RSP_BAD_REQUEST,
                       ObexDescription(u"File name cannot contain path"));
            return 0;
        case NameFault::kNone:
            break;
    }
    SetRequestPath(s, name.c_str());
    Ask(s, FTP_SRV_GET_PENDING, "First Get Event", FTP_EVT_GET, s->file.transferPath);
    return 0;
}

int SrvPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "FTP:  PUT event for session 0x%08X", session);
    FtpServerSession* s = RequestSession(server, session);
    if (s == nullptr || (s->state != FTP_SRV_OPEN && s->state != FTP_SRV_PUT)) {
        OBEX_FreeHeaders(headers);
        OBEX_PutCnf(server, session, kErrorFlag, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    BtFileRoot confine = g_core.Confine(*s);
    if (s->state == FTP_SRV_PUT) {
        s->pendingHeaders = headers;
        s->pendingFinal = final;
        WriteBlock(s);
        return 0;
    }
    const NameFault fault = CheckName(headers);
    if (fault != NameFault::kNone) {
        OBEX_FreeHeaders(headers);
        if (fault == NameFault::kMissing) {
            OBEX_TRACE(1, "FTP:  Put event with no name!");
        }
        const WCHAR* text = fault == NameFault::kMissing   ? u"PUT must include file name"
                            : fault == NameFault::kTooLong ? u"File name too long"
                                                           : u"File name cannot contain path";
        ConfirmPut(s, kErrorFlag, RSP_UNAUTHORIZED, ObexDescription(text));
        return 0;
    }
    SetRequestPath(s, headers->name);
    s->pendingHeaders = headers;
    s->pendingFinal = final;
    Ask(s, FTP_SRV_PUT_PENDING, "First Put Event", FTP_EVT_PUT, s->file.transferPath);
    return 0;
}

// Create-empty and delete share their name checks and texts.
bool CheckCreateOrDeleteName(FtpServerSession* s, tOBEX_HEADERS* headers, const char* no_name,
                             void (*confirm)(FtpServerSession*, tOBEX_ERRORS, BYTE,
                                             tOBEX_HEADERS*)) {
    const NameFault fault = CheckName(headers);
    switch (fault) {
        case NameFault::kMissing:
            OBEX_TRACE(1, "%s", no_name);
            confirm(s, kErrorFlag, RSP_BAD_REQUEST, ObexDescription(u"File name required"));
            return false;
        case NameFault::kTooLong:
            confirm(s, kErrorFlag, RSP_INTERNAL_SERVER_ERROR,
                    ObexDescription(u"File name too long"));
            return false;
        case NameFault::kNotPlain:
            confirm(s, kErrorFlag, RSP_BAD_REQUEST,
                    ObexDescription(u"File name cannot contain path"));
            return false;
        case NameFault::kNone:
            break;
    }
    SetRequestPath(s, headers->name);
    return true;
}

void ConfirmDelete(FtpServerSession* s, tOBEX_ERRORS err, BYTE rsp, tOBEX_HEADERS* headers) {
    OBEX_DeleteCnf(g_core.Handle(), s->handle, err, rsp, headers);
}

// Create-empty and delete: the same checks, each with its own confirm, pending state and event.
struct NamedChange {
    const char* what;
    const char* no_name;
    tOBEX_ERRORS (*refuse)(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS*);
    void (*confirm)(FtpServerSession*, tOBEX_ERRORS, BYTE, tOBEX_HEADERS*);
    DWORD pending;
    const char* state_text;
    DWORD event;
};

int NamedChangeIndication(const NamedChange& kind, tOBEX_HANDLE server, tOBEX_HANDLE session,
                          tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "FTP:  %s event for session 0x%08X", kind.what, session);
    FtpServerSession* s = RequestSession(server, session);
    if (s == nullptr) {
        OBEX_FreeHeaders(headers);
        kind.refuse(server, session, kErrorFlag, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    if (s->state != FTP_SRV_OPEN) {
        OBEX_FreeHeaders(headers);
        ForceClose(s);
        return 0;
    }
    BtFileRoot confine = g_core.Confine(*s);
    const bool ok = CheckCreateOrDeleteName(s, headers, kind.no_name, kind.confirm);
    OBEX_FreeHeaders(headers);
    if (ok) {
        Ask(s, kind.pending, kind.state_text, kind.event, s->file.transferPath);
    }
    return 0;
}

int SrvCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    static const NamedChange kCreate = {"Create",
                                        "FTP:  Create event with no name!",
                                        OBEX_CreateCnf,
                                        ConfirmCreate,
                                        FTP_SRV_PUT_EMPTY_PENDING,
                                        "First Put Event",
                                        FTP_EVT_CREATE_EMPTY};
    return NamedChangeIndication(kCreate, server, session, headers);
}

int SrvDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    static const NamedChange kDelete = {"Delete",
                                        "FTP:  Delete event with no name!",
                                        OBEX_DeleteCnf,
                                        ConfirmDelete,
                                        FTP_SRV_DELETE_PENDING,
                                        "Delete Event",
                                        FTP_EVT_DELETE};
    return NamedChangeIndication(kDelete, server, session, headers);
}

int SrvAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "FTP:  Abort event for session 0x%08X", session);
    OBEX_FreeHeaders(headers);
    FtpServerSession* s = RequestSession(server, session);
    if (s == nullptr) {
        OBEX_CloseCnf(server, session, kErrorFlag, RSP_SERVICE_UNAVAILABLE, nullptr);
        return 0;
    }
    BtFileRoot confine = g_core.Confine(*s);
    if (g_core.NoteAbort(*s)) {
        SetState(s, FTP_SRV_OPEN, "Abort Request");
        CallApp(s, FTP_EVT_ABORT, nullptr);
    }
    ftp_close_file(&s->file, true);
    OBEX_FreeHeaders(std::exchange(s->pendingHeaders, nullptr));
    OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

constexpr tOBEX_SERVER_CBACKS kCallbacks = {
    ObexGated<g_gate, SrvOpen>::Run,   ObexGated<g_gate, SrvSetpath>::Run,
    ObexGated<g_gate, SrvPut>::Run,    ObexGated<g_gate, SrvCreate>::Run,
    ObexGated<g_gate, SrvDelete>::Run, ObexGated<g_gate, SrvGet>::Run,
    ObexGated<g_gate, SrvAbort>::Run,  ObexGated<g_gate, SrvClose>::Run};

void OpenServer(BYTE scn, BYTE open_flag, ObexServerAppCallback callback, DWORD& out) {
    if (g_core.IsOpen()) {
        out = 0x81000105;
        return;
    }
    g_ftp = {};
    tOBEX_HANDLE handle = 0;
    const tOBEX_ERRORS err = FTP_ServerRegister(scn, &kCallbacks, &handle);
    if (err != OBEX_SUCCESS) {
        OBEX_TRACE(1, "FTP:  Server Failed to register:  obex error %d", err);
        out = err == OBEX_ERR_RESOURCES ? 0x8100000E
              : err == OBEX_ERR_PARAM   ? 0x81000107
              : err == OBEX_ERR_NA      ? 0x81000114
                                        : 0x81000105;
        return;
    }
    g_core.Registered(handle, callback);
    g_ftp.mtu = FTP_SERVER_MTU;
    g_ftp.scn = scn;
    g_ftp.openFlag = open_flag;
    OBEX_TRACE(4, "FTP:  service opened with OBEX server handle 0x%08X", handle);
    out = 0;
}

void CloseServer() {
    if (!g_core.IsOpen()) {
        return;
    }
    const tOBEX_HANDLE handle = g_core.Unregistering();
    g_ftp = {};
    OBEX_ServerUnregister(handle);
}

}  // namespace

void FTP_ServerSetServiceNotices(const FtpServiceNotices* notices) {
    g_gate.Exclusive([notices] { g_core.SetNotices(notices); });
}

void FTP_ServerOpen(BYTE scn, BYTE open_flag, ObexServerAppCallback callback, DWORD* result) {
    OBEX_TRACE(4, "FTP:  Server Open");
    DWORD scratch;
    DWORD& out = result != nullptr ? *result : scratch;
    g_gate.Exclusive([&] { OpenServer(scn, open_flag, callback, out); });
}

void FTP_ServerClose() {
    OBEX_TRACE(4, "FTP:  Server Close");
    g_gate.Exclusive(CloseServer);
}

void FTP_ServerEventAuthorization(tOBEX_HANDLE session, DWORD event, DWORD result,
                                  const WCHAR* text) {
    g_core.PostAnswer(session, event, result, text);
}

DWORD FTP_ServerSessionState(tOBEX_HANDLE session) {
    const FtpServerSession* s = g_core.Of(session);
    return s != nullptr ? s->state : FTP_SRV_CLOSED;
}
