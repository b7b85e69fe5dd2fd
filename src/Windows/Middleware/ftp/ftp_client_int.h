// The FTP client engine's shared data: the control block with its session slots, and the
// helpers its requests, callbacks and authentication share.
#pragma once

#include "Windows/Middleware/ftp/ftp_client.h"
#include "platform/call_out_lock.h"
#include "obexapps/obex_md5.h"
#include "stack/obex/obex_headers.h"

inline constexpr size_t kFtpClientNameChars = 260;
// A listing larger than this is refused instead of growing without bound.
inline constexpr size_t kFtpMaxListingBytes = 16 * 1024 * 1024;

struct FtpClientSession {
    BYTE inUse;
    DWORD handle;
    DWORD state;
    BYTE peerAddress[6];
    BYTE scn;
    IFTPSink* sink;
    BYTE overwrite;
    DWORD context;
    tOBEX_HANDLE obexSession;
    WORD requestedMtu;
    WORD txMtu;
    FtpFileRecord file;
    WCHAR name[kFtpClientNameChars];
    DWORD folderKind;
    BYTE pacedListing;
    BYTE* listing;  // malloc'd
    size_t listingLength;
    BYTE ownChallengePending;
    BYTE expectedDigest[kMd5DigestSize];
    DWORD openFailure;  // while a failed open waits for its DISCONNECT: the result to report
};

struct FtpClientControl {
    tOBEX_HANDLE clientHandle;
    DWORD openSessions;
    FtpClientSession sessions[FTP_CLIENT_SESSIONS];
};

extern FtpClientControl g_ftpClient;
// Held by every request and every OBEX callback while it touches the control block; the sink's
// reports wait until it is let go (ftp_report).
extern CallOutLock g_ftpClientLock;
extern const tOBEX_CLIENT_CBACKS kFtpClientCallbacks;

// The in-use session of a handle, or null.
FtpClientSession* ftp_client_session(DWORD handle);
void FtpClient_SetState(FtpClientSession* s, DWORD state, const char* text);
const char* ftp_client_state_name(DWORD state);
void ftp_state_error(FtpClientSession* s, const char* event, const char* detail);
void ftp_send_abort(tOBEX_HANDLE client, tOBEX_HANDLE session);
void ftp_session_end(FtpClientSession* s, const char* text, DWORD result, bool notify,
                     bool send_close);
void ftp_free_listing(FtpClientSession* s);
// An open that cannot go on: the session is disconnected and its close answer reports the
// open as failed with this result (at once when the DISCONNECT cannot be sent).
void ftp_abandon_open(FtpClientSession* s, const char* text, DWORD result);

// Hands the session's sink a report, made with the session's handle and context once the
// engine's lock is let go; nothing when the session has no sink. What the report needs of the
// session beyond those is captured by value: the slot may be reused before it runs.
template <typename Report>
void ftp_report(const FtpClientSession* s, Report report) {
    if (s->sink == nullptr) {
        return;
    }
    g_ftpClientLock.CallOutAfterUnlock(
        [sink = s->sink, handle = s->handle, context = s->context, report = std::move(report)] {
            report(sink, handle, context);
        });
}

// Sink calls; nothing when the session has no sink.
void ftp_report_progress(FtpClientSession* s, DWORD direction, DWORD done, DWORD total);
void ftp_notify_put(FtpClientSession* s, const WCHAR* description, DWORD result);
void ftp_notify_get(FtpClientSession* s, const WCHAR* description, DWORD result);
void ftp_notify_change_folder(FtpClientSession* s, const WCHAR* description, DWORD result);
void ftp_notify_create(FtpClientSession* s, const WCHAR* description, DWORD result);
void ftp_notify_delete(FtpClientSession* s, const WCHAR* description, DWORD result);
void ftp_notify_listing(FtpClientSession* s, const WCHAR* listing, const WCHAR* description,
                        DWORD result);
