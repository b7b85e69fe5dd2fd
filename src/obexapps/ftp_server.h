// The FTP server engine: the OBEX folder-browsing service. A peer connects, moves through the
// folders below the session's root, lists them, gets, puts, creates and deletes files and
// creates folders. The OBEX engine calls the eight server callbacks on the BTU task; before a
// request touches the file system the application callback is asked, which answers at once or
// PENDING and later through FTP_ServerEventAuthorization. Every file access of a session is
// confined beneath its root; names from the peer must name one entry of the current folder.
// Sessions, answers, confinement and received files are the OBEX server core's
// (obex_server_core.h).
#pragma once

#include "obexapps/ftp_file.h"
#include "obexapps/obex_app_hooks.h"
#include "obexapps/obex_server_core.h"
#include "stack/obex/obex_capi.h"
#include "stack/obex/obex_sapi.h"
#include "win32/types.h"

enum FtpServerState : DWORD {
    FTP_SRV_CLOSED = 0,
    FTP_SRV_OPEN_PENDING = 1,
    FTP_SRV_OPEN = 2,
    FTP_SRV_GET_PENDING = 3,
    FTP_SRV_GET = 4,
    FTP_SRV_GET_DONE_PENDING = 5,
    FTP_SRV_PUT_PENDING = 6,
    FTP_SRV_PUT_EMPTY_PENDING = 7,
    FTP_SRV_PUT = 8,
    FTP_SRV_PUT_DONE_PENDING = 9,
    FTP_SRV_DELETE_PENDING = 10,
    FTP_SRV_CHDIR_PENDING = 11,
    FTP_SRV_CHDIR_CREATE_PENDING = 12,
    FTP_SRV_FLIST_PENDING = 13,
    FTP_SRV_FLIST = 14,
    FTP_SRV_FLIST_DONE_PENDING = 15,
    FTP_SRV_CLOSE_PENDING = 16,
};

enum FtpServerEvent : DWORD {
    FTP_EVT_OPEN = 0,
    FTP_EVT_GET = 1,
    FTP_EVT_GET_COMPLETE = 2,
    FTP_EVT_CREATE_EMPTY = 3,
    FTP_EVT_PUT = 4,
    FTP_EVT_PUT_COMPLETE = 5,
    FTP_EVT_DELETE = 6,
    FTP_EVT_SETPATH = 7,
    FTP_EVT_SETPATH_CREATE = 8,
    FTP_EVT_FLIST = 9,
    FTP_EVT_FLIST_COMPLETE = 10,
    FTP_EVT_CLOSE = 11,
    FTP_EVT_ABORT = 12,
};

// The file transfer service's session notices: a session opens (state 1) and closes (state 0).
using FtpServiceNotices = ObexServiceNotices;
void FTP_ServerSetServiceNotices(const FtpServiceNotices* notices);

inline constexpr int FTP_SERVER_SESSIONS = 9;
inline constexpr WORD FTP_SERVER_MTU = 0x4000;

void FTP_ServerOpen(BYTE scn, BYTE open_flag, ObexServerAppCallback callback, DWORD* result);
void FTP_ServerClose();
// The application's late answer. It is carried out on the BTU task (at its next tick), never on
// the caller's thread; text replaces the request's path (AUTHORIZED) or is the refusal's
// Description (DENIED).
void FTP_ServerEventAuthorization(tOBEX_HANDLE session, DWORD event, DWORD result,
                                  const WCHAR* text);

// For tests and traces: the state of the session with this handle (FTP_SRV_CLOSED when none).
DWORD FTP_ServerSessionState(tOBEX_HANDLE session);
