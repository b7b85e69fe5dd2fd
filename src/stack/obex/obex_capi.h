// OBEX client API: registration of a client with its callback table, sessions to a channel of a
// peer, and the requests on a session. The functions check their arguments on the caller's
// thread and post a message to the BTU task; the protocol, the port and every callback run in
// the BTU task.
//
// Header records: a well-behaved client hands every record it passes in to the engine, which
// frees it whatever the call returns, and it owns every record the engine passes to its
// callbacks. For other clients the engine works on copies and frees what it delivered once the
// callback returns.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_errors.h"
#include "stack/obex/obex_headers.h"

struct StackMsgHeader;
struct TimerListEntry;

// Generation in the upper 16 bits, slot index in the lower 16; 0 is never a valid handle.
using tOBEX_HANDLE = DWORD;

inline constexpr int OBEX_MAX_CLIENTS = 5;
inline constexpr int OBEX_MAX_CLIENT_SESSIONS = 5;

// Each callback returns 0 when all is well. Any other value ends the client's whole
// registration, except from setpath, whose result is only logged.
struct tOBEX_CLIENT_CBACKS {
    DWORD(*open)
    (tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp_code, WORD tx_mtu,
     tOBEX_HEADERS* headers);
    DWORD(*setpath)
    (tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp_code,
     tOBEX_HEADERS* headers);
    DWORD(*put)
    (tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp_code,
     tOBEX_HEADERS* headers);
    DWORD(*get)
    (tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp_code, BYTE final,
     tOBEX_HEADERS* headers);
    DWORD(*abort)
    (tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp_code,
     tOBEX_HEADERS* headers);
    DWORD(*close)
    (tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp_code,
     tOBEX_HEADERS* headers);
};

using tOBEX_SESSION_NOTICE = void (*)(DWORD open_sessions);

tOBEX_ERRORS OBEX_ClientRegister(BYTE well_behaved, const tOBEX_CLIENT_CBACKS* callbacks,
                                 tOBEX_HANDLE* client);
tOBEX_ERRORS OBEX_ClientUnregister(tOBEX_HANDLE client);

// Creates a session and posts its CONNECT; *session is 0 on failure. An mtu above 0x4000 is
// taken as 0x4000.
tOBEX_ERRORS OBEX_OpenReq(tOBEX_HANDLE client, BYTE scn, const BYTE* bd_addr, WORD mtu,
                          tOBEX_HEADERS* headers, tOBEX_HANDLE* session);
// Another CONNECT on an existing session (the answer to an authentication challenge); scn,
// address and mtu are those the session was opened with. Session 0 is refused.
tOBEX_ERRORS OBEX_ReOpenReq(tOBEX_HANDLE client, BYTE scn, const BYTE* bd_addr, WORD mtu,
                            tOBEX_HEADERS* headers, tOBEX_HANDLE session);
tOBEX_ERRORS OBEX_AuthReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_SetpathReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE backup, BYTE create,
                             tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final,
                         tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final,
                         tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_AbortReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_CloseReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* headers);

// Seconds a written packet may wait for its answer; 0 means 60, above 3600 is refused.
tOBEX_ERRORS OBEX_SetClientWriteTimeout(tOBEX_HANDLE client, tOBEX_HANDLE session, WORD seconds);
// The RFCOMM port handle of a session bound to a port, else 0.
// TRUE when the engine takes the header records handed to it with this client's calls (a
// well-behaved client, or a handle that names no client); FALSE when it works on copies.
BOOL OBEX_ClientTakesRecords(tOBEX_HANDLE client);
WORD OBEX_GetClientPortHandle(tOBEX_HANDLE client, tOBEX_HANDLE session);

tOBEX_ERRORS OBEX_RegisterClientSessionNotice(tOBEX_SESSION_NOTICE callback);
tOBEX_ERRORS OBEX_DeregisterClientSessionNotice(tOBEX_SESSION_NOTICE callback);

// BTU task: message class 0x1700 and timer type 28.
void obex_client_core(StackMsgHeader* msg);
void obex_client_timeout(TimerListEntry* entry);
