// The responding side's work on the PIM stores: opening a store, the change log, counter,
// objects and whole stores it sends, and the objects and deletions it receives.
#include <cstdlib>
#include <cstring>

#include "sync/sync_objects.h"
#include "sync/sync_pim.h"
#include "sync/sync_responder_block.h"
#include "sync/sync_trace.h"
#include "sync/sync_work_files.h"

namespace {

bool IsDatatypeImplemented(DWORD store) {
    const BYTE type = sync_StoreDataType(store);
    return type != 0 && (sync_Client().dataTypes & type) != 0;
}

void TakeAnchor(const OsifAnchor& anchor) {
    SyncClientBlock& c = sync_Client();
    c.anchorCounter = anchor.changeCounter;
    memcpy(c.anchorTimeStamp, anchor.timeStamp, sizeof c.anchorTimeStamp);
    c.anchorTimeStamp[sizeof c.anchorTimeStamp - 1] = 0;
}

// Sends the temporary file from its start; 0x50 when it cannot be opened.
void SendTempFile() {
    SyncClientBlock& c = sync_Client();
    const SyncStoreHandle h = sync_OpenWorkFile(sync_TempPath(), false);
    sync_GOEP_GetCnf(h != 0 ? RSP_OK : RSP_INTERNAL_SERVER_ERROR, h, true);
    (void)c;
}

void CopyProp(SyncStoreHandle from, SyncStoreHandle to, const char* key) {
    char value[kSyncKeySize] = {};
    sync_FindProp(from, key, value, sizeof value);
    sync_AddProp(to, key, value);
}

// The outcome of applying the objects of one received file.
struct Received {
    BYTE answer = RSP_OK;
    bool any = false;
    char luid[kSyncLuidSize] = {};
    OsifAnchor anchor{};
};

void UpdateObjectsCB(int type, OsifObject* object, uint32_t parseStatus, void* context) {
    auto& r = *static_cast<Received*>(context);
    SyncClientBlock& c = sync_Client();
    const OsifFunctions* pim = sync_Pim();
    if (parseStatus != kOsifParseOk && parseStatus != kOsifParsePartial) {
        SYNC_TRACE(1, "SYNC:  sync_UpdateObjectsCB Object parse error");
        r.answer = RSP_INTERNAL_SERVER_ERROR;
    } else {
        char id[kOsifIdSize] = {};
        OsifAnchor anchor{};
        bool modify = c.luid[0] != 0;
        if (modify) {
            memcpy(id, c.luid, sizeof id < sizeof c.luid ? sizeof id : sizeof c.luid);
            id[sizeof id - 1] = 0;
        } else {
            modify = pim->FindObject(c.pimHandle, object, id) != 0;
        }
        const OsifStatus status = modify ? pim->ModifyObject(c.pimHandle, id, object, &anchor)
                                         : pim->AddObject(c.pimHandle, object, id, &anchor);
        if (status != kOsifOk || !sync_IsValidLuid(id)) {
            SYNC_TRACE(1, "SYNC:  sync_UpdateObjectsCB error %s object '%s' (%s)",
                       modify ? "MODIFYING" : "ADDING", id, sync_PimText(status));
            r.answer = RSP_INTERNAL_SERVER_ERROR;
        } else {
            SYNC_TRACE(4, "SYNC:  sync_UpdateObjectsCB %s object '%s'",
                       modify ? "MODIFIED" : "ADDED", id);
            TakeAnchor(anchor);
            r.any = true;
            memcpy(r.luid, id, strnlen(id, sizeof r.luid - 1));
            r.luid[strnlen(id, sizeof r.luid - 1)] = 0;
            r.anchor = anchor;
        }
    }
    pim->FreeObject(type, object);
}

}  // namespace

BYTE sync_OpenOSIF(DWORD store) {
    SyncClientBlock& c = sync_Client();
    if (store == kSyncNoStore || store == c.openStore) {
        return RSP_OK;
    }
    if (!IsDatatypeImplemented(store)) {
        SYNC_TRACE(1, "       Error - Datatype (%s) is not implemented", sync_GetStoreName(store));
        return RSP_NOT_IMPLEMENTED;
    }
    sync_CloseOSIF();
    sync_CloseStoreIfOpen(c.storeInfo);
    const OsifFunctions* pim = sync_Pim();
    if (pim == nullptr) {
        SYNC_TRACE(1, "SYNC:  The PIM library could not be loaded");
        return RSP_INTERNAL_SERVER_ERROR;
    }
    WORD handle = 0;
    OsifStatus status = pim->Open(sync_PimType(store), &handle);
    if (status == kOsifOk) {
        status = pim->CL_Open(handle, sync_Narrow(c.changeLogFolder).c_str());
        if (status != kOsifOk) {
            pim->Close(handle);
        }
    }
    if (status != kOsifOk) {
        SYNC_TRACE(1, "SYNC:  Error opening %s object store - %s", sync_GetStoreName(store),
                   sync_PimText(status));
        return RSP_INTERNAL_SERVER_ERROR;
    }
    c.openStore = store;
    c.pimHandle = handle;
    memcpy(c.sat, "CC", 2);  // this host's stores keep change counters
    OsifAnchor anchor{};
    status = pim->CL_GetCurrentAnchor(handle, &anchor);
    TakeAnchor(status == kOsifOk ? anchor : OsifAnchor{});
    if (status != kOsifOk) {
        SYNC_TRACE(1, "SYNC:  OSIF_CL_GetCurrentAnchor error - %s", sync_PimText(status));
        return RSP_INTERNAL_SERVER_ERROR;
    }
    return RSP_OK;
}

void sync_CloseOSIF() {
    SyncClientBlock& c = sync_Client();
    if (c.openStore != kSyncNoStore) {
        if (const OsifFunctions* pim = sync_Pim()) {
            pim->CL_Close(c.pimHandle);
            pim->Close(c.pimHandle);
        }
    }
    c.openStore = kSyncNoStore;
    c.pimHandle = 0;
}

bool sync_CheckMaxExpectedCC(const tOBEX_HEADERS* headers) {
    if (headers == nullptr || (headers->flags & OBEX_HDR_APP_PARAMS) == 0) {
        return false;
    }
    for (DWORD i = 0; i < headers->app_param_count && i < OBEX_MAX_TRIPLETS; ++i) {
        const tOBEX_TRIPLET& t = headers->app_params[i];
        if (t.tag != 0x11 || t.len == 0 || t.data == nullptr) {
            continue;
        }
        char text[16] = {};
        memcpy(text, t.data, t.len < sizeof text - 1 ? t.len : sizeof text - 1);
        const unsigned long expected = strtoul(text, nullptr, 10);
        const DWORD current = sync_Client().anchorCounter;
        SYNC_TRACE(4, "SYNC:  Maximum Expected Change Counter=%lu (Current CC=%u)", expected,
                   current);
        return expected < current;
    }
    return false;
}

BYTE sync_DeleteRequest(tOBEX_HEADERS* headers, tOBEX_HEADERS** answer) {
    *answer = nullptr;
    SyncClientBlock& c = sync_Client();
    SyncParsedName parsed;
    const WCHAR* name =
        headers != nullptr && (headers->flags & OBEX_HDR_NAME) != 0 ? headers->name : nullptr;
    BYTE result = RSP_OK;
    if (c.commandOnly || !sync_ParseName(name, &parsed) || parsed.type != SYNC_REQ_OBJECT ||
        parsed.luid[0] == 0) {
        result = RSP_BAD_REQUEST;
    } else if (parsed.store == 0 && strcmp(parsed.luid, "0") == 0) {
        result = RSP_METHOD_NOT_ALLOWED;
    } else {
        result = sync_OpenOSIF(parsed.store);
        if (result == RSP_OK && sync_CheckMaxExpectedCC(headers)) {
            result = RSP_CONFLICT;
        }
    }
    OBEX_FreeHeaders(headers);
    if (result != RSP_OK) {
        return result;
    }
    OsifAnchor anchor{};
    const OsifStatus status = sync_Pim()->DeleteObject(c.pimHandle, parsed.luid, &anchor);
    if (status == kOsifUnknownId) {
        SYNC_TRACE(1, "SYNC:  OSIF_DeleteObject error - object not found");
        return RSP_NOT_FOUND;
    }
    if (status != kOsifOk) {
        SYNC_TRACE(1, "SYNC:  OSIF_DeleteObject error - %s", sync_PimText(status));
        return RSP_INTERNAL_SERVER_ERROR;
    }
    TakeAnchor(anchor);
    *answer = sync_BuildAnchorParams(parsed.luid, c.anchorCounter, c.anchorTimeStamp);
    return *answer != nullptr ? RSP_OK : RSP_INTERNAL_SERVER_ERROR;
}

void sync_SendChangeLog(DWORD store, const char* anchorText) {
    SyncClientBlock& c = sync_Client();
    const OsifFunctions* pim = sync_Pim();
    if (c.deviceInfo == 0) {
        c.deviceInfo = sync_WriteDeviceInfo(c.workFolder);
    }
    uint32_t count = 0;
    char databaseId[kOsifDatabaseIdSize] = {};
    OsifStatus status = kOsifOk;
    if (c.deviceInfo == 0 || (status = pim->GetObjectCount(c.pimHandle, &count)) != kOsifOk ||
        (status = pim->CL_GetDatabaseId(c.pimHandle, databaseId)) != kOsifOk) {
        SYNC_TRACE(1, "       change log preparation error - %s", sync_PimText(status));
        sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
        return;
    }
    SyncStoreHandle temp = sync_CreateTempFile();
    bool changed = false;
    sync_CloseStoreIfOpen(c.storeInfo);
    c.storeInfo = sync_WriteStoreInfo(store, count, databaseId, &changed, c.workFolder);
    if (temp == 0 || c.storeInfo == 0) {
        sync_CloseStoreIfOpen(temp);
        sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
        return;
    }
    CopyProp(c.deviceInfo, temp, kSyncKeySerial);
    sync_AddProp(temp, kSyncKeyDatabaseId, databaseId);
    CopyProp(c.storeInfo, temp, kSyncKeyTotalRecords);
    CopyProp(c.storeInfo, temp, kSyncKeyMaximumRecords);
    char sat[4] = {};
    sync_FindProp(c.storeInfo, kSyncKeyAnchorType, sat, sizeof sat);
    memcpy(c.sat, sat, sizeof c.sat);

    bool reachesBack = !changed;
    if (!changed) {
        OsifAnchor anchor{};
        if (strchr(anchorText, 'T') != nullptr) {
            strncpy(anchor.timeStamp, anchorText, sizeof anchor.timeStamp - 1);
        } else {
            anchor.changeCounter = static_cast<uint32_t>(strtoul(anchorText, nullptr, 10));
        }
        OsifChangeLogEntry entry{};
        status = pim->CL_GetFirstEntry(c.pimHandle, &anchor, &entry);
        if (status == kOsifLogTooShort) {
            reachesBack = false;
        }
        while (status == kOsifOk) {
            char line[kSyncLuidSize + 64];
            entry.id[sizeof entry.id - 1] = 0;
            entry.timeStamp[sizeof entry.timeStamp - 1] = 0;
            sync_FormatChangeLine(line, sizeof line, entry.kind, entry.changeCounter,
                                  entry.timeStamp, entry.id);
            sync_WriteText(temp, line);
            status = pim->CL_GetNextEntry(c.pimHandle, &entry);
        }
        if (reachesBack && status != kOsifEndOfLog) {
            SYNC_TRACE(1, "       error reading change log - %s", sync_PimText(status));
            sync_CloseStoreIfOpen(temp);
            sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
            return;
        }
    }
    if (!reachesBack) {
        sync_WriteText(temp, "*\r\n");
    }
    sync_GOEP_GetCnf(RSP_OK, temp, true);
}

void sync_SendChangeCounter() {
    SyncClientBlock& c = sync_Client();
    SyncStoreHandle temp = sync_CreateTempFile();
    const std::string text = std::to_string(c.anchorCounter) + "\r\n";
    if (temp == 0 || sync_WriteText(temp, text.c_str()) == 0) {
        sync_CloseStoreIfOpen(temp);
        sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
        return;
    }
    SYNC_TRACE(4, "       Sent CC=%u", c.anchorCounter);
    sync_GOEP_GetCnf(RSP_OK, temp, true);
}

void sync_SendStore() {
    SyncClientBlock& c = sync_Client();
    const OsifFunctions* pim = sync_Pim();
    const int type = sync_PimType(c.openStore);
    const std::u16string path = sync_TempPath();
    // An empty store sends an empty body, never what an earlier answer left in the file.
    SyncStoreHandle temp = sync_OpenWorkFile(path, true);
    sync_CloseStoreIfOpen(temp);
    OsifObject object{};
    OsifStatus status = pim->GetFirstObject(c.pimHandle, &object);
    int sent = 0;
    const std::u16string scratch = sync_WorkPath(c.workFolder, "object.tmp");
    while (status == kOsifOk) {
        // Each object carries its LUID, so that the peer can map it.
        object.luid[sizeof object.luid - 1] = 0;
        const OsifStatus written =
            sync_AppendObjectWithLuid(type, &object, object.luid, path, scratch, sent == 0);
        pim->FreeObject(type, &object);
        if (written != kOsifOk) {
            status = written;
            break;
        }
        ++sent;
        status = pim->GetNextObject(c.pimHandle, &object);
    }
    if (status != kOsifEnd) {
        SYNC_TRACE(1, "SYNC:  OSIF error writing objects to file - %s", sync_PimText(status));
        sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
        return;
    }
    SYNC_TRACE(4, "       Sent %d objects", sent);
    SendTempFile();
}

void sync_SendObject(const char* luid) {
    SyncClientBlock& c = sync_Client();
    const OsifFunctions* pim = sync_Pim();
    const int type = sync_PimType(c.openStore);
    OsifObject object{};
    OsifStatus status = pim->GetObjectById(c.pimHandle, luid, &object);
    if (status == kOsifOk) {
        status = pim->WriteObject(type, &object, sync_TempPath().c_str(), 1);
        pim->FreeObject(type, &object);
    }
    if (status == kOsifUnknownId || status == kOsifBadId) {
        SYNC_TRACE(1, "       Object not found for LUID: %s", luid);
        sync_GOEP_GetCnf(RSP_NOT_FOUND, 0, true);
        return;
    }
    if (status != kOsifOk) {
        sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
        return;
    }
    SendTempFile();
}

// Applies every object of the received file and confirms the PUT once: with the anchor of the
// last object applied, or 0x50 when any could not be.
BYTE sync_ReceiveObjects() {
    SyncClientBlock& c = sync_Client();
    Received r;
    const OsifStatus status = sync_Pim()->ReadObjects(sync_TempPath().c_str(), UpdateObjectsCB, &r);
    if (status != kOsifOk || !r.any) {
        SYNC_TRACE(1, "SYNC:  OSIF_ReadObjects error - %s", sync_PimText(status));
        return RSP_INTERNAL_SERVER_ERROR;
    }
    if (r.answer != RSP_OK) {
        return r.answer;
    }
    const DWORD counter = r.anchor.changeCounter;
    sync_GOEP_PutCnf(RSP_OK, r.luid, &counter, c.anchorTimeStamp);
    return RSP_OK;
}
