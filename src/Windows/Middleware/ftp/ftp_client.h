// The FTP client engine: up to five sessions to peers' folder-browsing services over one OBEX
// client registration. Requests send one OBEX request and return at once; the outcome comes
// through the session's IFTPSink from the OBEX callbacks on the BTU task. A request stores the
// session's new state before it sends, so that its answer always finds the state it expects.
#pragma once

#include "obexapps/ftp_file.h"
#include "stack/obex/obex_capi.h"
#include "win32/types.h"

// Results of the engine.
inline constexpr DWORD FTP_RESULT_BAD_HANDLE = 0x81000102;
inline constexpr DWORD FTP_RESULT_SLOT_IN_USE = 0x81000104;
inline constexpr DWORD FTP_RESULT_BAD_STATE = 0x81000105;
inline constexpr DWORD FTP_RESULT_FILE_EXISTS = 0x81000106;
inline constexpr DWORD FTP_RESULT_BAD_NAME = 0x81000107;
inline constexpr DWORD FTP_RESULT_NOT_FOUND = 0x81000108;
inline constexpr DWORD FTP_RESULT_SEND_FAILED = 0x8100010A;
inline constexpr DWORD FTP_RESULT_READ_ERROR = 0x8100010B;
inline constexpr DWORD FTP_RESULT_WRITE_ERROR = 0x8100010C;
inline constexpr DWORD FTP_RESULT_OBEX_RESOURCES = 0x8100010D;
inline constexpr DWORD FTP_RESULT_NO_MEMORY = 0x8100000E;
inline constexpr DWORD FTP_RESULT_OPEN_FAILED = 0x8100010F;
inline constexpr DWORD FTP_RESULT_CLOSED_OPENING = 0x81000110;
inline constexpr DWORD FTP_RESULT_UNAUTHORIZED = 0x81000111;
inline constexpr DWORD FTP_RESULT_SERVER_ERROR = 0x81000112;
inline constexpr DWORD FTP_RESULT_UNSUPPORTED = 0x81000113;
inline constexpr DWORD FTP_RESULT_REGISTER_FAILED = 0x81000114;
inline constexpr DWORD FTP_RESULT_PARAM = 0x81000115;
inline constexpr DWORD FTP_RESULT_PRECONDITION = 0x81000116;
inline constexpr DWORD FTP_RESULT_FULL = 0x81000117;
inline constexpr DWORD FTP_RESULT_LOCKED = 0x81000118;
inline constexpr DWORD FTP_RESULT_TIMEOUT = 0x81000119;
inline constexpr DWORD FTP_RESULT_URL_TOO_LARGE = 0x8100011A;

enum FtpClientState : DWORD {
    FTP_CLI_CLOSED = 0,
    FTP_CLI_CLOSING = 1,
    FTP_CLI_OPENING = 2,
    FTP_CLI_OPENED = 3,
    FTP_CLI_PUT = 4,
    FTP_CLI_PUT_LAST = 5,
    FTP_CLI_GET = 6,
    FTP_CLI_CHANGE_FOLDER = 7,
    FTP_CLI_FOLDER_LIST = 8,
    FTP_CLI_CREATE_FOLDER = 9,
    FTP_CLI_CREATE_EMPTY = 10,
    FTP_CLI_DELETE = 11,
    FTP_CLI_ABORT = 12,
    FTP_CLI_ABORT_LAST_PUT = 13,
    FTP_CLI_INTERNAL_ABORT = 14,
};

// folderKind of a change of folder.
inline constexpr DWORD FTP_FOLDER_ROOT = 1;
inline constexpr DWORD FTP_FOLDER_PARENT = 2;
inline constexpr DWORD FTP_FOLDER_NAMED = 3;

// The client program's side of a session (the file transfer automation object). Every call
// carries the session's handle first and its context before the result; texts are valid for
// the call only.
class IFTPSink {
  public:
    virtual void OnOpen(DWORD handle, DWORD context, DWORD result) = 0;
    virtual void OnClose(DWORD handle, const WCHAR* description, DWORD context, DWORD result) = 0;
    virtual void OnPut(DWORD handle, const WCHAR* name, const WCHAR* description, DWORD context,
                       DWORD result) = 0;
    virtual void OnGet(DWORD handle, const WCHAR* name, const WCHAR* description, DWORD context,
                       DWORD result) = 0;
    virtual void OnFolderListing(DWORD handle, const WCHAR* listing, const WCHAR* description,
                                 DWORD context, DWORD result) = 0;
    virtual void OnChangeFolder(DWORD handle, DWORD folderKind, const WCHAR* name,
                                const WCHAR* description, DWORD context, DWORD result) = 0;
    // direction 1 put, 2 get.
    virtual void OnProgress(DWORD handle, DWORD direction, const WCHAR* name, DWORD done,
                            DWORD total, DWORD context, DWORD zero) = 0;
    virtual void OnDelete(DWORD handle, const WCHAR* name, const WCHAR* description,
                          DWORD context, DWORD result) = 0;
    virtual void OnAbort(DWORD handle, const WCHAR* description, DWORD context, DWORD zero) = 0;
    virtual void OnCreate(DWORD handle, const WCHAR* name, const WCHAR* description,
                          DWORD context, DWORD result) = 0;

  protected:
    ~IFTPSink() = default;
};

inline constexpr int FTP_CLIENT_SESSIONS = 5;

DWORD FtpObexResultCode(DWORD obex_error, DWORD rsp_code);

DWORD FtpClient_ClientOpen(const BYTE* peer, BYTE scn, IFTPSink* sink, BYTE overwrite,
                           DWORD context, DWORD handle);
DWORD FtpClient_Close(DWORD handle);
DWORD FtpClient_PutFile(DWORD handle, const WCHAR* local_path);
DWORD FtpClient_GetFile(DWORD handle, const WCHAR* remote_name, const WCHAR* local_folder);
DWORD FtpClient_FolderListing(DWORD handle);
DWORD FtpClient_ChangeFolder(DWORD handle, const WCHAR* folder);
DWORD FtpClient_Root(DWORD handle);
DWORD FtpClient_Parent(DWORD handle);
DWORD FtpClient_DeleteFile(DWORD handle, const WCHAR* name);
DWORD FtpClient_CreateFolder(DWORD handle, const WCHAR* name);
DWORD FtpClient_CreateEmpty(DWORD handle, const WCHAR* name);
DWORD FtpClient_Abort(DWORD handle);
DWORD FtpClient_ClearContext(DWORD handle);
DWORD FtpClient_GetClientRfcommHandle(DWORD handle, WORD* port_handle);

// The state of the session with this handle (FTP_CLI_CLOSED when none), for tests and traces.
DWORD FtpClient_SessionState(DWORD handle);
// The modified time of the file a GET is receiving, as the peer's Time header gave it, and
// whether that was UTC; false when no session has the handle.
bool FtpClient_SessionFileTime(DWORD handle, DWORD* seconds, BYTE* utc);
