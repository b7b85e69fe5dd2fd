// The initiating side of the synchronisation engine: this host connects over OBEX to a peer's
// IrMC sync service, pulls its change logs and objects and pushes this host's changes, store by
// store (phonebook, calendar, messages, notes). Its names say "server" (SYNC_StartServer,
// SYNC_SRVR_EVENT_...).
//
// Start, stop, ResolveConflict and ClearServerCallbacks run on their callers' threads;
// everything else, the application callbacks included, on the BTU task.
#pragma once

#include "sync/sync_engine.h"
#include "win32/types.h"

// Conflict decisions.
inline constexpr BYTE SYNC_DECISION_CANCEL = 1;
inline constexpr BYTE SYNC_DECISION_USE_LOCAL = 2;
inline constexpr BYTE SYNC_DECISION_USE_REMOTE = 3;

// Conflict types: 1 changed on both sides; 2 changed here, deleted on the peer; 3 deleted here,
// changed on the peer; 4 deleted here and deleted on the peer in another way.
using SyncOpenResultCallback = void (*)(DWORD status, WORD portHandle);
using SyncCloseCallback = void (*)(DWORD status);
using SyncStoreProgressCallback = void (*)(DWORD store, DWORD done, DWORD total, DWORD zero);
using SyncConflictCallback = void (*)(DWORD store, const char* objectName, DWORD type, DWORD zero);

// Starts a synchronisation with the peer's sync service on `scn`: 0; 4 while a synchronisation
// runs or closes; 14 without a data type; 5 when the work folder is too long for the work
// files beneath it (refused, never cut).
DWORD SYNC_StartServer(WORD watchdogTicks, BYTE scn, const WCHAR* workFolder,
                       const WCHAR* changeLogFolder, const BYTE* peer, BYTE dataTypes,
                       SyncOpenResultCallback openResult, SyncCloseCallback close,
                       SyncStoreProgressCallback progress, SyncConflictCallback conflict);
// Aborts a running synchronisation: 0; 2 when none runs.
DWORD SYNC_StopServer();
// Forgets the open-result, close and progress callbacks (their owner is going).
void SYNC_ClearServerCallbacks();
// The user's decision on the conflict reported last; CANCEL ends the synchronisation.
void SYNC_ResolveConflict(DWORD unused, BYTE decision, BOOL applyToAll);
// True while the side is out of its INIT state (a synchronisation runs or is closing).
BOOL SYNC_IsServerActive();

// The initiating side's state number (tests).
WORD sync_ServerState();
