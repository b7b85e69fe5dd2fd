// What the responding side answers to a peer's GET and how it finishes a received PUT.
#include <cstring>
#include <ctime>

#include "sync/sync_responder_block.h"
#include "sync/sync_trace.h"
#include "sync/sync_work_files.h"

// Senders that need the PIM store (sync_responder_store.cpp).
void sync_SendChangeLog(DWORD store, const char* anchor);
void sync_SendChangeCounter();
void sync_SendObject(const char* luid);
void sync_SendStore();
BYTE sync_ReceiveObjects();

namespace {

void SendRealTimeClock() {
    SyncStoreHandle h = sync_CreateTempFile();
    const time_t now = time(nullptr);
    struct tm utc = {};
    gmtime_r(&now, &utc);
    char text[64];
    snprintf(text, sizeof text, "%4d%02d%02dT%02d%02d%02dZ\r\n", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (h == 0 || sync_WriteText(h, text) == 0) {
        sync_CloseStoreIfOpen(h);
        sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
        return;
    }
    sync_GOEP_GetCnf(RSP_OK, h, true);
}

void SendDeviceInfo() {
    SyncClientBlock& c = sync_Client();
    if (c.deviceInfo == 0) {
        c.deviceInfo = sync_WriteDeviceInfo(c.workFolder);
    }
    if (c.deviceInfo == 0) {
        SYNC_TRACE(1, "SYNC:  Error opening Device Information file");
        sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
        return;
    }
    const SyncStoreHandle h = c.deviceInfo;
    c.deviceInfo = 0;
    sync_GOEP_GetCnf(RSP_OK, h, true);
}

void SendStoreInfo() {
    SyncClientBlock& c = sync_Client();
    if (c.storeInfo == 0) {
        // No change log was asked for yet: an empty body.
        sync_GOEP_GetCnf(RSP_OK, sync_CreateTempFile(), true);
        return;
    }
    SYNC_TRACE(4, "SYNC:  Sending Store Information to Server");
    const SyncStoreHandle h = c.storeInfo;
    c.storeInfo = 0;
    sync_GOEP_GetCnf(RSP_OK, h, true);
}

// The owner's card: the application is asked when it takes such requests, else the built-in
// empty card goes.
void SendOwnersObject() {
    SyncClientBlock& c = sync_Client();
    if (c.ownerCard != nullptr) {
        c.ownerGetPending = true;
        c.ownerCard(SYNC_0VCF_REQ_GET, 0);
        return;
    }
    const SyncStoreHandle h = sync_WriteEmptyOwnerCard();
    sync_GOEP_GetCnf(h != 0 ? RSP_OK : RSP_INTERNAL_SERVER_ERROR, h, true);
}

}  // namespace

WORD sync_RequestData(SyncEventValue value) {
    auto* headers = reinterpret_cast<tOBEX_HEADERS*>(value);
    SyncClientBlock& c = sync_Client();
    SyncParsedName parsed;
    const WCHAR* name =
        headers != nullptr && (headers->flags & OBEX_HDR_NAME) != 0 ? headers->name : nullptr;
    const bool named = c.commandOnly ? false : sync_ParseName(name, &parsed);
    OBEX_FreeHeaders(headers);
    if (c.session == 0) {
        return SYNC_STATE_STAY;
    }
    if (c.commandOnly) {
        SYNC_TRACE(1, "       Got a request when only allowing SYNC COMMAND");
        sync_GOEP_GetCnf(RSP_BAD_REQUEST, 0, true);
        return SYNC_STATE_STAY;
    }
    if (!named) {
        sync_GOEP_GetCnf(RSP_BAD_REQUEST, 0, true);
        return SYNC_STATE_STAY;
    }
    sync_CloseStoreIfOpen(c.transfer);
    c.getInProgress = false;
    memcpy(c.luid, parsed.luid, sizeof c.luid);
    // The owner's card comes from the application, not from the PIM store.
    if (parsed.type == SYNC_REQ_OBJECT && parsed.store == 0 && strcmp(parsed.luid, "0") == 0) {
        SendOwnersObject();
        return SYNC_STATE_STAY;
    }
    const BYTE opened = sync_OpenOSIF(parsed.store);
    if (opened != RSP_OK) {
        sync_GOEP_GetCnf(opened, 0, true);
        return SYNC_STATE_STAY;
    }
    switch (parsed.type) {
        case SYNC_REQ_CHANGE_LOG:
            sync_SendChangeLog(parsed.store, parsed.luid);
            break;
        case SYNC_REQ_CHANGE_COUNTER:
            sync_SendChangeCounter();
            break;
        case SYNC_REQ_OBJECT:
            if (parsed.luid[0] != 0) {
                sync_SendObject(parsed.luid);
            } else {
                sync_SendStore();
            }
            break;
        case SYNC_REQ_STORE_INFO:
            SendStoreInfo();
            break;
        case SYNC_REQ_DEVICE_INFO:
            SendDeviceInfo();
            break;
        case SYNC_REQ_RTC:
            SendRealTimeClock();
            break;
        default:
            SYNC_TRACE(1, "SYNC:  sync_RequestData Error - Invalid object type: %d",
                       static_cast<int>(parsed.type));
            sync_GOEP_GetCnf(RSP_INTERNAL_SERVER_ERROR, 0, true);
            break;
    }
    return SYNC_STATE_STAY;
}

WORD sync_ResponseData(SyncEventValue requestType) {
    SyncClientBlock& c = sync_Client();
    if (c.session == 0) {
        return SYNC_STATE_STAY;
    }
    switch (requestType) {
        case SYNC_REQ_SYNC_COMMAND: {
            SYNC_TRACE(4, "SYNC:  SYNC COMMAND Received");
            if (c.syncCommand == nullptr) {
                sync_GOEP_PutCnf(RSP_FORBIDDEN, nullptr, nullptr, nullptr);
                return SYNC_STATE_STAY;
            }
            c.commandTypes = sync_GetSyncCommandTypes();
            if (c.commandTypes == 0) {
                sync_GOEP_PutCnf(RSP_BAD_REQUEST, nullptr, nullptr, nullptr);
                return SYNC_STATE_STAY;
            }
            sync_GOEP_PutCnf(RSP_OK, nullptr, nullptr, nullptr);
            return SYNC_CLNT_STATE_COMMAND;
        }
        case SYNC_REQ_OBJECT: {
            const BYTE answer = sync_ReceiveObjects();
            if (answer != RSP_OK) {
                sync_GOEP_PutCnf(answer, nullptr, nullptr, nullptr);
            }
            return SYNC_STATE_STAY;
        }
        default:
            sync_GOEP_PutCnf(RSP_BAD_REQUEST, nullptr, nullptr, nullptr);
            return SYNC_STATE_STAY;
    }
}

BYTE sync_GetSyncCommandTypes() {
    struct Target {
        const char* name;
        BYTE type;
    };
    // Notes are named both ways by peers.
    static constexpr Target kTargets[] = {
        {"telecom/pb.vcf", SYNC_TYPE_PHONEBOOK},     {"telecom/cal.vcs", SYNC_TYPE_CALENDAR},
        {"telecom/note.vnt", SYNC_TYPE_NOTES},       {"telecom/nt.vnt", SYNC_TYPE_NOTES},
        {"telecom/inmsg.vmg", SYNC_TYPE_MESSAGES},   {"telecom/outmsg.vmg", SYNC_TYPE_MESSAGES},
        {"telecom/sentmsg.vmg", SYNC_TYPE_MESSAGES},
    };
    const SyncStoreHandle h = sync_OpenWorkFile(sync_TempPath(), false);
    if (h == 0) {
        return 0;
    }
    BYTE types = 0;
    char key[kSyncKeySize];
    static char value[kSyncValueSize];
    while (sync_GetProp(h, key, sizeof key, value, sizeof value) != 0) {
        if (strcmp(key, "SYNC") != 0) {
            SYNC_TRACE(1, "SYNC:  Unsupported SYNC COMMAND sync-command: %s", key);
            continue;
        }
        BYTE found = 0;
        for (const Target& t : kTargets) {
            if (strcmp(value, t.name) == 0) {
                found = t.type;
            }
        }
        if (found == 0) {
            SYNC_TRACE(1, "SYNC:  Unsupported SYNC COMMAND target-object-name: %s", value);
        }
        types |= found;
    }
    sync_CloseStore(h);
    return types;
}
