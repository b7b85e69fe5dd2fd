// The synchronisation engine's status (what each side reports to its application callbacks and
// returns from its start calls) and its translation to the results the connection manager
// passes on.
#pragma once

#include "win32/types.h"

using BtResult = DWORD;

enum SyncStatus : DWORD {
    SYNC_STATUS_OK = 0,
    SYNC_STATUS_CANCELLED = 1,        // the user cancelled at a conflict
    SYNC_STATUS_NO_BUFFER = 2,        // no GKI buffer
    SYNC_STATUS_LOCAL_READ = 3,       // a locally changed object could not be read
    SYNC_STATUS_ALREADY_RUNNING = 4,  // start result
    SYNC_STATUS_STORE_INFO = 5,       // the store-information file could not be opened
    SYNC_STATUS_UNAVAILABLE = 6,      // 0x53 to CONNECT or GET
    SYNC_STATUS_SESSION_ERROR = 7,    // closed with an error, close failed, GET failed
    SYNC_STATUS_CLOSED = 8,           // OBEX_ERR_CLOSED
    SYNC_STATUS_ABORTED = 9,          // OBEX_ERR_ABORTED
    SYNC_STATUS_REFUSED = 10,         // the peer refused the CONNECT or a PUT
    SYNC_STATUS_PEER_ERROR = 11,      // a GET answered 0x50
    SYNC_STATUS_PIM = 12,             // PIM store or change log not opened or counted
    SYNC_STATUS_TIMEOUT = 13,         // five watchdog expiries without an answer
    SYNC_STATUS_NO_DATA_TYPE = 14,    // start result
    SYNC_STATUS_AUTH_REQUIRED = 15,   // 0x41 to CONNECT
};

// The result for a status; an unknown status is logged and gives 49.
BtResult sync_TranslateError(DWORD status);
