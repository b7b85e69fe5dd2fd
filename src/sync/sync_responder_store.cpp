// The responding side's work on the PIM stores: opening a store, the change log, counter,
// objects and whole stores it sends, and the objects and deletions it receives.
#include <cstdlib>
#include <cstring>

#include "sync/sync_responder_block.h"
#include "sync/sync_trace.h"

namespace {

bool IsDatatypeImplemented(DWORD store) {
    const BYTE type = sync_StoreDataType(store);
    return type != 0 && (sync_Client().dataTypes & type) != 0;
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
    return RSP_INTERNAL_SERVER_ERROR;
}

void sync_CloseOSIF() {
    SyncClientBlock& c = sync_Client();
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
    OBEX_FreeHeaders(headers);
    return RSP_INTERNAL_SERVER_ERROR;
}

void sync_SendChangeLog(DWORD, const char*) {
    sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
}
void sync_SendChangeCounter() {
    sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
}
void sync_SendObject(const char*) {
    sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
}
void sync_SendStore() {
    sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
}
BYTE sync_ReceiveObjects() {
    return RSP_INTERNAL_SERVER_ERROR;
}
