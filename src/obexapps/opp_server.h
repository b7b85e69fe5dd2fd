// The object push server engine: the receiving end of object push. One OBEX session at a time
// on the object push service's channel; pushed objects are received into the transfer folder
// (under a temporary name until complete) and handed to the object store, the default business
// card is served to a peer that pulls it, and the application (the object push service) is
// asked before each step; it may answer later through OPP_ServerEventAuthorization. Sessions,
// late answers and forced closes are the OBEX server core's (obex_server_core.h).
#pragma once

#include "obexapps/obex_server_core.h"
#include "win32/types.h"

enum OppServerState : DWORD {
    OPP_SRV_STOPPED = 0,
    OPP_SRV_CLOSED = 1,
    OPP_SRV_OPEN_PENDING = 2,
    OPP_SRV_OPEN = 3,
    OPP_SRV_GET_PENDING = 4,
    OPP_SRV_GET = 5,
    OPP_SRV_GET_DONE_PENDING = 6,
    OPP_SRV_PUT_PENDING = 7,
    OPP_SRV_PUT_EMPTY_PENDING = 8,
    OPP_SRV_PUT = 9,
    OPP_SRV_PUT_DONE_PENDING = 10,
    OPP_SRV_CLOSE_PENDING = 11,
};

enum OppServerEvent : DWORD {
    OPP_EVT_OPEN = 0,
    OPP_EVT_GET = 1,
    OPP_EVT_GET_DONE = 2,
    OPP_EVT_CREATE = 3,
    OPP_EVT_PUT = 4,
    OPP_EVT_PUT_DONE = 5,
    OPP_EVT_CLOSE = 6,
    OPP_EVT_PUSH_COMMAND = 8,  // after the close of a session that received "telecom/push.txt"
};

// The object push service's session notices.
void OPP_ServerSetServiceNotices(const ObexServiceNotices* notices);

void OppServerRegister(const WCHAR* inbox, const WCHAR* cardPath, WORD mask, BYTE scn,
                       BYTE overwrite, ObexServerAppCallback callback, DWORD* serverHandle,
                       DWORD* result);
void OPP_Server_Close(DWORD serverHandle);
// The application's late answer; carried out on the BTU task. text is the transfer folder of an
// authorized open, the file of an authorized GET or PUT, the Description of a refusal or close.
void OPP_ServerEventAuthorization(tOBEX_HANDLE session, DWORD event, DWORD result,
                                  const WCHAR* text);

// For tests and traces: the state of the current session (OPP_SRV_CLOSED when none) and the
// engine's mask of accepted object kinds.
DWORD OPP_ServerSessionState();
WORD OPP_ServerTypeMask();

// The type test of a PUT: forbidden unless its Type, or else its name's extension, is of a kind
// the mask allows (0xFF allows everything).
bool OppIsPutTypeForbidden(const tOBEX_HEADERS* headers, const WCHAR* name, WORD mask);
