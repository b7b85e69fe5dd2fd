// The object push client engine: pushes one object file to a peer's object push server, or pulls
// the peer's default object of a kind (its business card, calendar, note or message) and stores
// it through the object store. One client exists at a time (handle 1). Requests run on the
// caller's thread and return at once; outcomes come through the client's IOPPSink from the OBEX
// callbacks on the BTU task. One lock of the engine covers requests and callbacks alike. A
// request stores the client's new state before it sends, so that its answer always finds the
// state it expects.
#pragma once

#include <memory>

#include "stack/obex/obex_capi.h"
#include "win32/types.h"

// Results of the engine (the file-category results are the object store's).
inline constexpr DWORD OPP_RESULT_NO_MEMORY = 0x8100000E;
inline constexpr DWORD OPP_RESULT_BAD_HANDLE = 0x81000122;
inline constexpr DWORD OPP_RESULT_CLIENT_EXISTS = 0x81000124;
inline constexpr DWORD OPP_RESULT_BAD_STATE = 0x81000125;
inline constexpr DWORD OPP_RESULT_BAD_REQUEST = 0x81000127;
inline constexpr DWORD OPP_RESULT_FILE_OTHER = 0x81000128;
inline constexpr DWORD OPP_RESULT_SERVICE_UNAVAILABLE = 0x81000129;
inline constexpr DWORD OPP_RESULT_SEND_FAILED = 0x8100012A;
inline constexpr DWORD OPP_RESULT_READ_ERROR = 0x8100012B;
inline constexpr DWORD OPP_RESULT_WRITE_ERROR = 0x8100012C;
inline constexpr DWORD OPP_RESULT_REFUSED = 0x8100012E;
inline constexpr DWORD OPP_RESULT_UNSUPPORTED = 0x8100012F;
inline constexpr DWORD OPP_RESULT_CLOSED_OPENING = 0x81000130;
inline constexpr DWORD OPP_RESULT_NO_CALLBACK = 0x81000131;
inline constexpr DWORD OPP_RESULT_PARAM = 0x81000132;
inline constexpr DWORD OPP_RESULT_NO_FOLDER = 0x81000133;
inline constexpr DWORD OPP_RESULT_CREATE_FAILED = 0x81000134;
inline constexpr DWORD OPP_RESULT_ACCESS_DENIED = 0x81000135;
inline constexpr DWORD OPP_RESULT_SHARING = 0x81000136;
inline constexpr DWORD OPP_RESULT_NO_SPACE = 0x81000137;
inline constexpr DWORD OPP_RESULT_TIMEOUT = 0x8100013B;
inline constexpr DWORD OPP_RESULT_URL_TOO_LARGE = 0x8100013C;
// CONNECT or DISCONNECT could not be sent; also an internal server error of the peer.
inline constexpr DWORD OPP_RESULT_NOT_SENT = 44;

enum OppClientState : DWORD {
    OPP_CLI_CLOSING = 0,
    OPP_CLI_CLOSED = 1,
    OPP_CLI_OPENING = 2,
    OPP_CLI_OPEN = 3,
    OPP_CLI_PUT = 4,
    OPP_CLI_PUT_LAST = 5,
    OPP_CLI_GET_FIRST = 6,
    OPP_CLI_GET = 7,
    OPP_CLI_ABORT = 8,
    OPP_CLI_INTERNAL_ABORT = 9,
    OPP_CLI_DISCONNECT = 10,
};

// Directions of OnProgress.
inline constexpr DWORD OPP_PROGRESS_PUSH = 1;
inline constexpr DWORD OPP_PROGRESS_PULL = 2;

// A pull opened with this save mode leaves the received object in the temporary folder.
inline constexpr DWORD OPP_SAVE_MODE_KEEP_FILE = 2;

// The client's owner (the object push application). Every call carries the client handle first;
// texts are valid for the call only. The engine holds its owner weakly and makes each call once
// it has let its lock go, on the thread that gave rise to it (a request's own thread included):
// the owner may call the engine, end the client and let itself go from inside. A call whose owner
// has gone meanwhile is dropped; a call being made keeps its owner alive until it returns.
class IOPPSink {
  public:
    virtual DWORD OnOpen(DWORD handle, DWORD result, WORD portHandle) = 0;
    virtual DWORD OnClose(DWORD handle, const WCHAR* description, DWORD result) = 0;
    virtual DWORD OnPushDone(DWORD handle, const WCHAR* name, const WCHAR* description,
                             DWORD result) = 0;
    // name: the received object's file name, or null when none could be made.
    virtual DWORD OnPullDone(DWORD handle, const WCHAR* name, const WCHAR* description,
                             DWORD result) = 0;
    virtual DWORD OnAbort(DWORD handle, const WCHAR* description, DWORD zero) = 0;
    virtual DWORD OnProgress(DWORD handle, DWORD direction, DWORD objectType, const WCHAR* name,
                             DWORD done, DWORD total, DWORD zero) = 0;

  protected:
    ~IOPPSink() = default;
};

// The result for a file that cannot be opened, by its file-error category.
DWORD OppFileCategoryResult(BYTE category);
// The engine's result for an OBEX error and response code.
DWORD OppObexResultCode(DWORD obex_error, DWORD rsp_code);

// inbox: the folder that receives pulled objects; null or empty means ".".
DWORD OPP_Client_Open(const BYTE* peer, BYTE scn, std::weak_ptr<IOPPSink> sink,
                      const WCHAR* inbox, BYTE openFlag, DWORD saveMode, DWORD* handle);
DWORD OPP_Client_Push(DWORD handle, DWORD objectType, const WCHAR* path);
DWORD OPP_Client_Pull(DWORD handle, DWORD objectType);
DWORD OPP_Client_Abort(DWORD handle);
DWORD OPP_Client_Close(DWORD handle);
DWORD OPP_Client_Deregister(DWORD handle);
DWORD OPP_Client_ClearApp(DWORD handle);

// The client's state (OPP_CLI_CLOSED when none), for tests and traces.
DWORD OPP_ClientState();
