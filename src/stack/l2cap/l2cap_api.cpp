#include "stack/l2cap/l2cap_api.h"

#include "platform/trace.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/driver_channel.h"
#include "stack/driver/reader_table.h"
#include "stack/driver/driver_uuid.h"
#include "stack/gki/gki.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#define L2CAP_TRACE(level, ...)                   \
    do {                                          \
        if (g_l2capTraceLevel.load() >= (level))  \
            BtTrace(kTraceTypeLine, __VA_ARGS__); \
    } while (0)

namespace {

constexpr uint8_t L2CAP_DATA_POOL = 3;
constexpr int REGISTER_ATTEMPTS = 5;
constexpr DWORD REGISTER_RETRY_MS = 500;

// One registered PSM. The entry owns its reader thread: whoever frees the entry joins or retires
// it, never the reader itself, so the thread object is always stored before the thread can end.
// `generation` tells a reader whether the entry still holds the registration it was started for.
struct L2capRegistration {
    DWORD inUse = 0;
    WORD psm = 0;
    L2capAppCallbacks callbacks{};
    uint64_t generation = 0;
    ReaderThread reader;
};

std::mutex g_tableLock;
ReaderTable<L2capRegistration, L2CAP_MAX_REGISTRATIONS> g_table;
L2capRegistration (&g_regs)[L2CAP_MAX_REGISTRATIONS] = g_table.entries;
uint64_t g_generations = 0;
RetiredReaders g_retired;

// One request answered by the 7-byte reply: true on status 0. A refusal logs `refusedLine`
// with `id` and the system error, a bad status (or a reply too short to hold one) `failedLine`
// with `id` and the status.
bool Request(DWORD code, const void* in, DWORD inLen, const char* refusedLine,
             const char* failedLine, int id, L2capReply* replyOut = nullptr) {
    L2capReply reply{};
    DWORD returned = 0;
    if (!BtStack_Send(code, in, inLen, &reply, sizeof reply, &returned)) {
        L2CAP_TRACE(2, refusedLine, id, BtStack_LastError());
        return false;
    }
    const int status = returned >= sizeof reply.status ? reply.status : -1;
    if (status != L2CAP_STATUS_SUCCESS) {
        L2CAP_TRACE(2, failedLine, id, status);
        return false;
    }
    if (replyOut)
        *replyOut = reply;
    return true;
}

L2capRegistration* FindInUse(WORD psm) {
    for (auto& e : g_regs)
        if (e.inUse && e.psm == psm)
            return &e;
    return nullptr;
}

void FreeEntry(L2capRegistration& e) {
    L2CA_ClearValue(&e.inUse);
}

// Takes a reader out of its entry: joined, unless the caller is that reader, which then runs to
// its end on its own.
void ReleaseReader(ReaderThread reader) {
    if (!reader.joinable())
        return;
    if (reader.thread.get_id() == std::this_thread::get_id())
        reader.thread.detach();
    else
        reader.thread.join();
}

// The callbacks of the registration a reader serves, or nothing once it is gone.
bool CurrentCallbacks(int index, uint64_t generation, L2capAppCallbacks* out) {
    std::lock_guard lock(g_tableLock);
    const L2capRegistration& e = g_regs[index];
    if (!e.inUse || e.generation != generation)
        return false;
    if (out)
        *out = e.callbacks;
    return true;
}

// Hands one event to the PSM's callbacks. `returned` is how many bytes of the record the driver
// filled: a data event never reaches past them, whatever its length field says.
void Dispatch(const L2capEventRecord& record, DWORD returned, const L2capAppCallbacks& cb) {
    const WORD cid = record.cid;
    switch (record.code) {
        case L2CAP_EVT_CONNECT_CFM:
            if (cb.connectCfm)
                cb.connectCfm(cid, record.value);
            return;
        case L2CAP_EVT_CONNECT_IND:
            if (cb.connectInd) {
                const L2capConnectInd ind = record.connect;
                cb.connectInd(ind.peer, cid, ind.psm, ind.identifier);
            }
            return;
        case L2CAP_EVT_CONNECT_PENDING:
            if (cb.connectPending)
                cb.connectPending(cid);
            return;
        case L2CAP_EVT_CONFIG_IND:
        case L2CAP_EVT_CONFIG_CFM: {
            const L2capConfigBlock config = record.config;
            auto* slot = record.code == L2CAP_EVT_CONFIG_IND ? cb.configInd : cb.configCfm;
            if (slot)
                slot(cid, &config);
            return;
        }
        case L2CAP_EVT_DISCONNECT_IND:
            if (cb.disconnectInd)
                cb.disconnectInd(cid, record.flag);
            return;
        case L2CAP_EVT_DISCONNECT_CFM:
            if (cb.disconnectCfm)
                cb.disconnectCfm(cid, record.value);
            return;
        case L2CAP_EVT_CONGESTION:
            if (cb.congestion)
                cb.congestion(cid, record.flag);
            return;
        case L2CAP_EVT_DATA_IND: {
            auto* msg = static_cast<StackMsgHeader*>(GKI_get_pool_buffer(L2CAP_DATA_POOL));
            if (!msg)
                return;  // no buffer: the data is dropped
            const size_t room = GKI_get_buffer_size(msg) - sizeof(StackMsgHeader);
            const size_t length =
                std::min<size_t>({record.dataLength, returned - L2CAP_EVENT_HEAD_SIZE, room});
            msg->offset = 0;
            msg->length = static_cast<uint16_t>(length);
            std::memcpy(msg + 1, record.data, length);
            if (cb.dataInd)
                cb.dataInd(cid, msg);
            else
                GKI_free_buffer(msg);
            return;
        }
        default:
            L2CAP_TRACE(1, "L2CAP_IF - Unknown code: %d", static_cast<int>(record.code));
            return;
    }
}

void l2cap_read_thread(int index, uint64_t generation) {
    HANDLE driver = BtStack_OpenDriver();
    if (driver == INVALID_HANDLE_VALUE) {
        BtTrace(kTraceTypeLine, "Unable to open Zorian device...");
        return;
    }
    if (driver != BtStack_SharedHandle())
        BtStack_ReadDriverVersion(driver);
    WORD psm = 0;
    {
        std::lock_guard lock(g_tableLock);
        psm = g_regs[index].psm;
    }
    if (!CurrentCallbacks(index, generation, nullptr)) {
        L2CAP_TRACE(2, "L2CAP_IF - Read thread, Unknown PSM: %d", psm);
        BtStack_CloseOwnDriverHandle(driver);
        return;
    }
    L2CAP_TRACE(4, "L2CAP_IF - Read Thread Started PSM %d", psm);
    bool endedOnError = false;
    L2capAppCallbacks callbacks{};
    while (!BtStack_IsStopped() && CurrentCallbacks(index, generation, nullptr)) {
        L2capEventRecord record{};
        DWORD returned = 0;
        if (!DeviceIoControl(driver, IOCTL_L2CA_READ_EVENT, &psm, sizeof psm, &record,
                             sizeof record, &returned, nullptr)) {
            L2CAP_TRACE(2, "L2CAP_IF - Read IOCtl failed, PSM: %d  Code: %d", psm,
                        BtStack_LastError());
            endedOnError = true;
            break;
        }
        if (returned == 0)
            break;
        if (record.status == L2CAP_STATUS_NO_EVENT)
            continue;
        if (record.status != L2CAP_STATUS_SUCCESS) {
            L2CAP_TRACE(2, "L2CAP_IF - Read failed, PSM: %d  Code: %d", psm, record.status);
            endedOnError = true;
            break;
        }
        if (returned < L2CAP_EVENT_HEAD_SIZE)
            continue;  // not even an event's head: nothing to hand on
        L2CAP_TRACE(4, "L2CAP_IF Received Event %d", static_cast<int>(record.code));
        if (!CurrentCallbacks(index, generation, &callbacks))
            break;
        Dispatch(record, returned, callbacks);
    }
    if (!endedOnError && CurrentCallbacks(index, generation, &callbacks) && callbacks.disconnectInd)
        callbacks.disconnectInd(L2CAP_READER_ENDED_CID, 0);
    BtStack_CloseOwnDriverHandle(driver);
    L2CAP_TRACE(4, "L2CAP_IF - Read Thread Exit - PSM: %d", psm);
}

bool RequiredCallbacksSet(const L2capAppCallbacks* cb) {
    return cb && cb->connectInd && cb->connectCfm && cb->configInd && cb->configCfm &&
           cb->disconnectInd && cb->dataInd;
}

// Registers the PSM in the driver: a refused request is tried again after a pause, five
// attempts in all. True when the driver took it with status 0.
bool RegisterInDriver(WORD psm, bool wantsDisconnectConfirm) {
    L2capRegisterRequest request{};
    request.psm = psm;
    request.sendDisconnectConfirm = wantsDisconnectConfirm ? 1 : 0;
    L2capReply reply{};
    DWORD returned = 0;
    for (int attempt = 1;; ++attempt) {
        if (BtStack_Send(IOCTL_L2CA_REGISTER, &request, sizeof request, &reply, sizeof reply,
                         &returned))
            break;
        L2CAP_TRACE(2, "L2CAP_IF - Reg IOCtl failed, PSM: %d  Code: %d", psm, BtStack_LastError());
        if (attempt == REGISTER_ATTEMPTS) {
            L2CAP_TRACE(1, "L2CAP_IF - Reg IOCtl aborted, PSM: %d", psm);
            return false;
        }
        Sleep(REGISTER_RETRY_MS);
    }
    const int status = returned >= sizeof reply.status ? reply.status : -1;
    if (status != L2CAP_STATUS_SUCCESS) {
        L2CAP_TRACE(1, "L2CAP_IF - Reg failed, PSM: %d  Code: %d", psm, status);
        return false;
    }
    return true;
}

}  // namespace

void L2CA_ClearValue(DWORD* value) {
    if (value)
        *value = 0;
}

void L2CA_Init() {
    std::lock_guard lock(g_tableLock);
    for (auto& e : g_regs) {
        FreeEntry(e);
        // A reader left from an earlier run ends on its own once it sees its entry gone.
        if (e.reader.joinable())
            e.reader.thread.detach();
    }
}

BOOL L2CA_Register(WORD psm, const L2capAppCallbacks* callbacks) {
    L2CAP_TRACE(3, "L2CAP_IF - L2CA_Register() called for PSM: %d", psm);
    if (!RequiredCallbacksSet(callbacks)) {
        L2CAP_TRACE(1, "L2CAP_IF - no cb registering PSM: %d", psm);
        return FALSE;
    }
    g_retired.JoinFinished();
    int index = -1;
    uint64_t generation = 0;
    ReaderThread oldReader;
    {
        std::lock_guard lock(g_tableLock);
        if (L2capRegistration* e = FindInUse(psm)) {
            e->callbacks = *callbacks;
            return TRUE;
        }
        for (int i = 0; i < L2CAP_MAX_REGISTRATIONS && index < 0; ++i)
            if (!g_regs[i].inUse)
                index = i;
        if (index < 0) {
            L2CAP_TRACE(2, "L2CAP_IF - no RCB available, PSM: %d", psm);
            return FALSE;
        }
        L2capRegistration& e = g_regs[index];
        e.inUse = 1;
        e.psm = psm;
        e.callbacks = *callbacks;
        e.generation = generation = ++g_generations;
        oldReader = std::move(e.reader);
    }
    // The entry's last reader has ended or is about to (its read ended with its registration,
    // or with its driver): it is not joined here, under the caller's locks.
    g_retired.Add(std::move(oldReader));

    const bool registered = RegisterInDriver(psm, callbacks->disconnectCfm != nullptr);
    std::lock_guard lock(g_tableLock);
    L2capRegistration& e = g_regs[index];
    if (e.generation != generation)
        return FALSE;  // freed meanwhile (the BTU task's start)
    if (!registered) {
        FreeEntry(e);
        return FALSE;
    }
    try {
        e.reader = ReaderThread::Start([index, generation] { l2cap_read_thread(index, generation); });
    } catch (const std::system_error& error) {
        L2CAP_TRACE(2, "L2CAP_IF - Thread creation failed, PSM: %d  Code: %d", psm,
                    error.code().value());
        FreeEntry(e);
        return FALSE;
    }
    L2CAP_TRACE(3, "L2CAP_IF - L2CA_Register() OK for PSM: %d", psm);
    return TRUE;
}

void L2CA_Deregister(WORD psm) {
    ReaderThread reader;
    {
        std::lock_guard lock(g_tableLock);
        L2capRegistration* e = FindInUse(psm);
        if (!e) {
            L2CAP_TRACE(2, "L2CAP_IF - DeReg failed, Unknown PSM: %d", psm);
            return;
        }
        // Freed before the request: the request ends the reader's read, and a reader that
        // found its entry still in use would report a disconnect nobody asked for.
        FreeEntry(*e);
        reader = std::move(e->reader);
    }
    const bool ended = Request(IOCTL_L2CA_DEREGISTER, &psm, sizeof psm,
                               "L2CAP_IF - DeReg IOCtl failed, PSM: %d  Code: %d",
                               "L2CAP_IF - DeReg failed, PSM: %d  Code: %d", psm);
    // Without the driver's deregistration the read may go on waiting: the reader is let go and
    // ends at its next event, finding its entry gone.
    if (ended)
        ReleaseReader(std::move(reader));
    else
        g_retired.Add(std::move(reader));
}

void L2CA_DriverLost() {
    std::vector<ReaderThread> readers;
    {
        std::lock_guard lock(g_tableLock);
        for (auto& e : g_regs) {
            if (!e.inUse)
                continue;
            FreeEntry(e);  // its reader, whose read fails with the driver, reports nothing
            readers.push_back(std::move(e.reader));
        }
    }
    for (auto& r : readers)
        g_retired.Add(std::move(r));
    g_retired.JoinFinished();
}

WORD L2CA_ConnectReq(WORD psm, const BYTE* peer) {
    {
        std::lock_guard lock(g_tableLock);
        if (!FindInUse(psm)) {
            L2CAP_TRACE(2, "L2CAP_IF - ConnectReq failed, Unknown PSM: %d", psm);
            return 0;
        }
    }
    if (!btm_wait_remname_idle())
        return BTM_DEVICE_NOT_UP;
    L2capConnectRequest request{};
    request.psm = psm;
    if (peer)
        std::memcpy(request.peer, peer, sizeof request.peer);
    L2capReply reply{};
    if (!Request(IOCTL_L2CA_CONNECT_REQ, &request, sizeof request,
                 "L2CAP_IF - ConReq IOCtl failed, PSM: %d  Code: %d",
                 "L2CAP_IF - ConReq failed, PSM: %d  Code: %d", psm, &reply))
        return 0;
    return reply.value;
}

BOOL L2CA_ConnectRsp(const BYTE* peer, BYTE identifier, WORD cid, WORD result, WORD status) {
    L2capConnectResponse request{};
    request.cid = cid;
    if (peer)
        std::memcpy(request.peer, peer, sizeof request.peer);
    request.identifier = identifier;
    request.result = result;
    request.status = status;
    return Request(IOCTL_L2CA_CONNECT_RSP, &request, sizeof request,
                   "L2CAP_IF - ConRsp IOCtl failed, CID: %d  Code: %d",
                   "L2CAP_IF - ConRsp failed, CID: %d  Code: %d", cid);
}

namespace {

BOOL SendConfig(DWORD code, WORD cid, const L2capConfigBlock* config, const char* refusedLine,
                const char* failedLine) {
    L2capConfigRequest request{};
    request.cid = cid;
    if (config)
        request.config = *config;
    return Request(code, &request, sizeof request, refusedLine, failedLine, cid);
}

}  // namespace

BOOL L2CA_ConfigReq(WORD cid, const L2capConfigBlock* config) {
    return SendConfig(IOCTL_L2CA_CONFIG_REQ, cid, config,
                      "L2CAP_IF - CfgReq IOCtl failed, CID: %d  Code: %d",
                      "L2CAP_IF - CfgReq failed, CID: %d  Code: %d");
}

BOOL L2CA_ConfigRsp(WORD cid, const L2capConfigBlock* config) {
    return SendConfig(IOCTL_L2CA_CONFIG_RSP, cid, config,
                      "L2CAP_IF - CfgRsp IOCtl failed, CID: %d  Code: %d",
                      "L2CAP_IF - CfgRsp failed, CID: %d  Code: %d");
}

BOOL L2CA_DisconnectReq(WORD cid) {
    return Request(IOCTL_L2CA_DISCONNECT_REQ, &cid, sizeof cid,
                   "L2CAP_IF - DiscReq IOCtl failed, CID: %d  Code: %d",
                   "L2CAP_IF - DiscReq failed, CID: %d  Code: %d", cid);
}

BOOL L2CA_DisconnectRsp(WORD cid) {
    return Request(IOCTL_L2CA_DISCONNECT_RSP, &cid, sizeof cid,
                   "L2CAP_IF - DiscRsp IOCtl failed, CID: %d  Code: %d",
                   "L2CAP_IF - DiscRsp failed, CID: %d  Code: %d", cid);
}

BYTE L2CA_DataWrite(WORD cid, StackMsgHeader* buffer) {
    if (!buffer)
        return L2CAP_DW_FAILED;
    // The payload must lie inside the buffer; the request carries it whole, however long: the
    // driver takes writes up to the channel's MTU.
    const size_t room = GKI_get_buffer_size(buffer);
    const size_t end = sizeof(StackMsgHeader) + buffer->offset + buffer->length;
    if (room == 0 || end > room) {
        L2CAP_TRACE(2, "L2CAP_IF - DataWrite failed, CID: %d  Code: %d", cid, -1);
        if (room != 0)
            GKI_free_buffer(buffer);
        return L2CAP_DW_FAILED;
    }
    L2capWriteHeader header{};
    header.cid = cid;
    header.length = buffer->length;
    std::vector<BYTE> request(sizeof header + header.length);
    std::memcpy(request.data(), &header, sizeof header);
    std::memcpy(request.data() + sizeof header, StackMsgPayload(buffer), header.length);
    GKI_free_buffer(buffer);

    L2capReply reply{};
    DWORD returned = 0;
    if (!BtStack_Send(IOCTL_L2CA_DATA_WRITE, request.data(), static_cast<DWORD>(request.size()),
                      &reply, sizeof reply, &returned)) {
        L2CAP_TRACE(2, "L2CAP_IF - DataWrite IOCtl failed, CID: %d  Code: %d", cid,
                    BtStack_LastError());
        return L2CAP_DW_FAILED;
    }
    const int status = returned >= sizeof reply.status ? reply.status : -1;
    if (status == L2CAP_STATUS_SUCCESS)
        return L2CAP_DW_SUCCESS;
    L2CAP_TRACE(2, "L2CAP_IF - DataWrite failed, CID: %d  Code: %d", cid, status);
    return status == L2CAP_STATUS_CONGESTED ? L2CAP_DW_CONGESTED : L2CAP_DW_FAILED;
}

BOOL L2CA_SetIdleTimeout(WORD cid, WORD timeout, BOOL flag) {
    L2capIdleTimeoutRequest request{};
    request.cid = cid;
    request.timeout = timeout;
    request.flag = flag ? 1 : 0;
    return Request(IOCTL_L2CA_SET_IDLE_TIMEOUT, &request, sizeof request,
                   "L2CAP_IF - SetIdleTout IOCtl failed, CID: %d  Code: %d",
                   "L2CAP_IF - SetIdleTout failed, CID: %d  Code: %d", cid);
}

namespace {

// A one-byte request answered by one byte; 0 when refused.
BYTE ByteExchange(DWORD code, BYTE value, const char* refusedLine, bool* taken = nullptr) {
    BYTE answer = 0;
    DWORD returned = 0;
    if (!BtStack_Send(code, &value, sizeof value, &answer, sizeof answer, &returned)) {
        L2CAP_TRACE(2, refusedLine, BtStack_LastError());
        return 0;
    }
    if (taken)
        *taken = true;
    return returned >= sizeof answer ? answer : 0;
}

// A request whose reply carries a PSM; 0 when refused or too short to hold one.
WORD PsmExchange(DWORD code, const void* in, DWORD inLen, const char* refusedLine) {
    L2capReply reply{};
    DWORD returned = 0;
    if (!BtStack_Send(code, in, inLen, &reply, sizeof reply, &returned)) {
        L2CAP_TRACE(2, refusedLine, BtStack_LastError());
        return 0;
    }
    return returned >= offsetof(L2capReply, rest) ? reply.value : 0;
}

}  // namespace

BYTE L2CA_SetTraceLevel(BYTE level) {
    bool taken = false;
    const BYTE answer = ByteExchange(IOCTL_L2CA_TRACE_LEVEL, level,
                                     "L2CAP_IF - SetTraceLevel IOCtl failed, Code: %d", &taken);
    if (taken)
        g_l2capTraceLevel.store(level);
    return answer;
}

BYTE L2CA_SetDesireRole(BYTE role) {
    return ByteExchange(IOCTL_L2CA_SET_DESIRED_ROLE, role,
                        "L2CAP_IF - L2CA_SetDesireRole IOCtl failed, Code: %d");
}

WORD L2CA_AllocatePSM(const GUID* serviceUuid) {
    BYTE uuid[16] = {};
    if (serviceUuid)
        GuidToDriverUuid(*serviceUuid, uuid);
    return PsmExchange(IOCTL_L2CA_ALLOCATE_PSM, uuid, sizeof uuid,
                       "L2CAP_IF - L2CA_AllocatePSM IOCtl failed, Code: %d");
}

WORD L2CA_AssignPSM(const GUID* serviceUuid, WORD psm) {
    L2capAssignPsmRequest request{};
    if (serviceUuid)
        GuidToDriverUuid(*serviceUuid, request.uuid);
    request.psm = psm;
    return PsmExchange(IOCTL_L2CA_ASSIGN_PSM, &request, sizeof request,
                       "L2CAP_IF - L2CA_AssignPSM IOCtl failed, Code: %d");
}

void L2CA_FreePSM(WORD psm) {
    if (!BtStack_Send(IOCTL_L2CA_FREE_PSM, &psm, sizeof psm))
        L2CAP_TRACE(2, "L2CAP_IF - L2CA_FreePSM IOCtl failed, Code: %d", BtStack_LastError());
}

BOOL L2CA_Unsupported() {
    return FALSE;
}

BOOL L2CAP_GetConnectionStats(WORD cid, WORD secondCid, BtConnectionStats* stats) {
    L2capStatsRequest request{cid, secondCid};
    if (!BtStack_ReadLinkStatistics(IOCTL_L2CA_STATS, &request, sizeof request, stats)) {
        L2CAP_TRACE(2, "L2CAP_IF - L2CAP_GetConnectionStats IOCtl failed, Code: %d",
                    BtStack_LastError());
        return FALSE;
    }
    return TRUE;
}
