// The initiating side's session: start and stop, the connection with its OBEX client
// callbacks, the GET and PUT requests, disconnection, conflict decisions, and the state table.
#include <cstring>
#include <iterator>

#include "platform/trace.h"
#include "stack/obex/goep.h"
#include "sync/sync_initiator_block.h"
#include "sync/sync_pim.h"
#include "sync/sync_responder.h"
#include "sync/sync_names.h"
#include "sync/sync_trace.h"
#include "sync/sync_work_files.h"

namespace {

constexpr WORD kGetWriteTimeoutSeconds = 3600;
// The work folder's capacity in characters, terminator included.
constexpr size_t kWorkFolderChars = 133;

SyncServerBlock g_server{};
// The value of a DISCONNECTED event that the user's cancel posted.
constexpr SyncEventValue kCancelled = 1;
// The value of a DISCONNECTED event that SYNC_StopServer posted: the request in progress is
// aborted first.
constexpr SyncEventValue kStopped = 2;

WORD Connect(SyncEventValue);
WORD StartSync(SyncEventValue);
WORD Disconnect(SyncEventValue);
WORD StopServer(SyncEventValue);
WORD Timeout(SyncEventValue);
WORD CloseTimedOut(SyncEventValue);
WORD ResponseData(SyncEventValue value) {
    return sync_ProcessResponse(value);
}
WORD SyncComplete(SyncEventValue value) {
    return Disconnect(value);
}

// Rows: INIT, PROCESS, CONFLICT, FAST_SYNC, SLOW_SYNC, DEVICE_SYNC, COMPLETE, STOP; entries in
// event order: INITIALIZE, CLIENT_FOUND, REQUEST_DATA, RESPONSE_DATA, UPDATE_COMPLETE,
// SYNC_COMPLETE, DISCONNECTED, TIMEOUT, RESOLVE_CONFLICT.
constexpr SyncStateEntry kNone{nullptr, SYNC_STATE_STAY};
constexpr SyncStateEntry kToStop{Disconnect, SYNC_STATE_STOP};
constexpr SyncStateEntry kWait{Timeout, SYNC_STATE_STAY};
const SyncStateRow kServerTable[] = {
    {{Connect, SYNC_STATE_INIT},
     {StartSync, SYNC_STATE_STAY},
     kNone,
     kNone,
     kNone,
     kNone,
     {StopServer, SYNC_STATE_INIT},
     kWait,
     kNone},
    {kNone, kNone, kNone, {ResponseData, SYNC_STATE_STAY}, kNone, kNone, kToStop, kWait, kNone},
    {kNone,
     kNone,
     kNone,
     kNone,
     kNone,
     kNone,
     kToStop,
     kWait,
     {sync_ConflictDecision, SYNC_STATE_STAY}},
    {kNone,
     kNone,
     kNone,
     {sync_FastResponse, SYNC_STATE_STAY},
     kNone,
     kNone,
     kToStop,
     kWait,
     kNone},
    {kNone,
     kNone,
     kNone,
     {sync_SlowResponse, SYNC_STATE_STAY},
     kNone,
     kNone,
     kToStop,
     kWait,
     kNone},
    {kNone,
     kNone,
     kNone,
     {sync_DeviceResponse, SYNC_STATE_STAY},
     kNone,
     kNone,
     kToStop,
     kWait,
     kNone},
    {kNone, kNone, kNone, kNone, kNone, {SyncComplete, SYNC_STATE_STOP}, kToStop, kWait, kNone},
    {kNone,
     kNone,
     kNone,
     kNone,
     kNone,
     kNone,
     {StopServer, SYNC_STATE_INIT},
     {CloseTimedOut, SYNC_STATE_INIT},
     kNone},
};
SyncSide g_side{BTU_MSG_SYNC_SERVER,  kServerTable, std::size(kServerTable), sync_ServerEventName,
                sync_ServerStateName, kServerTable, &g_server.state};

void HandleMessage(StackMsgHeader* msg) {
    sync_HandleMessage(g_side, msg);
}

void WatchdogExpired(TimerListEntry*) {
    SYNC_TRACE(4, "sync:   timer expired...");
    sync_PostEvent(SYNC_SRVR_EVENT_TIMEOUT, 0);
}

WORD Timeout(SyncEventValue) {
    if (g_server.watchdog.retries > 1) {
        --g_server.watchdog.retries;
        BTU_RegisterTimerHandler(&g_server.watchdog.entry, BTU_TTYPE_SYNC_WATCHDOG,
                                 g_server.watchdog.period, WatchdogExpired);
        return SYNC_STATE_STAY;
    }
    SYNC_TRACE(1, "SYNC:  The SYNC server has timed out waiting for remote device response");
    g_server.status = SYNC_STATUS_TIMEOUT;
    sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    return SYNC_STATE_STAY;
}

bool Ours(tOBEX_HANDLE client, tOBEX_HANDLE session) {
    return client == g_server.client && session != 0 && session == g_server.session;
}

// The status of a CONNECT the peer refused.
DWORD RefusalStatus(DWORD rsp) {
    if (rsp == RSP_UNAUTHORIZED) {
        SYNC_TRACE(1, "SYNC:  Server requires authorization.  Disconnecting...");
        return SYNC_STATUS_AUTH_REQUIRED;
    }
    return rsp == RSP_SERVICE_UNAVAILABLE ? SYNC_STATUS_UNAVAILABLE : SYNC_STATUS_REFUSED;
}

DWORD OnOpen(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS, DWORD rsp, WORD,
             tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    if (!Ours(client, session)) {
        SYNC_TRACE(1, "SYNC Client:  Ignoring Open Callback for unknown client/session");
        return 0;
    }
    sync_ResetServerWatchdog();
    WORD port = 0;
    if (rsp == RSP_OK) {
        SYNC_TRACE(4, "SYNC:  Open Cnf Authorized");
        g_server.connected = true;
        port = OBEX_GetClientPortHandle(client, session);
        sync_PostEvent(SYNC_SRVR_EVENT_CLIENT_FOUND, 0);
    } else {
        g_server.status = RefusalStatus(rsp);
        OBEX_CloseReq(client, session, nullptr);
        g_server.session = 0;
        sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    }
    if (g_server.openResult != nullptr) {
        g_server.openResult(g_server.status, port);
    }
    return 0;
}

DWORD OnClose(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp,
              tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    if (!Ours(client, session)) {
        return 0;
    }
    g_server.session = 0;
    sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    if (!g_server.connected) {
        // The engine ends a refused CONNECT with a close: the open result reports it.
        g_server.status = err == OBEX_FAIL ? RefusalStatus(rsp) : SYNC_STATUS_SESSION_ERROR;
        if (g_server.openResult != nullptr) {
            g_server.openResult(g_server.status, 0);
        }
        return 0;
    }
    if (err != OBEX_SUCCESS && g_server.status == SYNC_STATUS_OK) {
        g_server.status = err == OBEX_ERR_CLOSED    ? SYNC_STATUS_CLOSED
                          : err == OBEX_ERR_ABORTED ? SYNC_STATUS_ABORTED
                                                    : SYNC_STATUS_SESSION_ERROR;
    }
    if (g_server.close != nullptr) {
        g_server.close(g_server.status);
    } else {
        SYNC_TRACE(4, "SYNC Client:  No registered callback for OnClose()");
    }
    return 0;
}

// The anchor the peer returns for a pushed object: LUID, change counter, time stamp. A success
// without parameters leaves them empty.
void ReadPutParameters(const tOBEX_HEADERS* h) {
    g_server.deviceLuid[0] = 0;
    if (h == nullptr || (h->flags & OBEX_HDR_APP_PARAMS) == 0) {
        return;
    }
    for (DWORD i = 0; i < h->app_param_count && i < OBEX_MAX_TRIPLETS; ++i) {
        const tOBEX_TRIPLET& t = h->app_params[i];
        if (t.data == nullptr || t.len == 0) {
            continue;
        }
        const size_t length = strnlen(reinterpret_cast<const char*>(t.data), t.len);
        const char* text = reinterpret_cast<const char*>(t.data);
        if (t.tag == 1 && sync_IsValidLuid(text, length)) {
            memcpy(g_server.deviceLuid, text, length);
            g_server.deviceLuid[length] = 0;
        } else if (t.tag == 2) {
            char digits[12] = {};
            memcpy(digits, text, length < 11 ? length : 11);
            g_server.device.counter = static_cast<DWORD>(strtoul(digits, nullptr, 10));
        } else if (t.tag == 3) {
            const size_t n = length < kSyncTimeStampSize - 1 ? length : kSyncTimeStampSize - 1;
            memcpy(g_server.device.timeStamp, text, n);
            g_server.device.timeStamp[n] = 0;
        }
    }
}

DWORD OnPut(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS, DWORD rsp,
            tOBEX_HEADERS* headers) {
    if (!Ours(client, session)) {
        OBEX_FreeHeaders(headers);
        return 0;
    }
    sync_ResetServerWatchdog();
    if (rsp == RSP_CONTINUE) {
        OBEX_FreeHeaders(headers);
        sync_GOEPPutReq(nullptr);
    } else if (rsp == RSP_OK) {
        ReadPutParameters(headers);
        OBEX_FreeHeaders(headers);
        sync_PostEvent(SYNC_SRVR_EVENT_RESPONSE_DATA, 0);
    } else if (rsp == RSP_NOT_FOUND) {
        OBEX_FreeHeaders(headers);
        SYNC_TRACE(1, "SYNC:  PUT response with Object Not Found (must already be deleted)");
        g_server.deviceLuid[0] = 0;
        sync_PostEvent(SYNC_SRVR_EVENT_RESPONSE_DATA, RSP_NOT_FOUND);
    } else {
        OBEX_FreeHeaders(headers);
        g_server.status = SYNC_STATUS_REFUSED;
        sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    }
    return 0;
}

DWORD OnGet(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS, DWORD rsp, BYTE,
            tOBEX_HEADERS* headers) {
    if (!Ours(client, session)) {
        OBEX_FreeHeaders(headers);
        return 0;
    }
    sync_ResetServerWatchdog();
    if ((rsp == RSP_CONTINUE || rsp == RSP_OK) && headers != nullptr &&
        (headers->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) != 0 && headers->body_len != 0) {
        if (g_server.transfer == 0) {
            SYNC_TRACE(1, "SYNC:  OBEX temp file is not open.");
        } else {
            sync_WriteStore(g_server.transfer, headers->body, static_cast<WORD>(headers->body_len));
        }
    }
    OBEX_FreeHeaders(headers);
    if (rsp != RSP_CONTINUE) {
        OBEX_SetClientWriteTimeout(client, session, 0);
    }
    switch (rsp) {
        case RSP_CONTINUE:
            OBEX_GetReq(client, session, 1, nullptr);
            break;
        case RSP_OK:
            sync_PostEvent(SYNC_SRVR_EVENT_RESPONSE_DATA, 0);
            break;
        case RSP_NOT_FOUND:
            sync_PostEvent(SYNC_SRVR_EVENT_RESPONSE_DATA, RSP_NOT_FOUND);
            break;
        default:
            if (rsp == RSP_INTERNAL_SERVER_ERROR) {
                SYNC_TRACE(1, "SYNC:  Get failed - IrMC Server Error");
                g_server.status = SYNC_STATUS_PEER_ERROR;
            } else if (rsp == RSP_SERVICE_UNAVAILABLE) {
                g_server.status = SYNC_STATUS_UNAVAILABLE;
            } else {
                g_server.status = SYNC_STATUS_SESSION_ERROR;
            }
            sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
            break;
    }
    return 0;
}

DWORD OnAbort(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS, DWORD,
              tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    if (Ours(client, session)) {
        sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    }
    return 0;
}

DWORD OnSetpath(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    return 0;
}

constexpr tOBEX_CLIENT_CBACKS kCallbacks = {OnOpen, OnSetpath, OnPut, OnGet, OnAbort, OnClose};

WORD Connect(SyncEventValue) {
    SYNC_TRACE(4, "SYNC:   Auto Sync starting synchronization...");
    tOBEX_HANDLE client = 0;
    const tOBEX_ERRORS err = OBEX_ClientRegister(1, &kCallbacks, &client);
    if (err != OBEX_SUCCESS) {
        SYNC_TRACE(1, "SYNC:  OBEX_ClientRegister returns %s", GOEP_ErrorName(err));
        g_server.status = SYNC_STATUS_SESSION_ERROR;
        sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
        return SYNC_STATE_STAY;
    }
    g_server.client = client;
    g_server.watchdog.retries = kSyncWatchdogRetries;
    tOBEX_HEADERS* headers = OBEX_AllocHeaders();
    BYTE* target = OBEX_GetBuf(sizeof kSyncObexTarget);
    if (headers == nullptr || target == nullptr) {
        OBEX_FreeHeaders(headers);
        OBEX_FreeBuf(target);
        g_server.status = SYNC_STATUS_NO_BUFFER;
        sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
        return SYNC_STATE_STAY;
    }
    memcpy(target, kSyncObexTarget, sizeof kSyncObexTarget);
    headers->flags |= OBEX_HDR_TARGET;
    headers->target_count = 1;
    headers->targets[0] = {sizeof kSyncObexTarget, target};
    tOBEX_HANDLE session = 0;
    const tOBEX_ERRORS open = GOEP_OpenReq(client, &session, g_server.scn, g_server.peer, headers);
    if (open == OBEX_SUCCESS) {
        SYNC_TRACE(4, "SYNC:  Open Request obtains session %#lx",
                   static_cast<unsigned long>(session));
        g_server.session = session;
    } else {
        SYNC_TRACE(1, "SYNC:  Open Request returns %s", GOEP_ErrorName(open));
    }
    sync_ResetServerWatchdog();
    return SYNC_STATE_STAY;
}

WORD StartSync(SyncEventValue) {
    sync_ClearStores();
    g_server.index = -1;
    return sync_SynchronizeStore();
}

WORD Disconnect(SyncEventValue value) {
    if (value == kCancelled) {
        g_server.status = SYNC_STATUS_CANCELLED;
    }
    if (value == kStopped && g_server.session != 0) {
        const tOBEX_ERRORS err = OBEX_AbortReq(g_server.client, g_server.session, nullptr);
        SYNC_TRACE(4, "SYNC:  OBEX_AbortReq returns %s", GOEP_ErrorName(err));
    }
    sync_CloseServerFiles();
    if (g_server.session != 0) {
        if (OBEX_CloseReq(g_server.client, g_server.session, nullptr) != OBEX_SUCCESS) {
            // A status already set (a timeout, a cancel) says more than the failed close.
            if (g_server.status == SYNC_STATUS_OK) {
                g_server.status = SYNC_STATUS_SESSION_ERROR;
            }
            g_server.session = 0;
            if (g_server.close != nullptr) {
                g_server.close(g_server.status);
            }
            sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
        }
    } else {
        sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    }
    sync_ResetServerWatchdog();
    return SYNC_STATE_STAY;
}

// A peer that does not answer the close either: the session is dropped here (unregistering
// the client closes it) rather than keeping the side from starting again.
WORD CloseTimedOut(SyncEventValue value) {
    SYNC_TRACE(1, "SYNC:  No answer to the close: the session is dropped");
    if (g_server.session != 0) {
        g_server.session = 0;
        if (g_server.close != nullptr) {
            g_server.close(g_server.status);
        }
    }
    return StopServer(value);
}

WORD StopServer(SyncEventValue) {
    if (g_server.client != 0) {
        OBEX_ClientUnregister(g_server.client);
        g_server.client = 0;
    }
    sync_StopWatchdog(g_server.watchdog);
    BTU_UnregisterEventHandler(BTU_MSG_SYNC_SERVER);
    return SYNC_STATE_STAY;
}

// A GKI-buffer copy of a name, as the GOEP requests take it.
WCHAR* NameBuffer(const std::u16string& name) {
    if (name.size() + 1 > kSyncNameChars) {
        return nullptr;
    }
    auto* buffer = reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>((name.size() + 1) * 2)));
    if (buffer != nullptr) {
        memcpy(buffer, name.c_str(), (name.size() + 1) * 2);
    }
    return buffer;
}

}  // namespace

SyncServerBlock& sync_Server() {
    return g_server;
}

WORD sync_ServerState() {
    return sync_CurrentState(g_side);
}

void sync_ResetServerWatchdog() {
    sync_ResetWatchdog(g_server.watchdog, WatchdogExpired);
}

void sync_ReportProgress() {
    if (g_server.progress != nullptr) {
        g_server.progress(g_server.store, g_server.done, g_server.total, 0);
    }
}

WORD sync_EndWithStatus(DWORD status) {
    g_server.status = status;
    sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    return SYNC_STATE_COMPLETE;
}

void sync_GOEPGetReq(const std::u16string& name) {
    if (OBEX_SetClientWriteTimeout(g_server.client, g_server.session, kGetWriteTimeoutSeconds) !=
        OBEX_SUCCESS) {
        SYNC_TRACE(1, "SYNC:  OBEX_SetClientWriteTimeout failed");
    }
    SYNC_TRACE(4, "SYNC:  GET %s", sync_Narrow(name).c_str());
    WCHAR* buffer = NameBuffer(name);
    const tOBEX_ERRORS err = buffer != nullptr ? GOEP_GetReq(g_server.client, g_server.session,
                                                             buffer, nullptr, 1, nullptr)
                                               : OBEX_ERR_RESOURCES;
    if (err != OBEX_SUCCESS) {
        SYNC_TRACE(1, "SYNC:  GET request failed: %s", GOEP_ErrorName(err));
    }
}

void sync_GOEPPutReq(const std::u16string* name) {
    SyncServerBlock& s = g_server;
    BYTE* body = nullptr;
    WORD length = 0;
    bool last = true;
    if (s.transfer != 0) {
        body = OBEX_GetBuf(kSyncValueSize);
        if (body == nullptr) {
            SYNC_TRACE(1, "SYNC:  Unable to get a buffer in 'sync_GOEPPutReq'");
            sync_EndWithStatus(SYNC_STATUS_NO_BUFFER);
            return;
        }
        length = sync_ReadStore(s.transfer, body, kSyncValueSize);
        last = length < kSyncValueSize;
        if (last) {
            sync_CloseStoreIfOpen(s.transfer);
        }
        if (length == 0) {
            OBEX_FreeBuf(body);
            body = nullptr;
        }
    }
    tOBEX_HEADERS* headers = nullptr;
    WCHAR* buffer = nullptr;
    if (name != nullptr) {
        buffer = NameBuffer(*name);
        headers = OBEX_AllocHeaders();
        const std::string expected = std::to_string(s.device.counter);
        BYTE* data = OBEX_GetBuf(static_cast<WORD>(expected.size() + 1));
        if (buffer == nullptr || headers == nullptr || data == nullptr) {
            OBEX_FreeBuf(buffer);
            OBEX_FreeHeaders(headers);
            OBEX_FreeBuf(data);
            OBEX_FreeBuf(body);
            sync_EndWithStatus(SYNC_STATUS_NO_BUFFER);
            return;
        }
        memcpy(data, expected.c_str(), expected.size() + 1);
        headers->flags |= OBEX_HDR_APP_PARAMS;
        headers->app_param_count = 1;
        headers->app_params[0] = {0x11, static_cast<BYTE>(expected.size() + 1), data};
    }
    const tOBEX_ERRORS err =
        GOEP_PutReq(s.client, s.session, last ? 1 : 0, buffer, body, length, headers);
    if (err != OBEX_SUCCESS) {
        SYNC_TRACE(1, "SYNC:  PUT request failed: %s", GOEP_ErrorName(err));
    }
}

DWORD SYNC_StartServer(WORD watchdogTicks, BYTE scn, const WCHAR* workFolder,
                       const WCHAR* changeLogFolder, const BYTE* peer, BYTE dataTypes,
                       SyncOpenResultCallback openResult, SyncCloseCallback close,
                       SyncStoreProgressCallback progress, SyncConflictCallback conflict) {
    SYNC_TRACE(4, "SYNC:  SYNC_StartServer called");
    const auto yes = [dataTypes](BYTE bit) { return (dataTypes & bit) != 0 ? "Yes" : "No"; };
    SYNC_TRACE(4, "       Process Phonebook:  %s", yes(SYNC_TYPE_PHONEBOOK));
    SYNC_TRACE(4, "       Process Calendar:  %s", yes(SYNC_TYPE_CALENDAR));
    SYNC_TRACE(4, "       Process Messages:  %s", yes(SYNC_TYPE_MESSAGES));
    SYNC_TRACE(4, "       Process Notes:  %s", yes(SYNC_TYPE_NOTES));
    if (SYNC_IsServerActive()) {
        SYNC_TRACE(1, "SYNC:  SYNC server is already started");
        return SYNC_STATUS_ALREADY_RUNNING;
    }
    std::u16string work = sync_NormaliseFolder(workFolder);
    if (work.size() + 1 > kWorkFolderChars || work.size() + kSyncLongestWorkFileName > kSyncMaxPath) {
        SYNC_TRACE(1, "SYNC:  Work folder too long: refused (%s)", WideToTraceString(workFolder));
        return SYNC_STATUS_STORE_INFO;
    }
    g_server = SyncServerBlock{};
    g_server.watchdog.period = watchdogTicks;
    g_server.openResult = openResult;
    g_server.close = close;
    g_server.progress = progress;
    g_server.conflict = conflict;
    g_server.scn = scn;
    if (peer != nullptr) {
        memcpy(g_server.peer, peer, sizeof g_server.peer);
    }
    g_server.workFolder = std::move(work);
    g_server.changeLogFolder = sync_NormaliseFolder(changeLogFolder);
    g_server.index = -1;
    static constexpr struct {
        BYTE type;
        BYTE store;
    } kOrder[] = {{SYNC_TYPE_PHONEBOOK, 0},
                  {SYNC_TYPE_CALENDAR, 1},
                  {SYNC_TYPE_MESSAGES, 3},
                  {SYNC_TYPE_NOTES, 2}};
    for (const auto& o : kOrder) {
        if ((dataTypes & o.type) != 0) {
            g_server.queue[g_server.queueCount++] = o.store;
        }
    }
    if (g_server.queueCount == 0) {
        SYNC_TRACE(1, "SYNC:  No datatype are selected or supported");
        return SYNC_STATUS_NO_DATA_TYPE;
    }
    TimerList::InitEntry(&g_server.watchdog.entry);
    BTU_RegisterEventHandler(BTU_MSG_SYNC_SERVER, HandleMessage);
    sync_PostEvent(SYNC_SRVR_EVENT_INITIALIZE, 0);
    SYNC_TRACE(4, "SYNC:  SYNC_StartServer completed OK");
    return SYNC_STATUS_OK;
}

DWORD SYNC_StopServer() {
    if (!SYNC_IsServerActive()) {
        SYNC_TRACE(1, "SYNC:  SYNC_StopServer error - already in Initialize State");
        return 2;
    }
    sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, kStopped);
    return 0;
}

void SYNC_ClearServerCallbacks() {
    g_server.openResult = nullptr;
    g_server.close = nullptr;
    g_server.progress = nullptr;
}

BOOL SYNC_IsServerActive() {
    return g_side.current != kServerTable;
}

void SYNC_ResolveConflict(DWORD, BYTE decision, BOOL applyToAll) {
    static const char* const kNames[] = {"<UNKNOWN DECISION>", "CANCEL", "USE LOCAL", "USE REMOTE"};
    SYNC_TRACE(4, "SYNC:  SYNC_ResolveConflict called (decision=%s, apply_to_all=%s)",
               kNames[decision <= 3 ? decision : 0], applyToAll ? "TRUE" : "FALSE");
    if (!SYNC_IsServerActive()) {
        return;
    }
    // Decisions reach the side as events (the state block is the BTU task's alone): a cancel
    // ends the session in any state, another decision counts only in the CONFLICT state. That
    // state is judged by the task when the event arrives, not here: the user may answer while
    // the task is still reporting the conflict, before it has entered that state, and the
    // event queued behind the report then finds it.
    if (decision == SYNC_DECISION_CANCEL) {
        sync_PostEvent(SYNC_SRVR_EVENT_DISCONNECTED, kCancelled);
        return;
    }
    sync_PostEvent(SYNC_SRVR_EVENT_RESOLVE_CONFLICT, sync_DecisionValue(decision, applyToAll));
}
