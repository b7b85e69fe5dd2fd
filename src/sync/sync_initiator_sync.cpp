// The initiating side's synchronisation, store by store: fast (changes since the last run on
// both sides) or slow (everything), the peer's changes applied to the PIM, conflicts put to the
// user, this host's changes pushed, and the sync table and anchors kept.
#include <cstring>

#include "stack/gki/gki.h"
#include "sync/sync_initiator_block.h"
#include "sync/sync_objects.h"
#include "sync/sync_pim.h"
#include "sync/sync_table.h"
#include "sync/sync_trace.h"
#include "sync/sync_work_files.h"

namespace {

SyncServerBlock& S() {
    return sync_Server();
}
const OsifFunctions* Pim() {
    return sync_Pim();
}
std::u16string StorePath(const char* suffix) {
    return sync_StorePath(S().workFolder, S().store, suffix);
}
std::u16string WorkPath(const char* name) {
    return sync_WorkPath(S().workFolder, name);
}

// A peer's "D" (deleted) and "H" (hard-deleted) both remove the object here.
bool IsDeletion(char kind) {
    return kind == 'D' || kind == 'H';
}

void SetText(char* out, size_t size, const char* text) {
    const size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

void TakeLocalAnchor(const OsifAnchor& anchor) {
    S().local.counter = anchor.changeCounter;
    SetText(S().local.timeStamp, sizeof S().local.timeStamp, anchor.timeStamp);
}

void CountOne() {
    ++S().done;
    sync_ReportProgress();
    sync_ResetServerWatchdog();
}

// ---------------------------------------------------------------------------------------------
// Anchor log

constexpr const char* kLocalCc = "LOCAL-CC";
constexpr const char* kDeviceCc = "DEVICE-CC";
constexpr const char* kLocalTs = "LOCAL-TS";
constexpr const char* kDeviceTs = "DEVICE-TS";
constexpr const char* kLocalDid = "LOCAL-DID";

void WriteAnchorLog() {
    SyncServerBlock& s = S();
    SyncStoreHandle h = sync_OpenWorkFile(StorePath("_anchor.log"), true);
    SYNC_TRACE(4, "SYNC:  Creating anchor log file for %s", sync_GetStoreName(s.store));
    sync_AddProp(h, kLocalCc, std::to_string(s.local.counter).c_str());
    sync_AddProp(h, kDeviceCc, std::to_string(s.device.counter).c_str());
    sync_AddProp(h, kLocalTs, s.local.timeStamp);
    sync_AddProp(h, kDeviceTs, s.device.timeStamp);
    sync_AddProp(h, kLocalDid, s.localDid);
    sync_CloseStoreIfOpen(h);
}

void ReadAnchorLog() {
    SyncServerBlock& s = S();
    s.local = {};
    s.device = {};
    memset(s.localDid, 0, sizeof s.localDid);
    SyncStoreHandle h = sync_OpenWorkFile(StorePath("_anchor.log"), false);
    SYNC_TRACE(4, "SYNC:  Reading anchor log file for %s", sync_GetStoreName(s.store));
    char value[32] = {};
    if (sync_FindProp(h, kLocalCc, value, 12) != 0) {
        s.local.counter = static_cast<DWORD>(strtoul(value, nullptr, 10));
    }
    if (sync_FindProp(h, kDeviceCc, value, 12) != 0) {
        s.device.counter = static_cast<DWORD>(strtoul(value, nullptr, 10));
    }
    sync_FindProp(h, kLocalTs, s.local.timeStamp, sizeof s.local.timeStamp);
    sync_FindProp(h, kDeviceTs, s.device.timeStamp, sizeof s.device.timeStamp);
    sync_FindProp(h, kLocalDid, s.localDid, sizeof s.localDid);
    sync_CloseStoreIfOpen(h);
}

// ---------------------------------------------------------------------------------------------
// Requests

WORD GetInto(const std::u16string& file, SyncRequestKind kind, const std::u16string& name,
             WORD next) {
    SyncServerBlock& s = S();
    sync_CloseStoreIfOpen(s.transfer);
    s.transferPath = file;
    s.transfer = sync_OpenWorkFile(file, true);
    if (s.transfer == 0) {
        return sync_EndWithStatus(SYNC_STATUS_STORE_INFO);
    }
    s.kind = kind;
    sync_GOEPGetReq(name);
    return next;
}

WORD SlowSyncStart() {
    SYNC_TRACE(4, "SYNC:  Requesting entire Object Store from Client (%s)",
               sync_Narrow(sync_WholeStoreName(S().store)).c_str());
    return GetInto(WorkPath("temp.txt"), SYNC_KIND_OBJECTS, sync_WholeStoreName(S().store),
                   SYNC_STATE_SLOW_SYNC);
}

// ---------------------------------------------------------------------------------------------
// The local change log

DWORD BuildLocalChangeLog() {
    SyncServerBlock& s = S();
    sync_CloseStoreIfOpen(s.localLog);
    s.localLog = sync_OpenWorkFile(WorkPath("change.log"), true);
    DWORD lines = 0;
    bool full = s.local.counter == 0;
    char line[kSyncLuidSize + 64];
    if (!full) {
        OsifAnchor anchor{};
        anchor.changeCounter = s.local.counter;
        SetText(anchor.timeStamp, sizeof anchor.timeStamp, s.local.timeStamp);
        OsifChangeLogEntry entry{};
        OsifStatus status = Pim()->CL_GetFirstEntry(s.pimHandle, &anchor, &entry);
        full = status == kOsifLogTooShort;
        while (status == kOsifOk) {
            entry.id[sizeof entry.id - 1] = 0;
            entry.timeStamp[sizeof entry.timeStamp - 1] = 0;
            sync_FormatChangeLine(line, sizeof line, entry.kind, entry.changeCounter,
                                  entry.timeStamp, entry.id);
            sync_WriteText(s.localLog, line);
            ++lines;
            status = Pim()->CL_GetNextEntry(s.pimHandle, &entry);
        }
    }
    if (full) {
        char id[kOsifIdSize] = {};
        for (OsifStatus status = Pim()->GetFirstId(s.pimHandle, id); status == kOsifOk;
             status = Pim()->GetNextId(s.pimHandle, id)) {
            id[sizeof id - 1] = 0;
            snprintf(line, sizeof line, "M:%u::%s\r\n", ++lines, id);
            sync_WriteText(s.localLog, line);
        }
    }
    sync_SeekStore(s.localLog, 0, 0);
    return lines;
}

// Decides between a fast and a slow run from the peer's change log; builds the local change log.
bool ProcessChangeLog(DWORD* localLines) {
    SyncServerBlock& s = S();
    char serial[kSyncKeySize] = {};
    char databaseId[kSyncKeySize] = {};
    sync_FindProp(s.transfer, "SN", serial, sizeof serial);
    sync_FindProp(s.transfer, "DID", databaseId, sizeof databaseId);
    bool slow = false;
    SyncStoreHandle table = sync_OpenWorkFile(StorePath("_DBTable.txt"), false);
    char stored[kSyncKeySize] = {};
    if (serial[0] == 0 || sync_FindProp(table, serial, stored, sizeof stored) == 0 ||
        strcmp(stored, databaseId) != 0) {
        SYNC_TRACE(4, "SYNC:  SN and DID do not match");
        sync_CloseStoreIfOpen(table);
        table = sync_OpenWorkFile(StorePath("_DBTable.txt"), true);
        sync_AddProp(table, serial, databaseId);
        slow = true;
    }
    sync_CloseStoreIfOpen(table);
    char star[4];
    if (!slow && sync_FindProp(s.transfer, "*", star, sizeof star) != 0) {
        SYNC_TRACE(4, "SYNC:  '*' property detected - complete sync required");
        slow = true;
    }
    char pimId[kOsifDatabaseIdSize] = {};
    if (Pim()->CL_GetDatabaseId(s.pimHandle, pimId) == kOsifOk &&
        strncmp(pimId, s.localDid, sizeof pimId) != 0) {
        SetText(s.localDid, sizeof s.localDid, pimId);
        slow = true;
    }
    if (slow) {
        s.local = {};
    }
    *localLines = BuildLocalChangeLog();
    OsifAnchor anchor{};
    if (Pim()->CL_GetCurrentAnchor(s.pimHandle, &anchor) == kOsifOk) {
        TakeLocalAnchor(anchor);
    } else {
        SYNC_TRACE(1, "SYNC:  OSIF_CL_GetCurrentAnchor failed");
    }
    return !slow;
}

// ---------------------------------------------------------------------------------------------
// Applying the peer's objects

struct ApplyContext {
    const char* fallbackLuid;  // the LUID asked for, when the object names none
};

void ApplyObject(int type, OsifObject* object, uint32_t parseStatus, const char* objectLuid,
                 void* context) {
    SyncServerBlock& s = S();
    const auto& c = *static_cast<ApplyContext*>(context);
    const char* luid = objectLuid[0] != 0 ? objectLuid : c.fallbackLuid;
    if (parseStatus == kOsifParseUnparsable) {
        SYNC_TRACE(1, "       ERROR - Object couldn't be parsed");
    } else if (type == kPimTypeContacts && strspn(luid, "0") == strlen(luid)) {
        // The peer owner's card: never written here.
    } else {
        bool isNew = true;
        OsifAnchor anchor{};
        if (luid[0] != 0) {
            const SyncTableLine line = sync_TableFind(s.table, luid, true);
            if (line.position >= 0) {
                const OsifStatus status =
                    Pim()->ModifyObject(s.pimHandle, line.other, object, &anchor);
                if (status == kOsifOk) {
                    TakeLocalAnchor(anchor);
                    isNew = false;
                } else {
                    sync_TableErase(s.table, line.position);
                    isNew = status == kOsifUnknownId;
                }
            }
        }
        if (isNew) {
            char uid[kOsifIdSize] = {};
            OsifStatus status;
            if (Pim()->FindObject(s.pimHandle, object, uid) != 0) {
                sync_TableEraseMatching(s.table, uid, false);
                status = Pim()->ModifyObject(s.pimHandle, uid, object, &anchor);
            } else {
                status = Pim()->AddObject(s.pimHandle, object, uid, &anchor);
            }
            if (status == kOsifOk) {
                if (luid[0] != 0) {
                    sync_AddProp(s.table, uid, luid);
                }
                TakeLocalAnchor(anchor);
            } else {
                SYNC_TRACE(1, "       ERROR updating Object Store (status='%s')",
                           sync_PimText(status));
            }
        }
    }
    Pim()->FreeObject(type, object);
    CountOne();
}

OsifStatus ApplyReceived(const char* fallbackLuid) {
    ApplyContext context{fallbackLuid};
    return sync_ReadObjectsWithLuids(WorkPath("temp.txt"), WorkPath("object.tmp"), ApplyObject,
                                     &context);
}

// ---------------------------------------------------------------------------------------------
// Sending this host's changes

WORD DeviceSyncContinue() {
    SyncServerBlock& s = S();
    SyncLogLine line;
    while (sync_NextLogEntry(s.localLog, &line)) {
        const SyncChangeEntry& e = line.entry;
        if (e.luid[0] == 0) {
            continue;
        }
        ++s.done;
        const SyncTableLine mapped = sync_TableFind(s.table, e.luid, false);
        SetText(s.localUid, sizeof s.localUid, e.luid);
        SetText(s.deviceLuid, sizeof s.deviceLuid, mapped.position >= 0 ? mapped.other : "");
        s.changeKind = e.kind;
        if (e.kind != 'M') {
            if (mapped.position < 0) {
                SYNC_TRACE(4, "       Entry not in Sync Table. Must have been deleted by client");
                continue;
            }
            sync_CloseStoreIfOpen(s.transfer);
        } else {
            OsifObject object{};
            OsifStatus status = Pim()->GetObjectById(s.pimHandle, e.luid, &object);
            if (status == kOsifOk) {
                status = Pim()->WriteObject(sync_PimType(s.store), &object,
                                            WorkPath("temp.txt").c_str(), 1);
                Pim()->FreeObject(sync_PimType(s.store), &object);
            }
            if (status == kOsifUnknownId) {
                SYNC_TRACE(4, "       Item appears to be already deleted");
                continue;
            }
            if (status != kOsifOk) {
                return sync_EndWithStatus(SYNC_STATUS_LOCAL_READ);
            }
            sync_CloseStoreIfOpen(s.transfer);
            s.transfer = sync_OpenWorkFile(WorkPath("temp.txt"), false);
        }
        sync_ReportProgress();
        const std::u16string name = sync_ObjectName(s.store, s.deviceLuid);
        sync_GOEPPutReq(&name);
        return SYNC_STATE_DEVICE_SYNC;
    }
    sync_ReportProgress();
    return sync_SynchronizeStore();
}

WORD DeviceSyncStart() {
    sync_SeekStore(S().localLog, 0, 0);
    return DeviceSyncContinue();
}

// ---------------------------------------------------------------------------------------------
// Fast synchronisation

WORD FastSyncContinue() {
    SyncServerBlock& s = S();
    SyncLogLine line;
    while (sync_NextLogEntry(s.deviceLog, &line)) {
        const SyncChangeEntry& e = line.entry;
        if (e.luid[0] == 0) {
            continue;
        }
        if (e.kind == 'M') {
            SYNC_TRACE(4, "       Action is Modify. Requesting object for LUID %s", e.luid);
            SetText(s.deviceLuid, sizeof s.deviceLuid, e.luid);
            return GetInto(WorkPath("temp.txt"), SYNC_KIND_OBJECTS,
                           sync_ObjectName(s.store, e.luid), SYNC_STATE_FAST_SYNC);
        }
        if (IsDeletion(e.kind)) {
            const SyncTableLine mapped = sync_TableFind(s.table, e.luid, true);
            if (mapped.position >= 0) {
                OsifAnchor anchor{};
                if (Pim()->DeleteObject(s.pimHandle, mapped.other, &anchor) == kOsifOk) {
                    TakeLocalAnchor(anchor);
                    SYNC_TRACE(4, "SYNC:  Local object deleted (cc=%u, ts=%s)",
                               anchor.changeCounter, s.local.timeStamp);
                }
                sync_TableErase(s.table, mapped.position);
            }
            CountOne();
        }
    }
    return DeviceSyncStart();
}

WORD BeginFastApply() {
    SyncServerBlock& s = S();
    s.total = sync_GetLogChangeCount(s.deviceLog) + sync_GetLogChangeCount(s.localLog);
    sync_SeekStore(s.deviceLog, 0, 0);
    sync_SeekStore(s.localLog, 0, 0);
    s.kind = SYNC_KIND_OBJECTS;
    return FastSyncContinue();
}

void ApplyDecision(BYTE decision) {
    SyncServerBlock& s = S();
    if (decision == SYNC_DECISION_USE_REMOTE) {
        sync_EraseLogEntry(s.localLog, s.conflictLocalPosition);
        if (IsDeletion(s.conflictLocalKind)) {
            sync_TableEraseMatching(s.table, s.conflictUid, false);
        }
    } else {
        sync_EraseLogEntry(s.deviceLog, s.conflictDevicePosition);
        if (IsDeletion(s.conflictDeviceKind)) {
            sync_TableEraseMatching(s.table, s.conflictUid, false);
        }
    }
}

WORD ReportConflict() {
    SyncServerBlock& s = S();
    std::string name;
    DWORD type = 0;
    if (s.conflictLocalKind == 'M') {
        OsifObject object{};
        if (Pim()->GetObjectById(s.pimHandle, s.conflictUid, &object) != kOsifOk) {
            return sync_EndWithStatus(SYNC_STATUS_NO_BUFFER);
        }
        WCHAR wide[260] = {};
        Pim()->GetObjectName(sync_PimType(s.store), &object, wide, 260);
        Pim()->FreeObject(sync_PimType(s.store), &object);
        name = sync_Narrow(wide);
        type = s.conflictDeviceKind == 'M' ? 1 : 2;
    } else {
        type = s.conflictDeviceKind == 'M' ? 3 : 4;
    }
    SYNC_TRACE(4, "SYNC:  Sending conflict notice to the app layer");
    if (s.conflict != nullptr) {
        s.conflict(s.store, name.c_str(), type, 0);
    }
    return SYNC_STATE_CONFLICT;
}

// Goes through this host's changes from where it stopped, looking for objects the peer changed
// as well.
WORD AnalyzeChangesContinue() {
    SyncServerBlock& s = S();
    for (;;) {
        sync_SeekStore(s.localLog, s.resumeLocalPosition, 0);
        SyncLogLine local;
        if (!sync_NextLogEntry(s.localLog, &local)) {
            break;
        }
        s.resumeLocalPosition = sync_SeekStore(s.localLog, 0, 1);
        if (local.entry.luid[0] == 0) {
            continue;
        }
        const SyncTableLine mapped = sync_TableFind(s.table, local.entry.luid, false);
        if (mapped.position < 0) {
            continue;
        }
        sync_SeekStore(s.deviceLog, 0, 0);
        SyncLogLine device;
        while (sync_NextLogEntry(s.deviceLog, &device)) {
            if (strcmp(device.entry.luid, mapped.other) != 0) {
                continue;
            }
            if (IsDeletion(local.entry.kind) && IsDeletion(device.entry.kind)) {
                // Gone on both sides: nothing to ask.
                sync_EraseLogEntry(s.localLog, local.position);
                sync_EraseLogEntry(s.deviceLog, device.position);
                sync_TableErase(s.table, mapped.position);
                break;
            }
            s.conflictLocalKind = local.entry.kind;
            s.conflictDeviceKind = device.entry.kind;
            s.conflictLocalPosition = local.position;
            s.conflictDevicePosition = device.position;
            SetText(s.conflictUid, sizeof s.conflictUid, local.entry.luid);
            SetText(s.conflictLuid, sizeof s.conflictLuid, mapped.other);
            const BYTE decision = s.conflict == nullptr ? SYNC_DECISION_USE_LOCAL : s.allDecision;
            if (decision == 0) {
                return ReportConflict();
            }
            ApplyDecision(decision);
            break;
        }
    }
    return BeginFastApply();
}

WORD AnalyzeChanges() {
    SyncServerBlock& s = S();
    sync_SeekStore(s.deviceLog, 0, 0);
    bool any = false;
    SyncLogLine line;
    while (sync_NextLogEntry(s.deviceLog, &line)) {
        if (line.entry.luid[0] == 0) {
            continue;
        }
        any = true;
        if (line.entry.counter > s.device.counter) {
            s.device.counter = line.entry.counter;
            SetText(s.device.timeStamp, sizeof s.device.timeStamp, line.entry.timeStamp);
        }
    }
    s.resumeLocalPosition = 0;
    return any ? AnalyzeChangesContinue() : BeginFastApply();
}

DWORD TotalRecords(SyncStoreHandle log) {
    char value[16] = {};
    if (sync_FindProp(log, "Total-Records", value, sizeof value) == 0) {
        SYNC_TRACE(1, "Sync:  sync_GetSlowSyncChangeCount Error - Could not find 'Total-Records'");
        return 0;
    }
    return static_cast<DWORD>(strtoul(value, nullptr, 10));
}

}  // namespace

void sync_CloseServerFiles() {
    SyncServerBlock& s = S();
    sync_CloseStoreIfOpen(s.deviceLog);
    sync_CloseStoreIfOpen(s.localLog);
    sync_CloseStoreIfOpen(s.table);
    sync_CloseStoreIfOpen(s.transfer);
    if (s.pimOpen) {
        Pim()->CL_Close(s.pimHandle);
        Pim()->Close(s.pimHandle);
        s.pimOpen = false;
    }
}

WORD sync_SynchronizeStore() {
    SyncServerBlock& s = S();
    if (s.index >= 0 && s.pimOpen) {
        WriteAnchorLog();
        sync_CloseServerFiles();
        sync_PurgeSyncTable(StorePath("_sync.tbl"), WorkPath("temp.tbl"));
    }
    sync_CloseServerFiles();
    ++s.index;
    if (s.index >= s.queueCount) {
        sync_PostEvent(SYNC_SRVR_EVENT_SYNC_COMPLETE, 0);
        return SYNC_STATE_COMPLETE;
    }
    s.store = s.queue[s.index];
    s.done = 0;
    s.total = 0;
    SYNC_TRACE(4, "SYNC:  Synchronizing Store (%s)", sync_GetStoreName(s.store));
    sync_ReportProgress();
    const OsifFunctions* pim = Pim();
    OsifStatus status = pim == nullptr ? 1 : pim->Open(sync_PimType(s.store), &s.pimHandle);
    if (status == kOsifOk) {
        status = pim->CL_Open(s.pimHandle, sync_Narrow(s.changeLogFolder).c_str());
        if (status != kOsifOk) {
            pim->Close(s.pimHandle);
        }
    }
    if (status != kOsifOk) {
        SYNC_TRACE(1, "SYNC:  Error opening %s object store - %s", sync_GetStoreName(s.store),
                   sync_PimText(status));
        return sync_EndWithStatus(SYNC_STATUS_PIM);
    }
    s.pimOpen = true;
    uint32_t count = 0;
    if (pim->GetObjectCount(s.pimHandle, &count) != kOsifOk) {
        return sync_EndWithStatus(SYNC_STATUS_PIM);
    }
    bool changed = false;
    SyncStoreHandle info = sync_WriteStoreInfo(s.store, count, nullptr, &changed, s.workFolder);
    if (info == 0) {
        return sync_EndWithStatus(SYNC_STATUS_STORE_INFO);
    }
    char sat[4] = {};
    sync_FindProp(info, kSyncKeyAnchorType, sat, sizeof sat);
    memcpy(s.sat, sat, sizeof s.sat);
    sync_CloseStoreIfOpen(info);
    ReadAnchorLog();
    const bool byTime = memchr(s.sat, 'T', sizeof s.sat) != nullptr;
    const std::string anchor = byTime ? s.device.timeStamp : std::to_string(s.device.counter);
    SYNC_TRACE(4, "SYNC:  Requesting Change Log from Client");
    return GetInto(StorePath("_change.log"), SYNC_KIND_CHANGE_LOG,
                   sync_ChangeLogName(s.store, anchor.c_str()), SYNC_STATE_PROCESS);
}

WORD sync_ProcessResponse(SyncEventValue value) {
    SyncServerBlock& s = S();
    if (value == RSP_NOT_FOUND) {
        SYNC_TRACE(1, "SYNC:  ERROR - Requested object (type=%u) was not found.", s.kind);
        sync_EndWithStatus(SYNC_STATUS_SESSION_ERROR);
        return SYNC_STATE_STAY;
    }
    switch (s.kind) {
        case SYNC_KIND_CHANGE_LOG: {
            DWORD localLines = 0;
            if (ProcessChangeLog(&localLines)) {
                SYNC_TRACE(4, "SYNC:  Based on client Change Log we will FAST SYNC");
                s.table = sync_OpenWorkFile(StorePath("_sync.tbl"), false);
                s.deviceLog = s.transfer;
                s.transfer = 0;
                return AnalyzeChanges();
            }
            SYNC_TRACE(4, "SYNC:  Based on client Change Log we will SLOW SYNC");
            const DWORD records = TotalRecords(s.transfer);
            sync_CloseStoreIfOpen(s.transfer);
            s.table = sync_OpenWorkFile(StorePath("_sync.tbl"), true);
            s.total = localLines + records;
            return GetInto(WorkPath("device.txt"), SYNC_KIND_DEVICE_INFO, kSyncDeviceInfoName,
                           SYNC_STATE_STAY);
        }
        case SYNC_KIND_DEVICE_INFO:
            return GetInto(StorePath("_info.log"), SYNC_KIND_STORE_INFO,
                           sync_StoreInfoName(s.store), SYNC_STATE_STAY);
        case SYNC_KIND_STORE_INFO: {
            char sat[4] = {};
            sync_FindProp(s.transfer, kSyncKeyAnchorType, sat, sizeof sat);
            memcpy(s.sat, sat, sizeof s.sat);
            sync_CloseStoreIfOpen(s.transfer);
            if (strcmp(sat, "CC") != 0 && strcmp(sat, "CT") != 0) {
                return SlowSyncStart();
            }
            return GetInto(StorePath("_cc.log"), SYNC_KIND_CHANGE_COUNTER,
                           sync_ChangeCounterName(s.store), SYNC_STATE_STAY);
        }
        case SYNC_KIND_CHANGE_COUNTER: {
            char digits[11] = {};
            sync_SeekStore(s.transfer, 0, 0);
            sync_ReadStore(s.transfer, digits, 10);
            s.device.counter = static_cast<DWORD>(strtoul(digits, nullptr, 10));
            sync_CloseStoreIfOpen(s.transfer);
            return SlowSyncStart();
        }
        default:
            sync_CloseStoreIfOpen(s.transfer);
            return SYNC_STATE_STAY;
    }
}

WORD sync_ConflictDecision(SyncEventValue value) {
    SyncServerBlock& s = S();
    const BYTE decision = static_cast<BYTE>(value & 0xFF);
    const bool all = (value & kSyncDecisionForAll) != 0;
    sync_ResetServerWatchdog();
    if (sync_TableFind(s.table, s.conflictUid, false).position < 0) {
        SYNC_TRACE(1,
                   "Sync:  SYNC table lookup error in sync_ProcessConflictDecision trying "
                   "to find '%s'",
                   s.conflictUid);
        sync_EndWithStatus(SYNC_STATUS_NO_BUFFER);
        return SYNC_STATE_STAY;
    }
    ApplyDecision(decision);
    if (all) {
        s.allDecision = decision;
    }
    return AnalyzeChangesContinue();
}

WORD sync_FastResponse(SyncEventValue value) {
    SyncServerBlock& s = S();
    sync_CloseStoreIfOpen(s.transfer);
    if (value == RSP_NOT_FOUND) {
        SYNC_TRACE(1, "SYNC:  ERROR - Object not found: %s", s.deviceLuid);
        sync_TableEraseMatching(s.table, s.deviceLuid, true);
        CountOne();
    } else {
        const std::string luid = s.deviceLuid;
        ApplyReceived(luid.c_str());
    }
    return FastSyncContinue();
}

WORD sync_SlowResponse(SyncEventValue value) {
    SyncServerBlock& s = S();
    sync_CloseStoreIfOpen(s.transfer);
    if (value == RSP_NOT_FOUND) {
        SYNC_TRACE(1, "SYNC:  ERROR - Object Store was not found on remote device.");
        sync_EndWithStatus(SYNC_STATUS_SESSION_ERROR);
        return SYNC_STATE_STAY;
    }
    if (ApplyReceived("") == kOsifNoneRead) {
        SYNC_TRACE(2, "SYNC:  Warning - no object in the store received");
    }
    return DeviceSyncStart();
}

WORD sync_DeviceResponse(SyncEventValue) {
    SyncServerBlock& s = S();
    sync_CloseStoreIfOpen(s.transfer);
    if (s.changeKind == 'M') {
        if (s.deviceLuid[0] != 0) {
            const SyncTableLine line = sync_TableFind(s.table, s.localUid, false);
            if (line.position < 0 || strcmp(line.other, s.deviceLuid) != 0) {
                sync_TableErase(s.table, line.position);
                sync_TableEraseMatching(s.table, s.deviceLuid, true);
                sync_AddProp(s.table, s.localUid, s.deviceLuid);
            }
        }
    } else {
        sync_TableEraseMatching(s.table, s.localUid, false);
    }
    sync_ReportProgress();
    sync_ResetServerWatchdog();
    return DeviceSyncContinue();
}
