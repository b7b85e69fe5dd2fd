// The responding side of the synchronisation engine: an OBEX server with the IrMC target that a
// peer connects to in order to synchronise with this host, or to which a peer only sends a sync
// command ("telecom/push.txt") asking this host to start a synchronisation itself. It serves one
// session at a time. Its names say "client" (SYNC_StartClient, SYNC_CLNT_EVENT_...).
//
// Start, stop, ResetDatatypes and HandleOwnerRequest run on their callers' threads; everything
// else, the application callbacks included, on the BTU task.
#pragma once

#include "sync/sync_engine.h"
#include "win32/types.h"

// Owner's-card requests and answers.
inline constexpr BYTE SYNC_0VCF_REQ_GET = 1;
inline constexpr BYTE SYNC_0VCF_REQ_PUT = 2;
inline constexpr BYTE SYNC_0VCF_RSP_OK = 0;
inline constexpr BYTE SYNC_0VCF_RSP_REJECT = 1;

// Application callbacks. The session-open callback returns FALSE to refuse the session.
using SyncSessionOpenCallback = BOOL (*)(const BYTE* peer, WORD portHandle);
using SyncSessionCloseCallback = void (*)(DWORD value);
using SyncCommandCallback = void (*)(BYTE dataTypes);
using SyncOwnerCardCallback = DWORD (*)(BYTE request, DWORD unused);

// Starts the side: 0; 4 when it is not in its INIT state; 5 when the work folder is too long
// for the work files beneath it (refused, never cut). Folders lose a trailing "\"; a null work
// folder is an empty text.
DWORD SYNC_StartClient(WORD watchdogTicks, BYTE scn, const WCHAR* workFolder,
                       const WCHAR* changeLogFolder, BYTE dataTypes,
                       SyncSessionOpenCallback sessionOpen, SyncSessionCloseCallback sessionClose,
                       SyncCommandCallback syncCommand, SyncOwnerCardCallback ownerCard);
// Ends the session, stops the side and unregisters its OBEX server; 0.
DWORD SYNC_StopClient();
// True while a peer's session is being served.
BOOL SYNC_IsClientBusy();
// Replaces the data types offered, only while the side waits for a peer.
void SYNC_ResetDatatypes(BYTE dataTypes);
// The application's late answer to an owner's-card request (any thread): a GET is answered
// with the given card file, or the built-in empty card when the answer is not OK or no file is
// given; any other request is refused with 0x45.
void SYNC_HandleOwnerRequest(BYTE request, BYTE answer, const WCHAR* path);

// The responding side's state number (tests and the manager's queries).
WORD sync_ClientState();
