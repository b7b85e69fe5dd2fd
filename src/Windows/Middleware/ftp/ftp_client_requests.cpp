// The FTP client's requests: each checks its arguments and the session, stores the session's
// next state, sends one OBEX request and returns; a failed send puts the state back.
#include <cstring>
#include <mutex>

#include "Windows/Middleware/ftp/ftp_client_int.h"
#include "obexapps/ftp_profile.h"
#include "platform/trace.h"
#include "stack/obex/obex_trace.h"

namespace {

const char* Outcome(DWORD result) {
    return result == 0 ? "succeeds" : "FAILS";
}

// The session of a handle in state 3, or the result that refuses the request.
FtpClientSession* OpenedSession(DWORD handle, const char* refusal, const WCHAR* name,
                                DWORD* result) {
    FtpClientSession* s = ftp_client_session(handle);
    if (s == nullptr) {
        *result = FTP_RESULT_BAD_HANDLE;
        return nullptr;
    }
    if (s->state != FTP_CLI_OPENED) {
        ftp_state_error(s, refusal, name != nullptr ? WideToTraceString(name) : "");
        *result = FTP_RESULT_BAD_STATE;
        return nullptr;
    }
    *result = 0;
    return s;
}

void SetName(FtpClientSession* s, const WCHAR* name) {
    BtWideCopy(s->name, name, kFtpClientNameChars);
}

DWORD CategoryResult(BYTE category, bool reading) {
    switch (category) {
        case FILE_CAT_SHARING:
            return FTP_RESULT_LOCKED;
        case FILE_CAT_ACCESS_DENIED:
            return FTP_RESULT_PRECONDITION;
        case FILE_CAT_TOO_MANY_OPEN:
        case FILE_CAT_NO_SPACE:
            return FTP_RESULT_FULL;
        case FILE_CAT_PATH_TOO_LONG:
            return reading ? FTP_RESULT_URL_TOO_LARGE : FTP_RESULT_NOT_FOUND;
        default:
            return FTP_RESULT_NOT_FOUND;
    }
}

// Sends with the state already moved; on failure the state goes back.
DWORD Send(FtpClientSession* s, DWORD state, const char* text, tOBEX_ERRORS (*send)(FtpClientSession*),
           const char* failure) {
    const DWORD before = s->state;
    FtpClient_SetState(s, state, text);
    if (send(s) != OBEX_SUCCESS) {
        OBEX_TRACE(1, "%s", failure);
        FtpClient_SetState(s, before, "Request not sent");
        return FTP_RESULT_SEND_FAILED;
    }
    return 0;
}

// The whole file, its name and its length in one final PUT.
tOBEX_ERRORS SendWholeFile(FtpClientSession* s) {
    BYTE* data = nullptr;
    WORD count = 0;
    if (FtpBtReadFile(&s->file, static_cast<WORD>(s->file.size), &data, &count) != FTP_READ_DATA) {
        return OBEX_ERROR;
    }
    return FTP_PutReq(g_ftpClient.clientHandle, s->obexSession, 1, s->name, data, count,
                      s->file.size, nullptr);
}

}  // namespace

DWORD FtpClient_ClientOpen(const BYTE* peer, BYTE scn, IFTPSink* sink, BYTE overwrite,
                           DWORD context, DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    char address[16];
    OBEX_TRACE(4, "FTP_Client:  ClientOpen(addr %s  scn %d)",
               peer != nullptr ? obex_bd_addr_text(peer, address) : "(none)", scn);
    const DWORD slot = handle & 0xFFFF;
    if (peer == nullptr || handle == 0 || slot >= FTP_CLIENT_SESSIONS) {
        return FTP_RESULT_BAD_HANDLE;
    }
    if (g_ftpClient.sessions[slot].inUse != 0) {
        return FTP_RESULT_SLOT_IN_USE;
    }
    if (g_ftpClient.clientHandle == 0) {
        OBEX_TRACE(4, "FTP Client:  Registering with OBEX");
        const tOBEX_ERRORS err =
            OBEX_ClientRegister(1, &kFtpClientCallbacks, &g_ftpClient.clientHandle);
        if (err != OBEX_SUCCESS) {
            OBEX_TRACE(1, "FTP Client:  Failed to register.  %d", err);
            g_ftpClient.clientHandle = 0;
            return err == OBEX_ERR_RESOURCES ? FTP_RESULT_NO_MEMORY
                   : err == OBEX_ERR_PARAM   ? FTP_RESULT_PARAM
                                             : FTP_RESULT_REGISTER_FAILED;
        }
    }
    FtpClientSession* s = &g_ftpClient.sessions[slot];
    ftp_free_listing(s);
    std::memset(s, 0, sizeof *s);
    s->handle = handle;
    std::memcpy(s->peerAddress, peer, 6);
    s->scn = scn;
    s->sink = sink;
    s->overwrite = overwrite;
    s->context = context;
    s->requestedMtu = 0x4000;
    s->txMtu = 0xFF;
    ftp_init_file(&s->file, u"");
    // In use and opening before the CONNECT goes, so that its answer finds the session.
    s->inUse = 1;
    s->state = FTP_CLI_OPENING;
    tOBEX_HANDLE session = 0;
    const tOBEX_ERRORS err = FTP_OpenReq(g_ftpClient.clientHandle, &session, scn, peer, nullptr);
    s->obexSession = session;  // unless its answer has stored it already
    OBEX_TRACE(4, "FTP_OpenReq returned w/session_handle = %08X", session);
    DWORD result = 0;
    if (err == OBEX_SUCCESS) {
        ++g_ftpClient.openSessions;
        OBEX_TRACE(4, "FTP Client:  state change %s to %s on event %s", "FTP Closed",
                   "FTP Opening", "Open Req");
    } else {
        OBEX_TRACE(1, "FTP Client:  could not open session to server ");
        s->inUse = 0;
        s->state = FTP_CLI_CLOSED;
        result = FTP_RESULT_OPEN_FAILED;
        if (g_ftpClient.openSessions == 0) {
            OBEX_ClientUnregister(g_ftpClient.clientHandle);
            g_ftpClient.clientHandle = 0;
        }
    }
    OBEX_TRACE(4, "FTP Client:  Open %s;  returns %d", Outcome(result), static_cast<int>(result));
    return result;
}

DWORD FtpClient_Close(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Close(handle %08X) request", handle);
    FtpClientSession* s = ftp_client_session(handle);
    if (s == nullptr || s->state == FTP_CLI_CLOSED) {
        OBEX_TRACE(1, "FTP Client:  Ignoring Close from higher layer for inactive session");
        return 0;
    }
    FtpClient_SetState(s, FTP_CLI_CLOSING, "Close Request");
    const tOBEX_ERRORS err = OBEX_CloseReq(g_ftpClient.clientHandle, s->obexSession, nullptr);
    if (err != OBEX_SUCCESS) {
        OBEX_TRACE(1, "FTP Client:  Close returns status = %d", err);
        ftp_session_end(s, "Forced Close", FtpObexResultCode(err, RSP_OK), true, false);
    }
    return 0;
}

DWORD FtpClient_PutFile(DWORD handle, const WCHAR* local_path) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  PutFile(handle %08X, file %s)", handle,
               local_path != nullptr ? WideToTraceString(local_path) : "(null)");
    DWORD result = 0;
    FtpClientSession* s = nullptr;
    if (local_path == nullptr || local_path[0] == 0) {
        result = FTP_RESULT_BAD_NAME;
    } else if ((s = ftp_client_session(handle)) == nullptr) {
        result = FTP_RESULT_BAD_HANDLE;
    } else if (s->state != FTP_CLI_OPENED) {
        // A second transfer on top of a running one would lose the first one's file.
        ftp_state_error(s, "Cannot accept Put Request for", WideToTraceString(local_path));
        result = FTP_RESULT_BAD_STATE;
    } else if (!btFileExists(local_path)) {
        result = FTP_RESULT_NOT_FOUND;
    } else {
        BYTE category = 0;
        if (!ftp_open_file(&s->file, local_path, "rb", &category)) {
            OBEX_TRACE(1, "FTP Client:  Cannot open file %s", WideToTraceString(local_path));
            ftp_close_file(&s->file, false);
            result = CategoryResult(category, true);
        } else {
            WCHAR part[kFtpClientNameChars];
            // Both separators end a folder here: the name sent is the file's own.
            const WCHAR* last = local_path;
            for (const WCHAR* p = local_path; *p != 0; ++p) {
                if (*p == u'\\' || *p == u'/') {
                    last = p + 1;
                }
            }
            BtWideCopy(part, last, kFtpClientNameChars);
            SetName(s, part);
            // Room for the body next to the name and the length in the first packet.
            const size_t name_bytes = 3 + 2 * (BtWideLength(s->name) + 1);
            const size_t room = s->txMtu > 16 + name_bytes ? s->txMtu - 16 - name_bytes : 0;
            if (s->file.size != 0 && s->file.size <= room) {
                // A file that fits one packet goes whole with its name: some servers keep a
                // put file only when it comes that way.
                result = Send(s, FTP_CLI_PUT_LAST, "Put Request", SendWholeFile,
                              "FTP Client:  Error sending file");
            } else {
                result = Send(
                s, FTP_CLI_PUT, "Put Request",
                [](FtpClientSession* session) {
                    return FTP_PutReq(g_ftpClient.clientHandle, session->obexSession, 0,
                                      session->name, nullptr, 0, session->file.size, nullptr);
                },
                "FTP Client:  Error sending file");
            }
            if (result != 0) {
                ftp_close_file(&s->file, false);
            }
        }
    }
    OBEX_TRACE(4, "FTP Client:  Put File(%s) %s;  returns 0x%x",
               local_path != nullptr ? WideToTraceString(local_path) : "", Outcome(result), result);
    return result;
}

DWORD FtpClient_GetFile(DWORD handle, const WCHAR* remote_name, const WCHAR* local_folder) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  GetFile(handle %08X, file %s, local path %s)", handle,
               remote_name != nullptr ? WideToTraceString(remote_name) : "(null)",
               local_folder != nullptr ? WideToTraceString(local_folder) : "(null)");
    DWORD result = 0;
    FtpClientSession* s = ftp_client_session(handle);
    if (s == nullptr) {
        result = FTP_RESULT_BAD_HANDLE;
    } else if (remote_name == nullptr || remote_name[0] == 0 || local_folder == nullptr ||
               local_folder[0] == 0 ||
               !ftp_is_plain_name(remote_name,
                                  static_cast<DWORD>(BtWideLength(remote_name) + 1)) ||
               BtWideLength(remote_name) >= kFtpClientNameChars) {
        // The remote name becomes a local file name: it must name one entry of the folder.
        result = FTP_RESULT_BAD_NAME;
    } else if (!btFolderExists(local_folder)) {
        result = FTP_RESULT_NOT_FOUND;
    } else if (s->state != FTP_CLI_OPENED) {
        ftp_state_error(s, "Cannot accept Get Request for", WideToTraceString(remote_name));
        result = FTP_RESULT_BAD_STATE;
    } else {
        WCHAR path[kFtpTransferPathChars] = {};
        btAppendPath(path, local_folder);
        btAppendPath(path, remote_name);
        OBEX_TRACE(4, "FTP Client:  Saving file as %s", WideToTraceString(path));
        BYTE category = 0;
        if (s->overwrite == 0 && btFileExists(path)) {
            OBEX_TRACE(1, "FTP Client:  File %s exists.", WideToTraceString(path));
            result = FTP_RESULT_FILE_EXISTS;
        } else if (!ftp_open_file(&s->file, path, "wb", &category)) {
            OBEX_TRACE(1, "FTP Client:  Could not open file %s for writing",
                       WideToTraceString(path));
            result = CategoryResult(category, false);
        } else {
            SetName(s, remote_name);
            result = Send(
                s, FTP_CLI_GET, "Get Request",
                [](FtpClientSession* session) {
                    return FTP_GetReq(g_ftpClient.clientHandle, session->obexSession,
                                      session->name, nullptr);
                },
                "FTP Client:  Could not send get command");
            if (result != 0) {
                ftp_close_file(&s->file, true);
            } else {
                OBEX_TRACE(4, "FTP Client:  Sent get request for %s",
                           WideToTraceString(remote_name));
            }
        }
    }
    OBEX_TRACE(4, "FTP Client:  Get File(%s) %s;  returns %d",
               remote_name != nullptr ? WideToTraceString(remote_name) : "", Outcome(result),
               static_cast<int>(result));
    return result;
}

DWORD FtpClient_FolderListing(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  FolderListing(handle %08X)", handle);
    DWORD result = 0;
    FtpClientSession* s =
        OpenedSession(handle, "Cannot accept Folder Listing Request", nullptr, &result);
    if (s != nullptr) {
        s->pacedListing = 0;
        ftp_free_listing(s);
        result = Send(
            s, FTP_CLI_FOLDER_LIST, "Folder Listing",
            [](FtpClientSession* session) {
                return FTP_FolderReq(g_ftpClient.clientHandle, session->obexSession, nullptr);
            },
            "FTP Client:  Error requesting Folder Listing");
    }
    OBEX_TRACE(4, "FTP Client:  Folder Listing %s;  returns %d", Outcome(result),
               static_cast<int>(result));
    return result;
}

namespace {

tOBEX_ERRORS SendSetpathNamed(FtpClientSession* s) {
    return FTP_SetPathReq(g_ftpClient.clientHandle, s->obexSession, s->name, 0, 0, nullptr);
}
tOBEX_ERRORS SendSetpathRoot(FtpClientSession* s) {
    return FTP_SetPathReq(g_ftpClient.clientHandle, s->obexSession, nullptr, 0, 0, nullptr);
}
tOBEX_ERRORS SendSetpathParent(FtpClientSession* s) {
    return FTP_SetPathReq(g_ftpClient.clientHandle, s->obexSession, nullptr, 1, 0, nullptr);
}
tOBEX_ERRORS SendCreateFolder(FtpClientSession* s) {
    return FTP_SetPathReq(g_ftpClient.clientHandle, s->obexSession, s->name, 0, 1, nullptr);
}
tOBEX_ERRORS SendDelete(FtpClientSession* s) {
    return FTP_DeleteReq(g_ftpClient.clientHandle, s->obexSession, s->name, nullptr);
}
tOBEX_ERRORS SendCreateEmpty(FtpClientSession* s) {
    return FTP_PutReq(g_ftpClient.clientHandle, s->obexSession, 1, s->name, nullptr, 0, 0,
                      nullptr);
}

}  // namespace

DWORD FtpClient_ChangeFolder(DWORD handle, const WCHAR* folder) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  ChangeFolder(handle %08X, folder %s)", handle,
               folder != nullptr ? WideToTraceString(folder) : "(null)");
    if (folder == nullptr) {
        OBEX_TRACE(1, "FTP Client:  Must specify folder!");
        return FTP_RESULT_NOT_FOUND;
    }
    if (folder[0] == 0) {
        return FTP_RESULT_BAD_NAME;
    }
    DWORD result = 0;
    FtpClientSession* s =
        OpenedSession(handle, "Cannot accept Change folder Request to ", folder, &result);
    if (s != nullptr) {
        std::u16string name = folder;
        if (!name.empty() && (name.front() == u'\\' || name.front() == u'/')) {
            name.erase(0, 1);
        }
        if (!name.empty() && (name.back() == u'\\' || name.back() == u'/')) {
            name.pop_back();
        }
        if (name.empty() || name.size() >= kFtpClientNameChars) {
            result = FTP_RESULT_BAD_NAME;
        } else {
            SetName(s, name.c_str());
            s->folderKind = FTP_FOLDER_NAMED;
            result = Send(s, FTP_CLI_CHANGE_FOLDER, "Change Dir Request", SendSetpathNamed,
                          "FTP Client:  Error sending change folder request");
        }
    }
    OBEX_TRACE(4, "FTP Client:  Change folder to %s %s;  returns %d", WideToTraceString(folder),
               Outcome(result), static_cast<int>(result));
    return result;
}

DWORD FtpClient_Root(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Root(handle %08X)", handle);
    DWORD result = 0;
    FtpClientSession* s =
        OpenedSession(handle, "Cannot accept Change folder Request to root", nullptr, &result);
    if (s != nullptr) {
        s->name[0] = 0;
        s->folderKind = FTP_FOLDER_ROOT;
        result = Send(s, FTP_CLI_CHANGE_FOLDER, "Change folder (root) Request", SendSetpathRoot,
                      "FTP Client:  Error sending change folder (root) request");
    }
    OBEX_TRACE(4, "FTP Client:  Change to root folder %s;  returns %d", Outcome(result),
               static_cast<int>(result));
    return result;
}

DWORD FtpClient_Parent(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Parent(handle %08X)", handle);
    DWORD result = 0;
    FtpClientSession* s =
        OpenedSession(handle, "Cannot accept Change Folder Request to parent", nullptr, &result);
    if (s != nullptr) {
        SetName(s, u"..");
        s->folderKind = FTP_FOLDER_PARENT;
        result = Send(s, FTP_CLI_CHANGE_FOLDER, "Change Folder (parent) Request",
                      SendSetpathParent, "FTP Client:  Error sending change folder (parent) request");
    }
    OBEX_TRACE(4, "FTP Client:  Change to parent folder %s;  returns %d", Outcome(result),
               static_cast<int>(result));
    return result;
}

namespace {

// DeleteFile, CreateFolder and CreateEmpty: a named request on an opened session.
DWORD NamedRequest(DWORD handle, const WCHAR* name, const char* refusal, DWORD state,
                   const char* state_text, tOBEX_ERRORS (*send)(FtpClientSession*),
                   const char* failure) {
    if (name == nullptr) {
        return FTP_RESULT_NOT_FOUND;
    }
    if (name[0] == 0 || BtWideLength(name) >= kFtpClientNameChars) {
        return FTP_RESULT_BAD_NAME;
    }
    DWORD result = 0;
    FtpClientSession* s = OpenedSession(handle, refusal, name, &result);
    if (s != nullptr) {
        SetName(s, name);
        result = Send(s, state, state_text, send, failure);
    }
    return result;
}

}  // namespace

DWORD FtpClient_DeleteFile(DWORD handle, const WCHAR* name) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  DeleteFile(handle %08X, file %s)", handle,
               name != nullptr ? WideToTraceString(name) : "(null)");
    const DWORD result = NamedRequest(handle, name, "Cannot accept Delete Request for",
                                      FTP_CLI_DELETE, "Delete Request", SendDelete,
                                      "FTP Client:  Error deleting file");
    OBEX_TRACE(4, "FTP Client:  DeleteFile %s;  returns %d", Outcome(result),
               static_cast<int>(result));
    return result;
}

DWORD FtpClient_CreateFolder(DWORD handle, const WCHAR* name) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  CreateFolder(handle %08X, folder %s)", handle,
               name != nullptr ? WideToTraceString(name) : "(null)");
    return NamedRequest(handle, name, "FTP Client:  Cannot accept Create Folder Request for",
                        FTP_CLI_CREATE_FOLDER, "Create Folder Request", SendCreateFolder,
                        "FTP Client:  Error creating folder");
}

DWORD FtpClient_CreateEmpty(DWORD handle, const WCHAR* name) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  CreateEmpty(handle %08X, file %s)", handle,
               name != nullptr ? WideToTraceString(name) : "(null)");
    WCHAR part[kFtpClientNameChars] = {};
    if (name != nullptr && BtWideLength(name) < kFtpClientNameChars) {
        btGetFileNamePart(name, part, nullptr);
    }
    FtpClientSession* s = ftp_client_session(handle);
    DWORD result = NamedRequest(handle, name != nullptr ? part : nullptr,
                                "FTP Client:  Cannot accept Create Empty for", FTP_CLI_CREATE_EMPTY,
                                "Create Empty Request", SendCreateEmpty,
                                "FTP Client:  Error creating empty file");
    if (result == FTP_RESULT_SEND_FAILED && s != nullptr) {
        result = FtpObexResultCode(OBEX_ERROR, RSP_OK);
        ftp_session_end(s, "OBEX_PutReq failed", result, true, true);
    }
    OBEX_TRACE(4, "FTP Client:  Create Empty(%s) %s;  returns %d",
               name != nullptr ? WideToTraceString(name) : "", Outcome(result),
               static_cast<int>(result));
    return result;
}

DWORD FtpClient_Abort(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Abort(handle %08X)", handle);
    FtpClientSession* s = ftp_client_session(handle);
    if (s == nullptr) {
        return FTP_RESULT_BAD_HANDLE;
    }
    FtpClient_SetState(s, s->state == FTP_CLI_PUT_LAST ? FTP_CLI_ABORT_LAST_PUT : FTP_CLI_ABORT,
                       "Abort Request");
    ftp_send_abort(g_ftpClient.clientHandle, s->obexSession);
    OBEX_TRACE(4, "FTP Client:  Abort %s;  returns %d", Outcome(0), 0);
    return 0;
}

DWORD FtpClient_ClearContext(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  ClearContext(handle %08X)", handle);
    FtpClientSession* s = ftp_client_session(handle);
    if (s == nullptr) {
        return FTP_RESULT_BAD_HANDLE;
    }
    s->sink = nullptr;
    return 0;
}

DWORD FtpClient_GetClientRfcommHandle(DWORD handle, WORD* port_handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  GetClientRfcommHandle(handle %08X)", handle);
    FtpClientSession* s = ftp_client_session(handle);
    DWORD result = s == nullptr ? FTP_RESULT_BAD_HANDLE : 0;
    WORD port = 0;
    if (s != nullptr) {
        port = OBEX_GetClientPortHandle(g_ftpClient.clientHandle, s->obexSession);
        if (port_handle != nullptr) {
            *port_handle = port;
        }
    }
    OBEX_TRACE(4, "FTP Client:  Get RFCOMM Handle %s; found handle %d (0x%x); returns %d",
               Outcome(result), port, port, static_cast<int>(result));
    return result;
}

DWORD FtpClient_SessionState(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    FtpClientSession* s = ftp_client_session(handle);
    return s != nullptr ? s->state : FTP_CLI_CLOSED;
}

bool FtpClient_SessionFileTime(DWORD handle, DWORD* seconds, BYTE* utc) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    FtpClientSession* s = ftp_client_session(handle);
    if (s == nullptr)
        return false;
    *seconds = s->file.modified;
    *utc = s->file.modifiedUtc;
    return true;
}
