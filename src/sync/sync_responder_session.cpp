// The responding side's session: start and stop, the OBEX server callbacks, the GET and PUT
// confirms, and the end of a session.
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/trace.h"
#include "stack/obex/goep.h"
#include "sync/sync_initiator.h"
#include "sync/sync_responder_block.h"
#include "sync/sync_status.h"
#include "sync/sync_names.h"
#include "sync/sync_trace.h"
#include "sync/sync_work_files.h"

namespace {

constexpr WORD kServerMaxPacket = 16320;
constexpr WORD kIdleTimeoutSeconds = 43200;

SyncClientBlock g_client{};
// The registered OBEX server, also for SYNC_StopClient on its caller's thread.
std::atomic<tOBEX_HANDLE> g_registered{0};

WORD Initialize(SyncEventValue);
WORD ServerFound(SyncEventValue);
WORD Disconnect(SyncEventValue);
WORD Stop(SyncEventValue);
WORD Timeout(SyncEventValue);

// Rows: INIT, WAIT, PROCESS, COMMAND, STOP; entries in event order: INITIALIZE, SERVER_FOUND,
// REQUEST_DATA, RESPONSE_DATA, UPDATE_COMPLETE, SYNC_COMPLETE, DISCONNECTED, STOPPED, TIMEOUT.
constexpr SyncStateEntry kNone{nullptr, SYNC_STATE_STAY};
constexpr SyncStateEntry kToWait{Disconnect, SYNC_CLNT_STATE_WAIT};
constexpr SyncStateEntry kToInit{Stop, SYNC_CLNT_STATE_INIT};
constexpr SyncStateEntry kStay{Timeout, SYNC_STATE_STAY};
const SyncStateRow kClientTable[] = {
    {{Initialize, SYNC_STATE_STAY}, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone,
     {ServerFound, SYNC_CLNT_STATE_PROCESS},
     kNone,
     kNone,
     kNone,
     kNone,
     kToWait,
     kToInit,
     kStay},
    {kNone,
     kNone,
     {sync_RequestData, SYNC_CLNT_STATE_PROCESS},
     {sync_ResponseData, SYNC_CLNT_STATE_PROCESS},
     kNone,
     kNone,
     kToWait,
     kToInit,
     kStay},
    {kNone, kNone, kNone, kNone, kNone, kNone, kToWait, kToInit, kStay},
    {},
};
SyncSide g_side{BTU_MSG_SYNC_CLIENT,  kClientTable, std::size(kClientTable), sync_ClientEventName,
                sync_ClientStateName, kClientTable, &g_client.state};

void HandleMessage(StackMsgHeader* msg) {
    sync_HandleMessage(g_side, msg);
}

void WatchdogExpired(TimerListEntry*) {
    SYNC_TRACE(4, "sync:   timer expired...");
    sync_PostEvent(SYNC_CLNT_EVENT_TIMEOUT, 0);
}

void ResetWatchdog() {
    sync_ResetWatchdog(g_client.watchdog, WatchdogExpired);
}

// The responding side never gives up on a silent peer: the timer only runs again.
WORD Timeout(SyncEventValue) {
    ResetWatchdog();
    return SYNC_STATE_STAY;
}

int OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* headers);
int OnSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, BOOLEAN, tOBEX_HEADERS* headers);
int OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers);
int OnDeletion(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
int OnCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
int OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers);
int OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
int OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
constexpr tOBEX_SERVER_CBACKS kCallbacks = {OnOpen,     OnSetpath, OnPut,   OnCreate,
                                            OnDeletion, OnGet,     OnAbort, OnClose};

WORD Initialize(SyncEventValue) {
    tOBEX_HANDLE server = 0;
    const tOBEX_ERRORS err = OBEX_ServerRegister(1, nullptr, g_client.scn, &kCallbacks, &server);
    if (err != OBEX_SUCCESS) {
        SYNC_TRACE(1, "SYNC:  Register Server returns %s", GOEP_ErrorName(err));
        return SYNC_CLNT_STATE_STOP;
    }
    g_client.server = server;
    g_registered = server;
    g_client.watchdog.retries = kSyncWatchdogRetries;
    return SYNC_CLNT_STATE_WAIT;
}

WORD ServerFound(SyncEventValue) {
    sync_ClearStores();
    ResetWatchdog();
    return SYNC_STATE_STAY;
}

void CloseSessionFiles() {
    sync_CloseStoreIfOpen(g_client.transfer);
    sync_CloseStoreIfOpen(g_client.deviceInfo);
    sync_CloseStoreIfOpen(g_client.storeInfo);
    g_client.putInProgress = false;
    g_client.getInProgress = false;
    g_client.ownerGetPending = false;
}

WORD Disconnect(SyncEventValue) {
    const bool command = g_client.state == SYNC_CLNT_STATE_COMMAND;
    sync_CloseOSIF();
    CloseSessionFiles();
    memset(g_client.sat, 0, sizeof g_client.sat);
    g_client.anchorCounter = 0;
    memset(g_client.anchorTimeStamp, 0, sizeof g_client.anchorTimeStamp);
    g_client.session = 0;
    sync_StopWatchdog(g_client.watchdog);
    if (command && g_client.syncCommand != nullptr) {
        g_client.syncCommand(g_client.commandTypes);
    }
    g_client.commandTypes = 0;
    return SYNC_STATE_STAY;
}

WORD Stop(SyncEventValue) {
    BTU_UnregisterEventHandler(BTU_MSG_SYNC_CLIENT);
    return SYNC_STATE_STAY;
}

// The session a callback names is the one served; other sessions are answered with an error.
bool IsCurrent(tOBEX_HANDLE server, tOBEX_HANDLE session) {
    return server == g_client.server && session != 0 && session == g_client.session;
}

bool HasIrmcTarget(const tOBEX_HEADERS* h) {
    return h->targets[0].len == sizeof kSyncObexTarget &&
           memcmp(h->targets[0].data, kSyncObexTarget, sizeof kSyncObexTarget) == 0;
}

int OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD, tOBEX_HEADERS* headers) {
    BYTE answer = RSP_OK;
    bool commandOnly = true;
    if (headers != nullptr && (headers->flags & OBEX_HDR_TARGET) != 0 &&
        headers->target_count > 0) {
        commandOnly = false;
        if (!HasIrmcTarget(headers)) {
            answer = RSP_SERVICE_UNAVAILABLE;
        }
    }
    OBEX_FreeHeaders(headers);
    if (answer == RSP_OK && (SYNC_IsServerActive() || g_client.session != 0 ||
                             g_client.state != SYNC_CLNT_STATE_WAIT)) {
        // This host is synchronising as the initiator, or already serves a peer.
        answer = RSP_SERVICE_UNAVAILABLE;
    }
    WORD port = 0;
    BYTE peer[6] = {};
    if (answer == RSP_OK) {
        port = OBEX_GetServerPortHandle(server, session);
        if (port == 0 || !OBEX_GetServerPeerAddr(server, session, peer)) {
            SYNC_TRACE(1, "SYNC OBEXServerOpenCB: Could not get RFCOMM handle");
        }
        if (g_client.sessionOpen != nullptr && !g_client.sessionOpen(peer, port)) {
            answer = RSP_FORBIDDEN;
        }
    }
    if (answer == RSP_OK) {
        if (OBEX_SetServerTimeouts(server, session, 0, kIdleTimeoutSeconds) != OBEX_SUCCESS) {
            SYNC_TRACE(1, "SYNC:  OBEX_SetServerTimeouts failed");
        }
    }
    BYTE* who = OBEX_GetBuf(sizeof kSyncObexTarget);
    if (who == nullptr) {
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, kServerMaxPacket,
                     nullptr);
        return 0;
    }
    memcpy(who, kSyncObexTarget, sizeof kSyncObexTarget);
    const tOBEX_ERRORS err =
        GOEP_OpenCnf(server, session, answer, who, sizeof kSyncObexTarget, kServerMaxPacket, nullptr);
    if (err == OBEX_SUCCESS && answer == RSP_OK) {
        g_client.session = session;
        g_client.commandOnly = commandOnly;
        memcpy(g_client.peer, peer, sizeof peer);
        sync_PostEvent(SYNC_CLNT_EVENT_SERVER_FOUND, 0);
    }
    return 0;
}

int OnSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, BOOLEAN, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    OBEX_SetpathCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}

int OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    const bool current = IsCurrent(server, session);
    if (current) {
        sync_PostEvent(SYNC_CLNT_EVENT_DISCONNECTED, 0);
    }
    const tOBEX_ERRORS result = OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    if (current && g_client.sessionClose != nullptr) {
        g_client.sessionClose(result);
    }
    return 0;
}

// The peer gave up its request: what was being sent or received is dropped and the session
// stays, ready for the next request.
int OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    if (IsCurrent(server, session)) {
        sync_CloseStoreIfOpen(g_client.transfer);
        g_client.putInProgress = false;
        g_client.getInProgress = false;
        g_client.ownerGetPending = false;
    }
    OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* headers) {
    if (!IsCurrent(server, session)) {
        OBEX_FreeHeaders(headers);
        OBEX_GetCnf(server, session, OBEX_FAIL, RSP_SERVICE_UNAVAILABLE, 1, nullptr);
        return 0;
    }
    if (g_client.getInProgress && g_client.transfer != 0) {
        OBEX_FreeHeaders(headers);
        sync_GOEP_GetCnf(RSP_OK, g_client.transfer, false);
    } else {
        sync_PostEvent(SYNC_CLNT_EVENT_REQUEST_DATA, reinterpret_cast<SyncEventValue>(headers));
    }
    ResetWatchdog();
    return 0;
}

// The first packet of a PUT: its name decides what it is and whether it is taken.
BYTE BeginPut(const tOBEX_HEADERS* headers) {
    SyncParsedName parsed;
    const WCHAR* name =
        headers != nullptr && (headers->flags & OBEX_HDR_NAME) != 0 ? headers->name : nullptr;
    if (!sync_ParseName(name, &parsed) ||
        (g_client.commandOnly && parsed.type != SYNC_REQ_SYNC_COMMAND) ||
        (parsed.type != SYNC_REQ_SYNC_COMMAND && parsed.type != SYNC_REQ_OBJECT)) {
        return RSP_BAD_REQUEST;
    }
    g_client.putType = parsed.type;
    memcpy(g_client.luid, parsed.luid, sizeof g_client.luid);
    if (parsed.type == SYNC_REQ_OBJECT && parsed.store == 0 && strcmp(parsed.luid, "0") == 0) {
        SYNC_TRACE(1, "SYNC:  ERROR - PUT of 0.vcf not allowed");
        return RSP_METHOD_NOT_ALLOWED;
    }
    if (parsed.type == SYNC_REQ_SYNC_COMMAND) {
        return RSP_OK;
    }
    const BYTE answer = sync_OpenOSIF(parsed.store);
    if (answer == RSP_OK && sync_CheckMaxExpectedCC(headers)) {
        return RSP_CONFLICT;
    }
    return answer;
}

int OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers) {
    if (!IsCurrent(server, session)) {
        OBEX_FreeHeaders(headers);
        OBEX_PutCnf(server, session, OBEX_FAIL, RSP_SERVICE_UNAVAILABLE, nullptr);
        return 0;
    }
    if (!g_client.putInProgress) {
        g_client.putInProgress = true;
        g_client.putAnswer = BeginPut(headers);
    }
    BYTE answer = g_client.putAnswer;
    const bool body = headers != nullptr &&
                      (headers->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) != 0 &&
                      headers->body_len != 0;
    if (answer == RSP_OK && body) {
        if (g_client.transfer == 0) {
            g_client.transfer = sync_CreateTempFile();
        }
        if (g_client.transfer == 0 ||
            sync_WriteStore(g_client.transfer, headers->body,
                            static_cast<WORD>(headers->body_len)) != headers->body_len) {
            answer = RSP_INTERNAL_SERVER_ERROR;
        }
    }
    OBEX_FreeHeaders(headers);
    if (answer != RSP_OK) {
        sync_CloseStoreIfOpen(g_client.transfer);
        g_client.putInProgress = false;
        GOEP_PutCnf(server, session, answer, nullptr);
    } else if (final) {
        sync_CloseStoreIfOpen(g_client.transfer);
        g_client.putInProgress = false;
        sync_PostEvent(SYNC_CLNT_EVENT_RESPONSE_DATA, g_client.putType);
    } else {
        GOEP_PutCnf(server, session, RSP_CONTINUE, nullptr);
    }
    ResetWatchdog();
    return 0;
}

int ConfirmDeletion(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers,
                    bool create) {
    tOBEX_HEADERS* answerHeaders = nullptr;
    BYTE answer = RSP_SERVICE_UNAVAILABLE;
    if (IsCurrent(server, session)) {
        answer = sync_DeleteRequest(headers, &answerHeaders);
        ResetWatchdog();
    } else {
        OBEX_FreeHeaders(headers);
    }
    const tOBEX_ERRORS err = answer == RSP_OK ? OBEX_SUCCESS : OBEX_FAIL;
    if (create) {
        OBEX_CreateCnf(server, session, err, answer, answerHeaders);
    } else {
        OBEX_DeleteCnf(server, session, err, answer, answerHeaders);
    }
    return 0;
}

int OnDeletion(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    return ConfirmDeletion(server, session, headers, false);
}

int OnCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    return ConfirmDeletion(server, session, headers, true);
}

// Owner's-card answers given on other threads, carried out on the BTU task.
struct OwnerAnswer {
    BYTE request;
    BYTE answer;
    std::u16string path;
};
std::mutex g_ownerLock;  // guards g_ownerAnswers only; nothing is called under it
std::deque<OwnerAnswer> g_ownerAnswers;
struct OwnerTimer {
    TimerListEntry entry;
} g_ownerTimer;

void CarryOutOwnerAnswer(const OwnerAnswer& a) {
    if (a.request != SYNC_0VCF_REQ_GET) {
        // A PUT of the owner's card is refused when it arrives; nothing waits for this.
        SYNC_TRACE(1, "SYNC:  ERROR - PUT of 0.vcf not allowed");
        return;
    }
    if (!g_client.ownerGetPending || g_client.session == 0) {
        return;  // the session or its request is gone
    }
    g_client.ownerGetPending = false;
    SyncStoreHandle file = 0;
    if (a.answer != SYNC_0VCF_RSP_OK || a.path.empty()) {
        file = sync_WriteEmptyOwnerCard();
    } else {
        file = sync_OpenStore(a.path.c_str(), false, sync_InitStdioStore);
    }
    sync_GOEP_GetCnf(file != 0 ? RSP_OK : RSP_INTERNAL_SERVER_ERROR, file, true);
}

void RunOwnerAnswers(TimerListEntry*) {
    for (;;) {
        OwnerAnswer a;
        {
            std::lock_guard<std::mutex> lock(g_ownerLock);
            if (g_ownerAnswers.empty()) {
                return;
            }
            a = std::move(g_ownerAnswers.front());
            g_ownerAnswers.pop_front();
        }
        CarryOutOwnerAnswer(a);
    }
}

}  // namespace

SyncClientBlock& sync_Client() {
    return g_client;
}

WORD sync_ClientState() {
    return sync_CurrentState(g_side);
}

DWORD SYNC_StartClient(WORD watchdogTicks, BYTE scn, const WCHAR* workFolder,
                       const WCHAR* changeLogFolder, BYTE dataTypes,
                       SyncSessionOpenCallback sessionOpen, SyncSessionCloseCallback sessionClose,
                       SyncCommandCallback syncCommand, SyncOwnerCardCallback ownerCard) {
    SYNC_TRACE(4, "SYNC:  SYNC_StartClient called");
    const auto yes = [dataTypes](BYTE bit) { return (dataTypes & bit) != 0 ? "Yes" : "No"; };
    SYNC_TRACE(4, "       Implements Phonebook:  %s", yes(SYNC_TYPE_PHONEBOOK));
    SYNC_TRACE(4, "       Implements Calendar:  %s", yes(SYNC_TYPE_CALENDAR));
    SYNC_TRACE(4, "       Implements Notes:  %s", yes(SYNC_TYPE_NOTES));
    SYNC_TRACE(4, "       Implements Messages:  %s", yes(SYNC_TYPE_MESSAGES));
    if (g_side.current != kClientTable) {
        return SYNC_STATUS_ALREADY_RUNNING;
    }
    std::u16string work = sync_NormaliseFolder(workFolder);
    if (work.size() + kSyncLongestWorkFileName > kSyncMaxPath) {
        SYNC_TRACE(1, "SYNC:  Work folder too long: refused (%s)", WideToTraceString(workFolder));
        return SYNC_STATUS_STORE_INFO;
    }
    g_client = SyncClientBlock{};
    g_client.openStore = kSyncNoStore;
    g_client.watchdog.period = watchdogTicks;
    g_client.scn = scn;
    g_client.dataTypes = dataTypes;
    g_client.workFolder = std::move(work);
    g_client.changeLogFolder = sync_NormaliseFolder(changeLogFolder);
    g_client.sessionOpen = sessionOpen;
    g_client.sessionClose = sessionClose;
    g_client.syncCommand = syncCommand;
    g_client.ownerCard = ownerCard;
    TimerList::InitEntry(&g_client.watchdog.entry);
    TimerList::InitEntry(&g_ownerTimer.entry);
    BTU_SetTimerCallback(&g_ownerTimer.entry, RunOwnerAnswers);
    BTU_RegisterEventHandler(BTU_MSG_SYNC_CLIENT, HandleMessage);
    sync_PostEvent(SYNC_CLNT_EVENT_INITIALIZE, 0);
    return SYNC_STATUS_OK;
}

DWORD SYNC_StopClient() {
    sync_PostEvent(SYNC_CLNT_EVENT_DISCONNECTED, 0);
    sync_PostEvent(SYNC_CLNT_EVENT_STOPPED, 0);
    if (const tOBEX_HANDLE server = g_registered.exchange(0)) {
        OBEX_ServerUnregister(server);
    }
    BTU_TimerStop(&g_ownerTimer.entry);
    return 0;
}

BOOL SYNC_IsClientBusy() {
    return g_side.current == &kClientTable[SYNC_CLNT_STATE_PROCESS];
}

void SYNC_ResetDatatypes(BYTE dataTypes) {
    if (g_side.current != &kClientTable[SYNC_CLNT_STATE_WAIT]) {
        return;
    }
    SYNC_TRACE(4, "SYNC:  SYNC_ResetDatatypes (%#x)", dataTypes);
    g_client.dataTypes = dataTypes;
}

void SYNC_HandleOwnerRequest(BYTE request, BYTE answer, const WCHAR* path) {
    {
        std::lock_guard<std::mutex> lock(g_ownerLock);
        g_ownerAnswers.push_back(OwnerAnswer{request, answer, path ? path : u""});
    }
    BTU_TimerStart(&g_ownerTimer.entry, BTU_TTYPE_CALLBACK, 0);
}

std::u16string sync_TempPath() {
    return sync_WorkPath(g_client.workFolder, "temp.txt");
}

SyncStoreHandle sync_CreateTempFile() {
    g_client.transferPath = sync_TempPath();
    return sync_OpenWorkFile(g_client.transferPath, true);
}

void sync_GOEP_GetCnf(BYTE answer, SyncStoreHandle file, bool rewind) {
    SyncClientBlock& c = g_client;
    if (answer != RSP_OK) {
        OBEX_GetCnf(c.server, c.session, OBEX_FAIL, answer, 1, nullptr);
        if (file != c.transfer) {
            sync_CloseStoreIfOpen(file);
        }
        sync_CloseStoreIfOpen(c.transfer);
        c.getInProgress = false;
        return;
    }
    if (rewind) {
        if (c.transfer != file) {
            sync_CloseStoreIfOpen(c.transfer);
        }
        c.transfer = file;
        sync_SeekStore(file, 0, 0);
    }
    tOBEX_HEADERS* record = OBEX_AllocHeaders();
    BYTE* block = OBEX_GetBuf(kSyncValueSize);
    const WORD count = block != nullptr ? sync_ReadStore(c.transfer, block, kSyncValueSize) : 0;
    if (record == nullptr || block == nullptr) {
        OBEX_FreeHeaders(record);
        OBEX_FreeBuf(block);
        sync_CloseStoreIfOpen(c.transfer);
        c.getInProgress = false;
        OBEX_GetCnf(c.server, c.session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, 1, nullptr);
        return;
    }
    const bool last = count < kSyncValueSize;
    record->flags |= last ? OBEX_HDR_END_BODY : OBEX_HDR_BODY;
    record->body = count != 0 ? block : nullptr;
    record->body_len = count;
    if (count == 0) {
        OBEX_FreeBuf(block);
    }
    if (last) {
        sync_CloseStoreIfOpen(c.transfer);
    }
    c.getInProgress = !last;
    OBEX_GetCnf(c.server, c.session, OBEX_SUCCESS, last ? RSP_OK : RSP_CONTINUE, last ? 1 : 0,
                record);
}

void sync_GOEP_PutCnf(BYTE answer, const char* luid, const DWORD* counter, const char* timeStamp) {
    tOBEX_HEADERS* headers = nullptr;
    if (answer == RSP_OK && luid != nullptr && counter != nullptr) {
        headers = sync_BuildAnchorParams(luid, *counter, timeStamp);
        if (headers == nullptr) {
            answer = RSP_INTERNAL_SERVER_ERROR;
        }
    }
    GOEP_PutCnf(g_client.server, g_client.session, answer, headers);
}

tOBEX_HEADERS* sync_BuildAnchorParams(const char* luid, DWORD counter, const char* timeStamp) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    if (h == nullptr) {
        return nullptr;
    }
    const std::string counterText = std::to_string(counter);
    const auto add = [h](BYTE tag, const char* text) {
        const size_t length = strlen(text) + 1;
        if (length > 255 || h->app_param_count >= OBEX_MAX_TRIPLETS) {
            return false;
        }
        BYTE* data = OBEX_GetBuf(static_cast<WORD>(length));
        if (data == nullptr) {
            return false;
        }
        memcpy(data, text, length);
        h->app_params[h->app_param_count++] = {tag, static_cast<BYTE>(length), data};
        return true;
    };
    bool ok = add(1, luid);
    if (ok && memchr(g_client.sat, 'C', sizeof g_client.sat) != nullptr) {
        ok = add(2, counterText.c_str());
    }
    if (ok && memchr(g_client.sat, 'T', sizeof g_client.sat) != nullptr) {
        ok = add(3, timeStamp != nullptr ? timeStamp : "");
    }
    if (!ok) {
        OBEX_FreeHeaders(h);
        return nullptr;
    }
    h->flags |= OBEX_HDR_APP_PARAMS;
    return h;
}

SyncStoreHandle sync_WriteEmptyOwnerCard() {
    static constexpr char kEmptyCard[] =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nTEL:\r\nEND:VCARD\r\n";
    const SyncStoreHandle h = sync_CreateTempFile();
    if (h != 0 && sync_WriteText(h, kEmptyCard) != sizeof kEmptyCard - 1) {
        sync_CloseStore(h);
        return 0;
    }
    return h;
}
