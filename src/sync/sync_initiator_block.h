// The initiating side's state block and the functions its files share (BTU task only).
#pragma once

#include <string>

#include "obexapps/pim_osif.h"
#include "stack/obex/obex_capi.h"
#include "sync/sync_change_log.h"
#include "sync/sync_initiator.h"
#include "sync/sync_names.h"
#include "sync/sync_status.h"
#include "sync/sync_store.h"

// What the outstanding GET fetches.
enum SyncRequestKind : DWORD {
    SYNC_KIND_NONE = 0,
    SYNC_KIND_CHANGE_LOG = 1,
    SYNC_KIND_CHANGE_COUNTER = 2,
    SYNC_KIND_OBJECTS = 3,
    SYNC_KIND_STORE_INFO = 4,
    SYNC_KIND_DEVICE_INFO = 5,
};

struct SyncAnchor {
    DWORD counter;
    char timeStamp[kSyncTimeStampSize];
};

struct SyncServerBlock {
    WORD state;
    DWORD store;  // the store being synchronised
    WORD pimHandle;
    bool pimOpen;
    SyncRequestKind kind;
    BYTE peer[6];
    SyncWatchdog watchdog;
    BYTE queueCount;
    BYTE queue[4];
    signed char index;  // -1 before the first store
    BYTE scn;
    std::u16string workFolder;
    std::u16string changeLogFolder;
    SyncOpenResultCallback openResult;
    SyncCloseCallback close;
    SyncStoreProgressCallback progress;
    SyncConflictCallback conflict;
    DWORD status;
    DWORD done;
    DWORD total;
    char sat[3];
    SyncAnchor local;
    SyncAnchor device;
    char localDid[kOsifDatabaseIdSize];
    SyncStoreHandle deviceLog;
    SyncStoreHandle localLog;
    SyncStoreHandle table;
    SyncStoreHandle transfer;
    std::u16string transferPath;
    char deviceLuid[kSyncLuidSize];  // of the object requested or returned by a PUT
    char localUid[kSyncLuidSize];    // of the change being sent
    char changeKind;
    tOBEX_HANDLE client;
    tOBEX_HANDLE session;
    bool connected;  // the peer accepted the CONNECT
    // The conflict in hand.
    char conflictLocalKind;
    char conflictDeviceKind;
    char conflictUid[kSyncLuidSize];
    char conflictLuid[kSyncLuidSize];
    int32_t conflictLocalPosition;
    int32_t conflictDevicePosition;
    int32_t resumeLocalPosition;  // where the analysis of local changes goes on
    BYTE allDecision;             // a decision for every later conflict, 0 when none
};

SyncServerBlock& sync_Server();

// Requests of the session (sync_initiator_session.cpp).
void sync_GOEPGetReq(const std::u16string& name);
void sync_GOEPPutReq(const std::u16string* name);
void sync_ResetServerWatchdog();
void sync_ReportProgress();
// A failure that ends the session: the status, DISCONNECTED posted.
WORD sync_EndWithStatus(DWORD status);

// Handlers of the synchronisation (sync_initiator_sync.cpp).
WORD sync_SynchronizeStore();
WORD sync_ProcessResponse(SyncEventValue value);
WORD sync_ConflictDecision(SyncEventValue value);
// A RESOLVE_CONFLICT event's value: the decision in the low byte, and this bit when it holds
// for every later conflict too. The value carries no buffer, so an event that finds no
// conflict waiting is dropped without a leak.
inline constexpr SyncEventValue kSyncDecisionForAll = 0x100;
inline SyncEventValue sync_DecisionValue(BYTE decision, bool forAll) {
    return decision | (forAll ? kSyncDecisionForAll : 0);
}
WORD sync_FastResponse(SyncEventValue value);
WORD sync_SlowResponse(SyncEventValue value);
WORD sync_DeviceResponse(SyncEventValue value);
// Closes the work files and the PIM store of the store in hand.
void sync_CloseServerFiles();
