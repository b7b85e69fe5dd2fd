// The FTP client engine's sessions, result codes and OBEX callbacks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "Windows/Middleware/ftp/ftp_auth.h"
#include "Windows/Middleware/ftp/ftp_client_int.h"
#include "Windows/Middleware/ftp/ftp_listing_reader.h"
#include "obexapps/ftp_profile.h"
#include "platform/trace.h"
#include "stack/obex/goep_trace.h"
#include "stack/obex/obex_trace.h"

FtpClientControl g_ftpClient{};
CallOutLock g_ftpClientLock;

namespace {

const char* const kStateNames[] = {
    "FTP Closed",       "FTP Closing",       "FTP Opening",   "FTP Opened",
    "FTP Put",          "FTP Put Last",      "FTP Get",       "FTP Change Folder",
    "FTP Folder List",  "FTP Create Folder", "FTP Create Empty", "FTP Delete",
    "FTP Abort",        "FTP Abort Last Put", "FTP Internal Abort"};

// The response's Description, taken out of the record for the sink call.
std::u16string TakeDescription(tOBEX_HEADERS* h) {
    std::u16string text;
    if (h != nullptr && (h->flags & OBEX_HDR_DESCR) != 0 && h->descr != nullptr &&
        h->descr_len != 0) {
        for (DWORD i = 0; i < h->descr_len && h->descr[i] != 0; ++i) {
            text.push_back(h->descr[i]);
        }
        OBEX_RemoveHeaders(h, OBEX_HDR_DESCR, TRUE);
    }
    return text;
}

const WCHAR* OrNull(const std::u16string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// A report's text outlives the session's buffers it came from: it is copied, null kept null.
std::optional<std::u16string> CopyOf(const WCHAR* text) {
    return text != nullptr ? std::optional<std::u16string>(text) : std::nullopt;
}

const WCHAR* TextOf(const std::optional<std::u16string>& text) {
    return text ? text->c_str() : nullptr;
}

FtpClientSession* SessionOf(tOBEX_HANDLE client, tOBEX_HANDLE session) {
    if (client == 0 || client != g_ftpClient.clientHandle) {
        return nullptr;
    }
    FtpClientSession* unnamed = nullptr;
    int opening_unnamed = 0;
    for (FtpClientSession& s : g_ftpClient.sessions) {
        if (s.inUse != 0 && s.obexSession == session) {
            return &s;
        }
        if (s.inUse != 0 && s.state == FTP_CLI_OPENING && s.obexSession == 0) {
            unnamed = &s;
            ++opening_unnamed;
        }
    }
    // The answer to a CONNECT can come before the request that sent it has stored the session
    // handle the engine gave it: the one session opening without a handle is that one.
    if (opening_unnamed == 1) {
        unnamed->obexSession = session;
        return unnamed;
    }
    return nullptr;
}

// The session a callback is for. When there is none the callback has nothing to act on: its
// headers are freed here and the drop is traced with the callback's name.
FtpClientSession* CallbackSession(tOBEX_HANDLE client, tOBEX_HANDLE session,
                                  tOBEX_HEADERS* headers, const char* callback) {
    FtpClientSession* s = SessionOf(client, session);
    if (s == nullptr) {
        OBEX_TRACE(1, "FTP Client:  %s callback ignored - session not found", callback);
        OBEX_FreeHeaders(headers);
    }
    return s;
}

bool IsUnauthorizedChallenge(DWORD rsp, const tOBEX_HEADERS* h) {
    return rsp == RSP_UNAUTHORIZED && FtpHasChallenge(h);
}

// ---------------------------------------------------------------------------------------------
// Callbacks

DWORD CliClose(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp,
               tOBEX_HEADERS* headers);

DWORD CliOpen(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp,
              WORD tx_mtu, tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Connection open event - obex_errors = %s", obex_error_name(err));
    OBEX_TRACE(4, "                                        rsp_code = %s",
               obex_rsp_code_name(rsp));
    FtpClientSession* s = CallbackSession(client, session, headers, "Open");
    if (s == nullptr) {
        return 0;
    }
    if (s->state == FTP_CLI_OPENING && IsUnauthorizedChallenge(rsp, headers)) {
        ftp_auth_challenge_received(s, FTP_AUTH_CONNECT, nullptr, headers);
        OBEX_FreeHeaders(headers);
        return 0;
    }
    if (s->ownChallengePending != 0) {
        s->ownChallengePending = 0;
        if (!FtpObexAuthCheckResponse(headers, s->expectedDigest)) {
            // The peer could not prove that it knows the password: the connection goes.
            OBEX_FreeHeaders(headers);
            ftp_abandon_open(s, "Own challenge failed", FTP_RESULT_CLOSED_OPENING);
            return 0;
        }
    }
    OBEX_FreeHeaders(headers);
    if (err != OBEX_SUCCESS || rsp != RSP_OK) {
        // A refused CONNECT is a failed open, not an opened connection.
        ftp_abandon_open(s, "Open Refused", FtpObexResultCode(err == 0 ? OBEX_FAIL : err, rsp));
        return 0;
    }
    s->txMtu = tx_mtu;
    FtpClient_SetState(s, FTP_CLI_OPENED, "Open Response");
    ftp_report(s, [](IFTPSink* sink, DWORD handle, DWORD context) {
        sink->OnOpen(handle, context, 0);
    });
    return 0;
}

DWORD CliClose(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp,
               tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Connection close");
    OBEX_FreeHeaders(headers);
    FtpClientSession* s = SessionOf(client, session);
    if (s == nullptr || s->state == FTP_CLI_CLOSED) {
        OBEX_TRACE(1, "FTP Client:  Close callback ignored - session not active");
        return 0;
    }
    DWORD result;
    if (s->state == FTP_CLI_OPENING) {
        result = s->openFailure != 0 ? s->openFailure : FTP_RESULT_CLOSED_OPENING;
    } else if (err == OBEX_ERR_CLOSED && rsp == RSP_OK) {
        result = FTP_RESULT_SEND_FAILED;
    } else {
        result = FtpObexResultCode(err, rsp);
    }
    ftp_session_end(s, "close callback", result, true, false);
    return 0;
}

// The next block of the file being put, or its end.
void SendNextBlock(FtpClientSession* s) {
    const tOBEX_HANDLE client = g_ftpClient.clientHandle;
    BYTE* data = nullptr;
    WORD count = 0;
    const WORD max = s->txMtu > 11 ? static_cast<WORD>(s->txMtu - 11) : 1;
    switch (FtpBtReadFile(&s->file, max, &data, &count)) {
        case FTP_READ_DATA:
            if (FTP_PutReq(client, s->obexSession, 0, nullptr, data, count, 0, nullptr) !=
                OBEX_SUCCESS) {
                OBEX_TRACE(1, "FTP Client:  Error on put %#x", s->obexSession);
                ftp_close_file(&s->file, false);
                FtpClient_SetState(s, FTP_CLI_OPENED, "Put failed");
                ftp_notify_put(s, nullptr, FTP_RESULT_SEND_FAILED);
                return;
            }
            ftp_report_progress(s, 1, s->file.transferred, s->file.size);
            return;
        case FTP_READ_EOF: {
            const DWORD size = s->file.size;
            FtpClient_SetState(s, FTP_CLI_PUT_LAST, "Put Confirmation;  file done");
            if (FTP_PutReq(client, s->obexSession, 1, nullptr, nullptr, 0, 0, nullptr) !=
                OBEX_SUCCESS) {
                OBEX_TRACE(1, "FTP Client:  Error on put %#x", s->obexSession);
                ftp_close_file(&s->file, false);
                FtpClient_SetState(s, FTP_CLI_OPENED, "Put failed");
                ftp_notify_put(s, nullptr, FTP_RESULT_SEND_FAILED);
                return;
            }
            ftp_report_progress(s, 1, size, size);
            ftp_close_file(&s->file, false);
            return;
        }
        default:
            OBEX_TRACE(1, "FTP Client:  Error reading file %s.  Aborting transfer",
                       WideToTraceString(s->file.transferPath));
            ftp_close_file(&s->file, false);
            ftp_send_abort(client, s->obexSession);
            FtpClient_SetState(s, FTP_CLI_OPENED, "Put Failed");
            ftp_notify_put(s, nullptr, FTP_RESULT_READ_ERROR);
            return;
    }
}

// The result of a final response: 0 whenever the OBEX layer saw no error.
DWORD FinalResult(tOBEX_ERRORS err, DWORD rsp) {
    return err != OBEX_SUCCESS ? FtpObexResultCode(err, rsp) : 0;
}

DWORD CliPut(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp,
             tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Put Event with response %s", obex_rsp_code_name(rsp));
    FtpClientSession* s = CallbackSession(client, session, headers, "Put");
    if (s == nullptr) {
        return 0;
    }
    const std::u16string description = TakeDescription(headers);
    const bool challenge = IsUnauthorizedChallenge(rsp, headers);
    switch (s->state) {
        case FTP_CLI_PUT:
            if (challenge) {
                ftp_auth_challenge_received(s, FTP_AUTH_PUT, s->name, headers);
                break;
            }
            s->ownChallengePending = 0;
            if (err == OBEX_SUCCESS && (rsp == RSP_OK || rsp == RSP_CONTINUE ||
                                        rsp == RSP_CREATED || rsp == RSP_ACCEPTED)) {
                SendNextBlock(s);
            } else {
                OBEX_TRACE(1, "FTP Put Confirmation:  got reply %s", obex_rsp_code_name(rsp));
                ftp_close_file(&s->file, false);
                FtpClient_SetState(s, FTP_CLI_OPENED, "Put Confirmation");
                ftp_notify_put(s, OrNull(description), FtpObexResultCode(err, rsp));
            }
            break;
        case FTP_CLI_PUT_LAST:
            if (challenge && s->file.stream != nullptr) {
                // A file sent whole is sent again from its start, name and length first.
                std::fseek(s->file.stream, 0, SEEK_SET);
                s->file.transferred = 0;
                FtpClient_SetState(s, FTP_CLI_PUT, "Put Challenged");
                ftp_auth_challenge_received(s, FTP_AUTH_PUT, s->name, headers);
                break;
            }
            s->ownChallengePending = 0;
            ftp_close_file(&s->file, false);
            FtpClient_SetState(s, FTP_CLI_OPENED, "Final Put Confirmation");
            ftp_notify_put(s, OrNull(description), FinalResult(err, rsp));
            break;
        case FTP_CLI_CREATE_EMPTY:
        case FTP_CLI_DELETE: {
            const bool create = s->state == FTP_CLI_CREATE_EMPTY;
            if (challenge) {
                ftp_auth_challenge_received(s, create ? FTP_AUTH_CREATE_EMPTY : FTP_AUTH_DELETE,
                                            s->name, headers);
                break;
            }
            s->ownChallengePending = 0;
            FtpClient_SetState(s, FTP_CLI_OPENED,
                               create ? "Create Empty Done" : "Delete Confirmation");
            (create ? ftp_notify_create : ftp_notify_delete)(s, OrNull(description),
                                                            FinalResult(err, rsp));
            break;
        }
        case FTP_CLI_ABORT_LAST_PUT:
            FtpClient_SetState(s, FTP_CLI_ABORT, "Final Put Confirmation");
            ftp_notify_put(s, OrNull(description), FinalResult(err, rsp));
            break;
        case FTP_CLI_GET:
        case FTP_CLI_CHANGE_FOLDER:
        case FTP_CLI_FOLDER_LIST:
        case FTP_CLI_CREATE_FOLDER:
            ftp_state_error(s, "Put Event", "");
            FtpClient_SetState(s, FTP_CLI_OPENED, "Put Confirmation");
            ftp_notify_put(s, OrNull(description), FTP_RESULT_BAD_STATE);
            break;
        default:
            ftp_state_error(s, "Put Event", "");
            break;
    }
    OBEX_FreeHeaders(headers);
    return 0;
}

DWORD CliSetpath(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp,
                 tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Set Path Event with response %s", obex_rsp_code_name(rsp));
    FtpClientSession* s = CallbackSession(client, session, headers, "SetPath");
    if (s == nullptr) {
        return 0;
    }
    const std::u16string description = TakeDescription(headers);
    const bool challenge = IsUnauthorizedChallenge(rsp, headers);
    if (s->state == FTP_CLI_CHANGE_FOLDER) {
        if (challenge) {
            const DWORD event = s->folderKind == FTP_FOLDER_ROOT     ? FTP_AUTH_SETPATH_ROOT
                                : s->folderKind == FTP_FOLDER_PARENT ? FTP_AUTH_SETPATH_PARENT
                                                                     : FTP_AUTH_SETPATH;
            ftp_auth_challenge_received(s, event,
                                        s->folderKind == FTP_FOLDER_NAMED ? s->name : nullptr,
                                        headers);
        } else {
            s->ownChallengePending = 0;
            const DWORD result = FinalResult(err, rsp);
            if (result != 0) {
                OBEX_TRACE(1, "FTP Client:  Change Folder Expecting RSP_OK / RSP_ACCEPTED, got %s",
                           obex_rsp_code_name(rsp));
            }
            FtpClient_SetState(s, FTP_CLI_OPENED, "Set Path Event");
            ftp_notify_change_folder(s, OrNull(description), result);
        }
    } else if (s->state == FTP_CLI_CREATE_FOLDER) {
        if (challenge) {
            ftp_auth_challenge_received(s, FTP_AUTH_CREATE_FOLDER, s->name, headers);
        } else {
            s->ownChallengePending = 0;
            const DWORD result = FinalResult(err, rsp);
            if (result != 0) {
                OBEX_TRACE(1, "FTP Client:  Create Folder denied.  %s", obex_rsp_code_name(rsp));
            }
            FtpClient_SetState(s, FTP_CLI_OPENED, "Set Path Event");
            ftp_notify_create(s, OrNull(description), result);
        }
    } else {
        ftp_state_error(s, "Set Path Event", "");
    }
    OBEX_FreeHeaders(headers);
    return 0;
}

DWORD CliAbort(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS, DWORD rsp,
               tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Abort Event with response %s", obex_rsp_code_name(rsp));
    FtpClientSession* s = CallbackSession(client, session, headers, "Abort");
    if (s == nullptr) {
        return 0;
    }
    const std::u16string description = TakeDescription(headers);
    OBEX_FreeHeaders(headers);
    s->ownChallengePending = 0;
    switch (s->state) {
        case FTP_CLI_OPENED:
            break;
        case FTP_CLI_PUT:
        case FTP_CLI_PUT_LAST:
            ftp_close_file(&s->file, false);  // the source file stays
            FtpClient_SetState(s, FTP_CLI_OPENED, "Abort Event");
            break;
        case FTP_CLI_GET:
            ftp_close_file(&s->file, true);
            FtpClient_SetState(s, FTP_CLI_OPENED, "Abort Event");
            break;
        case FTP_CLI_CHANGE_FOLDER:
        case FTP_CLI_FOLDER_LIST:
        case FTP_CLI_CREATE_FOLDER:
        case FTP_CLI_CREATE_EMPTY:
        case FTP_CLI_DELETE:
            FtpClient_SetState(s, FTP_CLI_OPENED, "Abort Event");
            break;
        case FTP_CLI_ABORT:
        case FTP_CLI_ABORT_LAST_PUT:
            ftp_close_file(&s->file, true);
            FtpClient_SetState(s, FTP_CLI_OPENED, "User Abort Event");
            break;
        default:
            ftp_state_error(s, "Abort Event", "");
            break;
    }
    if (s->state == FTP_CLI_OPENED) {
        ftp_report(s, [description](IFTPSink* sink, DWORD handle, DWORD context) {
            sink->OnAbort(handle, OrNull(description), context, 0);
        });
    }
    return 0;
}

void GetFileEvent(FtpClientSession* s, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* headers,
                  const std::u16string& description) {
    DWORD result = 0;
    if (rsp == RSP_OK || rsp == RSP_CONTINUE) {
        s->ownChallengePending = 0;
        if (headers != nullptr && (headers->flags & OBEX_HDR_LENGTH) != 0) {
            s->file.size = headers->length;
        }
        if (headers != nullptr && (headers->flags & OBEX_HDR_TIME) != 0) {
            s->file.modified = headers->time;
            s->file.modifiedUtc = headers->time_kind == OBEX_TIME_UTC ? 1 : 0;
        }
        bool failed = false;
        if (headers == nullptr || (headers->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) == 0) {
            OBEX_TRACE(4, "FTP Client:  no body;  0 bytes to write");
        } else if (ftp_write_file(&s->file, headers->body, headers->body_len)) {
            ftp_report_progress(s, 2, s->file.transferred, s->file.size);
        } else {
            failed = true;
            FtpClient_SetState(s, FTP_CLI_OPENED, "Get failed on write");
            ftp_send_abort(g_ftpClient.clientHandle, s->obexSession);
            result = FTP_RESULT_WRITE_ERROR;
            ftp_close_file(&s->file, true);
        }
        if (!failed && rsp == RSP_OK) {
            // The file takes its name only now that all of it is on disk.
            if (!ftp_close_file(&s->file, false)) {
                result = FTP_RESULT_WRITE_ERROR;
            }
            FtpClient_SetState(s, FTP_CLI_OPENED, "Get Confirmation;  file done");
        } else if (!failed &&
                   OBEX_GetReq(g_ftpClient.clientHandle, s->obexSession, 1, nullptr) !=
                       OBEX_SUCCESS) {
            ftp_close_file(&s->file, true);
            result = FTP_RESULT_SEND_FAILED;
            FtpClient_SetState(s, FTP_CLI_OPENED, "Get Confirmation Error");
        }
    } else if (IsUnauthorizedChallenge(rsp, headers)) {
        ftp_auth_challenge_received(s, FTP_AUTH_GET, s->name, headers);
        return;
    } else {
        ftp_close_file(&s->file, true);
        result = FtpObexResultCode(err != OBEX_SUCCESS ? err : OBEX_FAIL, rsp);
        OBEX_TRACE(1, "FTP Get Confirmation:  Expecting RSP_OK / RSP_CONTINUE, got %s",
                   obex_rsp_code_name(rsp));
        FtpClient_SetState(s, FTP_CLI_OPENED, "Get Confirmation");
    }
    if (s->state == FTP_CLI_OPENED) {
        ftp_notify_get(s, OrNull(description), result);
    }
}

// Appends a block of the listing; false when the buffer cannot grow.
bool AppendListing(FtpClientSession* s, const BYTE* data, size_t length) {
    if (data == nullptr || length == 0) {
        return true;
    }
    if (s->listingLength + length > kFtpMaxListingBytes) {
        return false;
    }
    auto* grown = static_cast<BYTE*>(std::realloc(s->listing, s->listingLength + length + 2));
    if (grown == nullptr) {
        return false;
    }
    s->listing = grown;
    std::memcpy(s->listing + s->listingLength, data, length);
    s->listingLength += length;
    s->listing[s->listingLength] = 0;
    s->listing[s->listingLength + 1] = 0;
    return true;
}

void ListingEvent(FtpClientSession* s, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* headers,
                  const std::u16string& description) {
    DWORD result = 0;
    std::u16string text;
    bool have_text = false;
    if (rsp == RSP_OK || rsp == RSP_CONTINUE) {
        s->ownChallengePending = 0;
        const bool has_body =
            headers != nullptr && (headers->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) != 0;
        if (has_body && !AppendListing(s, headers->body, headers->body_len)) {
            result = FTP_RESULT_NO_MEMORY;
            if (rsp == RSP_CONTINUE) {
                ftp_send_abort(g_ftpClient.clientHandle, s->obexSession);
            }
            FtpClient_SetState(s, FTP_CLI_OPENED, "Folder List allocation error");
        } else if (rsp == RSP_OK) {
            if (FtpDecodeFolderListing(s->listing, s->listingLength, &text)) {
                have_text = true;
                FtpClient_SetState(s, FTP_CLI_OPENED, "Final Folder Listing Block");
            } else {
                OBEX_TRACE(1, "FTP Client:  Cannot determine folder listing format");
                result = FTP_RESULT_UNSUPPORTED;
                FtpClient_SetState(s, FTP_CLI_OPENED, "Folder Listing Error");
            }
        } else if (OBEX_GetReq(g_ftpClient.clientHandle, s->obexSession, 1, nullptr) !=
                   OBEX_SUCCESS) {
            result = FTP_RESULT_SEND_FAILED;
            FtpClient_SetState(s, FTP_CLI_OPENED, "Folder List Confirmation Error");
        }
    } else if (IsUnauthorizedChallenge(rsp, headers)) {
        ftp_auth_challenge_received(s, FTP_AUTH_LISTING, nullptr, headers);
        return;
    } else {
        result = FtpObexResultCode(err != OBEX_SUCCESS ? err : OBEX_FAIL, rsp);
        OBEX_TRACE(1, "FTP FList Confirmation:  Expecting RSP_OK / RSP_CONTINUE, got %s",
                   obex_rsp_code_name(rsp));
        FtpClient_SetState(s, FTP_CLI_OPENED, "Get Confirmation");
    }
    if (s->state == FTP_CLI_OPENED) {
        ftp_notify_listing(s, have_text ? text.c_str() : nullptr, OrNull(description), result);
        ftp_free_listing(s);
    }
}

DWORD CliGet(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp, BYTE final,
             tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP Client:  Get Event with response %s & final %s", obex_rsp_code_name(rsp),
               final ? "TRUE" : "FALSE");
    FtpClientSession* s = CallbackSession(client, session, headers, "Get");
    if (s == nullptr) {
        return 0;
    }
    const std::u16string description = TakeDescription(headers);
    switch (s->state) {
        case FTP_CLI_GET:
            GetFileEvent(s, err, rsp, headers, description);
            break;
        case FTP_CLI_FOLDER_LIST:
            ListingEvent(s, err, rsp, headers, description);
            break;
        case FTP_CLI_CLOSED:
        case FTP_CLI_OPENING:
        case FTP_CLI_OPENED:
        case FTP_CLI_PUT:
            ftp_state_error(s, "Get Event", "");
            break;
        case FTP_CLI_ABORT:
            ftp_close_file(&s->file, true);
            s->ownChallengePending = 0;
            break;
        default:
            ftp_state_error(s, "Get Event", "");
            ftp_close_file(&s->file, true);
            s->ownChallengePending = 0;
            break;
    }
    OBEX_FreeHeaders(headers);
    return 0;
}

}  // namespace

const tOBEX_CLIENT_CBACKS kFtpClientCallbacks = {CliOpen, CliSetpath, CliPut,
                                                 CliGet,  CliAbort,   CliClose};

DWORD FtpObexResultCode(DWORD obex_error, DWORD rsp_code) {
    switch (obex_error) {
        case OBEX_SUCCESS:
            return 0;
        case OBEX_FAIL:
        case OBEX_ERR_RESPONSE:
            break;
        case OBEX_ERR_RESOURCES:
            return FTP_RESULT_OBEX_RESOURCES;
        case OBEX_ERR_NO_CB:
            return FTP_RESULT_REGISTER_FAILED;
        case OBEX_ERR_DUP_SERVER:
        case OBEX_ERR_CLOSED:
        case OBEX_ERR_ABORTED:
        case OBEX_ERR_STATE:
        case OBEX_ERR_NA:
            return FTP_RESULT_BAD_STATE;
        case OBEX_ERR_UNK_APP:
            return FTP_RESULT_BAD_HANDLE;
        case OBEX_ERR_PARAM:
        case OBEX_ERR_HEADER:
        case OBEX_ERR_TOO_BIG:
            return FTP_RESULT_PARAM;
        case OBEX_ERR_TIMEOUT:
            return FTP_RESULT_TIMEOUT;
        default:
            return 1;
    }
    switch (rsp_code) {
        case RSP_BAD_REQUEST:
        case RSP_LENGTH_REQUIRED:
        case RSP_REQUESTED_ENTITY_TOO_LARGE:
        case RSP_BAD_GATEWAY:
            return FTP_RESULT_BAD_NAME;
        case RSP_MOVED_PERMANENTLY:
        case RSP_MOVED_TEMPORARILY:
        case RSP_SEE_OTHER:
        case RSP_USE_PROXY:
        case RSP_NOT_FOUND:
        case RSP_GONE:
            return FTP_RESULT_NOT_FOUND;
        case RSP_NOT_MODIFIED:
        case RSP_PAYMENT_REQUIRED:
        case RSP_FORBIDDEN:
        case RSP_METHOD_NOT_ALLOWED:
        case RSP_NOT_ACCEPTABLE:
        case RSP_PROXY_AUTH:
        case RSP_CONFLICT:
            return FTP_RESULT_OPEN_FAILED;
        case RSP_UNAUTHORIZED:
            return FTP_RESULT_UNAUTHORIZED;
        case RSP_INTERNAL_SERVER_ERROR:
            return FTP_RESULT_SERVER_ERROR;
        case RSP_UNSUPPORTED_MEDIA_TYPE:
        case RSP_NOT_IMPLEMENTED:
        case RSP_SERVICE_UNAVAILABLE:
        case RSP_HTTP_VERSION_NOT_SUPPORTED:
            return FTP_RESULT_UNSUPPORTED;
        case RSP_PRECONDITION_FAILED:
            return FTP_RESULT_PRECONDITION;
        case RSP_DATABASE_FULL:
            return FTP_RESULT_FULL;
        case RSP_DATABASE_LOCKED:
            return FTP_RESULT_LOCKED;
        case RSP_REQUEST_TIME_OUT:
        case RSP_GATEWAY_TIMEOUT:
            return FTP_RESULT_TIMEOUT;
        case RSP_REQUEST_URL_TOO_LARGE:
            return FTP_RESULT_URL_TOO_LARGE;
        default:
            return 1;
    }
}

const char* ftp_client_state_name(DWORD state) {
    return state < std::size(kStateNames) ? kStateNames[state] : nullptr;
}

FtpClientSession* ftp_client_session(DWORD handle) {
    const DWORD slot = handle & 0xFFFF;
    if (handle == 0 || slot >= FTP_CLIENT_SESSIONS) {
        return nullptr;
    }
    FtpClientSession* s = &g_ftpClient.sessions[slot];
    return s->inUse != 0 && s->handle == handle ? s : nullptr;
}

void FtpClient_SetState(FtpClientSession* s, DWORD state, const char* text) {
    if (s->inUse == 0) {
        return;
    }
    if (state == FTP_CLI_CLOSING && s->state == FTP_CLI_CLOSED) {
        OBEX_TRACE(4, "FTP Client:  ignoring state change %s to %s on event %s",
                   ftp_client_state_name(s->state), ftp_client_state_name(state), text);
        return;
    }
    OBEX_TRACE(4, "FTP Client:  state change %s to %s on event %s",
               ftp_client_state_name(s->state), ftp_client_state_name(state), text);
    s->state = state;
}

void ftp_state_error(FtpClientSession* s, const char* event, const char* detail) {
    char bad[32];
    const char* name = ftp_client_state_name(s->state);
    if (name == nullptr) {
        std::snprintf(bad, sizeof bad, "Bad state %d", static_cast<int>(s->state));
        name = bad;
    }
    GOEP_TRACE(1, "FTP Client:  State transition error in state %s.  %s %s", name, event, detail);
}

void ftp_send_abort(tOBEX_HANDLE client, tOBEX_HANDLE session) {
    const tOBEX_ERRORS err = OBEX_AbortReq(client, session, nullptr);
    OBEX_TRACE(4, "FTP Client:  ftp_send_abort() returns %d", err);
}

void ftp_free_listing(FtpClientSession* s) {
    std::free(s->listing);
    s->listing = nullptr;
    s->listingLength = 0;
}

void ftp_abandon_open(FtpClientSession* s, const char* text, DWORD result) {
    s->openFailure = result;
    const tOBEX_ERRORS err = OBEX_CloseReq(g_ftpClient.clientHandle, s->obexSession, nullptr);
    if (err != OBEX_SUCCESS) {
        OBEX_TRACE(1, "FTP Client:  Close returns status = %d", err);
        ftp_session_end(s, text, result, true, false);
    }
}

void ftp_session_end(FtpClientSession* s, const char* text, DWORD result, bool notify,
                     bool send_close) {
    const DWORD was = s->state;
    FtpClient_SetState(s, FTP_CLI_CLOSED, text);
    ftp_close_file(&s->file, true);
    const tOBEX_HANDLE session = s->obexSession;
    s->obexSession = 0;
    s->inUse = 0;
    ftp_free_listing(s);
    if (notify) {
        ftp_report(s, [was, result](IFTPSink* sink, DWORD handle, DWORD context) {
            if (was == FTP_CLI_OPENING) {
                sink->OnOpen(handle, context, result);
            } else {
                sink->OnClose(handle, nullptr, context, result);
            }
        });
    }
    s->sink = nullptr;
    if (send_close) {
        const tOBEX_ERRORS err = OBEX_CloseReq(g_ftpClient.clientHandle, session, nullptr);
        if (err != OBEX_SUCCESS) {
            OBEX_TRACE(1, "FTP Client:  Close returns status = %d", err);
        }
    }
    if (g_ftpClient.openSessions > 0) {
        --g_ftpClient.openSessions;
    }
    if (g_ftpClient.openSessions == 0 && g_ftpClient.clientHandle != 0) {
        OBEX_ClientUnregister(g_ftpClient.clientHandle);
        g_ftpClient.clientHandle = 0;
    }
}

void ftp_report_progress(FtpClientSession* s, DWORD direction, DWORD done, DWORD total) {
    ftp_report(s, [direction, name = std::u16string(s->name), done, total](
                      IFTPSink* sink, DWORD handle, DWORD context) {
        sink->OnProgress(handle, direction, name.c_str(), done, total, context, 0);
    });
}

void ftp_notify_put(FtpClientSession* s, const WCHAR* description, DWORD result) {
    ftp_report(s, [name = std::u16string(s->name), text = CopyOf(description), result](
                      IFTPSink* sink, DWORD handle, DWORD context) {
        sink->OnPut(handle, name.c_str(), TextOf(text), context, result);
    });
}

void ftp_notify_get(FtpClientSession* s, const WCHAR* description, DWORD result) {
    ftp_report(s, [name = std::u16string(s->name), text = CopyOf(description), result](
                      IFTPSink* sink, DWORD handle, DWORD context) {
        sink->OnGet(handle, name.c_str(), TextOf(text), context, result);
    });
}

void ftp_notify_change_folder(FtpClientSession* s, const WCHAR* description, DWORD result) {
    const DWORD kind = s->folderKind;
    ftp_report(s, [kind, name = std::u16string(s->name), text = CopyOf(description), result](
                      IFTPSink* sink, DWORD handle, DWORD context) {
        sink->OnChangeFolder(handle, kind, kind == FTP_FOLDER_NAMED ? name.c_str() : nullptr,
                             TextOf(text), context, result);
    });
}

void ftp_notify_create(FtpClientSession* s, const WCHAR* description, DWORD result) {
    ftp_report(s, [name = std::u16string(s->name), text = CopyOf(description), result](
                      IFTPSink* sink, DWORD handle, DWORD context) {
        sink->OnCreate(handle, name.c_str(), TextOf(text), context, result);
    });
}

void ftp_notify_delete(FtpClientSession* s, const WCHAR* description, DWORD result) {
    ftp_report(s, [name = std::u16string(s->name), text = CopyOf(description), result](
                      IFTPSink* sink, DWORD handle, DWORD context) {
        sink->OnDelete(handle, name.c_str(), TextOf(text), context, result);
    });
}

void ftp_notify_listing(FtpClientSession* s, const WCHAR* listing, const WCHAR* description,
                        DWORD result) {
    if (s->pacedListing != 0) {
        OBEX_TRACE(1, "FTP Client:  Paced folder list requested but logic not implemented");
        return;
    }
    ftp_report(s, [list = CopyOf(listing), text = CopyOf(description), result](
                      IFTPSink* sink, DWORD handle, DWORD context) {
        sink->OnFolderListing(handle, TextOf(list), TextOf(text), context, result);
    });
}
