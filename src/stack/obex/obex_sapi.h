// OBEX server API: servers registered on RFCOMM server channels receive indications through
// their callbacks and answer each with a confirm. The functions check their arguments on the
// caller's thread and post a message to the BTU task; sessions, ports and callbacks live in the
// BTU task. Up to 7 servers with up to 9 sessions each.
//
// Header records: a well-behaved server hands the record of every confirm to the engine, which
// frees it whatever the call returns, and owns the record it is given with each indication. For
// other servers the engine copies confirm records and frees indication records once the
// callback returns.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_capi.h"

inline constexpr int OBEX_MAX_SERVERS = 7;
inline constexpr int OBEX_MAX_SERVER_SESSIONS = 9;

// A server's Target; a null data pointer registers an empty Target.
struct tOBEX_TARGET {
    DWORD len;
    BYTE* data;
};

// Each callback returns 0 to accept; any other value tears the whole server down.
struct tOBEX_SERVER_CBACKS {
    int (*open)(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* headers);
    int (*setpath)(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE backup, BOOLEAN create,
                   tOBEX_HEADERS* headers);
    int (*put)(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers);
    int (*create)(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
    int (*del)(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
    int (*get)(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers);
    int (*abort)(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
    int (*close)(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
};

tOBEX_ERRORS OBEX_ServerRegister(BYTE well_behaved, const tOBEX_TARGET* target, BYTE scn,
                                 const tOBEX_SERVER_CBACKS* callbacks, tOBEX_HANDLE* server);
tOBEX_ERRORS OBEX_ServerUnregister(tOBEX_HANDLE server);

tOBEX_ERRORS OBEX_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                          DWORD rsp_code, WORD mtu, tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_SetpathCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                             DWORD rsp_code, tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_PutCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                         DWORD rsp_code, tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_CreateCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                            DWORD rsp_code, tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_DeleteCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                            DWORD rsp_code, tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_GetCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                         DWORD rsp_code, BYTE final, tOBEX_HEADERS* headers);
tOBEX_ERRORS OBEX_AbortCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                           DWORD rsp_code, tOBEX_HEADERS* headers);
// Also ends a session on the server's own initiative.
tOBEX_ERRORS OBEX_CloseCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                           DWORD rsp_code, tOBEX_HEADERS* headers);

// Seconds; 0 gives the defaults 60 (write) and 180 (idle). Limits 3600 and 43200.
tOBEX_ERRORS OBEX_SetServerTimeouts(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD write_timeout,
                                    WORD idle_timeout);
// TRUE when the engine takes the header records handed to it with this server's confirms (a
// well-behaved server, or a handle that names no server); FALSE when it works on copies.
BOOL OBEX_ServerTakesRecords(tOBEX_HANDLE server);
WORD OBEX_GetServerPortHandle(tOBEX_HANDLE server, tOBEX_HANDLE session);
BOOL OBEX_GetServerPeerAddr(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE* bd_addr);

tOBEX_ERRORS OBEX_RegisterServerSessionNotice(tOBEX_SESSION_NOTICE callback);
tOBEX_ERRORS OBEX_DeregisterServerSessionNotice(tOBEX_SESSION_NOTICE callback);

// BTU task: message class 0x1800 and timer type 29.
void obex_server_core(StackMsgHeader* msg);
void obex_server_timeout(TimerListEntry* entry);
