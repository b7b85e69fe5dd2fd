#include "stack/rfcomm/port.h"

#include "drivers/interface/port_records.h"
#include "platform/trace.h"
#include "stack/driver/driver_channel.h"
#include "stack/driver/reader_table.h"
#include "stack/driver/driver_uuid.h"
#include "stack/gki/gki.h"
#include "stack/rfcomm/port_read_ahead.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#define PORT_TRACE(level, ...) BT_TRACE_IF(g_rfcommTraceLevel, (level), __VA_ARGS__)

namespace {

constexpr uint8_t PORT_READ_POOL = 3;

// One open port. The table owns the port's reader thread: it is joined by whoever closes the
// port, so a closing caller knows that no callback of the port still runs. `generation` tells a
// reader whether the entry still holds the port it was started for: the driver gives a closed
// port's handle to the next port opened, and a reader of the earlier port must never serve it.
struct PortEntry {
    bool inUse = false;
    bool server = false;
    WORD handle = 0;
    uint64_t generation = 0;
    PortMgmtCallback mgmt = nullptr;
    PortEventCallback event = nullptr;
    DWORD mask = 0;  // the events the user asked for
    // A client port that failed before its user watched it for the connection error (it
    // watches right after the open returns, and the driver may refuse the connect sooner):
    // the error is given once the user has set both its callback and a mask asking for it.
    bool failureUnheard = false;
    ReaderThread reader;
};

std::mutex g_tableLock;
ReaderTable<PortEntry, PORT_MAX_HANDLES> g_table;
PortEntry (&g_ports)[PORT_MAX_HANDLES] = g_table.entries;
uint64_t g_generations = 0;  // guarded by g_tableLock
RetiredReaders g_retired;

bool ValidHandle(WORD handle) {
    return handle >= 1 && handle <= PORT_MAX_HANDLES;
}

// A request whose only input is the handle and whose reply must be exactly `outLen` bytes.
int HandleQuery(WORD handle, DWORD code, void* out, DWORD outLen, const char* failLine) {
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    DWORD returned = 0;
    if (!BtStack_Send(code, &handle, sizeof handle, out, outLen, &returned) || returned != outLen) {
        PORT_TRACE(1, failLine, BtStack_LastError());
        return PORT_FAILED;
    }
    return PORT_SUCCESS;
}

int SendByteRequest(WORD handle, DWORD code, BYTE value, const char* failLine) {
    PortByteRequest request{handle, value};
    if (!BtStack_Send(code, &request, sizeof request)) {
        PORT_TRACE(1, failLine, BtStack_LastError());
        return PORT_FAILED;
    }
    return PORT_SUCCESS;
}

int ByteRequest(WORD handle, DWORD code, BYTE value, const char* failLine) {
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    return SendByteRequest(handle, code, value, failLine);
}

// One driver read of a port, for the read-ahead.
port_read_ahead::DriverRead DriverReadOf(WORD handle) {
    return [handle](BYTE* out, DWORD capacity, DWORD* returned) {
        if (BtStack_Send(IOCTL_PORT_READ, &handle, sizeof handle, out, capacity, returned))
            return true;
        PORT_TRACE(1, "IOCTL_PORT_READ failed - 0x%x...\n", BtStack_LastError());
        return false;
    };
}

// The receive count at the start of a status record also counts what the read-ahead keeps.
void CountKeptBytes(WORD handle, BYTE* status) {
    DWORD count = 0;
    std::memcpy(&count, status, sizeof count);
    count += port_read_ahead::Held(handle);
    std::memcpy(status, &count, sizeof count);
}

// Runs the management callback of a port, and frees a client port on any code but 0. A freed
// client port's reader stops at once, so the connection error that the driver reports after the
// code would never be read: the port's user hears it here, right after the code. The table lock
// is never held across a callback.
void port_mgmt_dispatch(DWORD code, WORD handle, uint64_t generation) {
    if (!ValidHandle(handle))
        return;
    PortMgmtCallback callback = nullptr;
    {
        std::lock_guard lock(g_tableLock);
        PortEntry& e = g_ports[handle - 1];
        if (e.inUse && e.generation == generation)
            callback = e.mgmt;
    }
    if (callback)
        callback(code, handle);
    if (code == 0)
        return;
    PortEventCallback lost = nullptr;
    {
        std::lock_guard lock(g_tableLock);
        PortEntry& e = g_ports[handle - 1];
        if (!e.inUse || e.server || e.generation != generation)
            return;
        if (e.event && (e.mask & PORT_EV_CONNECT_ERR))
            lost = e.event;
        else
            e.failureUnheard = true;
        e.mgmt = nullptr;
        e.inUse = false;
    }
    if (lost)
        lost(PORT_EV_CONNECT_ERR, handle);
}

// Gives a connection error that came before the user watched for it, once it does; the table
// lock is not held across the callback.
void GiveUnheardFailure(WORD handle) {
    PortEventCallback lost = nullptr;
    {
        std::lock_guard lock(g_tableLock);
        PortEntry& e = g_ports[handle - 1];
        if (!e.failureUnheard || !e.event || !(e.mask & PORT_EV_CONNECT_ERR))
            return;
        e.failureUnheard = false;
        lost = e.event;
    }
    lost(PORT_EV_CONNECT_ERR, handle);
}

// The radio went away under a port still open (the daemon ended): no result will ever come for
// it again. Its user hears the link lost and the connection error, as when the driver reports
// a link loss, so that what it had under way ends with a failure now rather than at its timer.
void port_radio_gone(WORD handle, uint64_t generation) {
    PORT_TRACE(1, "RFC_IF - the radio is gone - handle: %d", handle);
    bool server = false;
    {
        std::lock_guard lock(g_tableLock);
        const PortEntry& e = g_ports[handle - 1];
        if (!e.inUse || e.generation != generation)
            return;
        server = e.server;
    }
    // a client port's user hears both here
    port_mgmt_dispatch(PORT_MGMT_LINK_LOST, handle, generation);
    if (!server)
        return;
    PortEventCallback lost = nullptr;
    {
        std::lock_guard lock(g_tableLock);
        const PortEntry& e = g_ports[handle - 1];
        if (e.inUse && e.generation == generation && (e.mask & PORT_EV_CONNECT_ERR))
            lost = e.event;
    }
    if (lost)
        lost(PORT_EV_CONNECT_ERR, handle);
}

// Whether the entry still holds the port a reader was started for.
bool ReaderCurrent(WORD handle, uint64_t generation) {
    std::lock_guard lock(g_tableLock);
    const PortEntry& e = g_ports[handle - 1];
    return e.inUse && e.generation == generation;
}

void port_read_thread(WORD handle, uint64_t generation, DWORD driverGeneration) {
    HANDLE driver = BtStack_OpenDriver();
    if (driver == INVALID_HANDLE_VALUE) {
        BtTrace(kTraceTypeLine, "Unable to open Zorian device...");
        return;
    }
    if (driver != BtStack_SharedHandle())
        BtStack_ReadDriverVersion(driver);
    PORT_TRACE(4, "RFC_IF - Read Thread Started - handle: %d", handle);
    // The result record, and room for the received bytes a data event may bring.
    std::vector<BYTE> reply(sizeof(PortResultReply) + port_read_ahead::kEventDataRoom);
    bool radioGone = false;
    bool lastEmpty = false;
    // The request names the port's generation: once the handle serves a later port, the driver
    // answers this reader "port gone" instead of handing it that port's results.
    PortResultRequest request{handle, driverGeneration};
    while (!BtStack_IsStopped() && ReaderCurrent(handle, generation)) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        PortResultReply result{};
        DWORD returned = 0;
        // While the user has not read what earlier events brought, the next event brings no
        // bytes: they stay in the driver's queue, whose limit holds the peer's writes back.
        const DWORD room = port_read_ahead::Held(handle) < port_read_ahead::kEventDataRoom
                               ? static_cast<DWORD>(reply.size())
                               : static_cast<DWORD>(sizeof result);
        if (!DeviceIoControl(driver, Zorian_IOCTL_PORT_RESULT, &request, sizeof request,
                             reply.data(), room, &returned, nullptr)) {
            radioGone = GetLastError() == ERROR_DEVICE_NOT_CONNECTED;
            PORT_TRACE(1, "Zorian_IOCTL_PORT_RESULT: failed LastError 0x%x", BtStack_LastError());
            break;
        }
        // An empty answer ends the read: the handle or the port was closed, or a reader of an
        // earlier port of this handle, not yet gone, asked after this one and took its place.
        // The port still being this reader's, it asks once more; a second empty answer in a
        // row ends it.
        if (returned == 0) {
            if (lastEmpty)
                break;
            lastEmpty = true;
            continue;
        }
        lastEmpty = false;
        if (returned < sizeof result)
            continue;
        std::memcpy(&result, reply.data(), sizeof result);
        if (result.handle == 0)
            continue;
        // What a reader of an earlier port took is not this port's: it is dropped, and the
        // reader ends.
        if (result.handle != handle || !ReaderCurrent(handle, generation))
            break;
        PORT_TRACE(4, "Port Event handle:%d: event:0x%x is management:%d", result.handle,
                   result.code, result.management);
        if (result.management) {
            if (result.code == PORT_MGMT_UP)
                port_read_ahead::Discard(handle);  // nothing of an earlier connection
            port_mgmt_dispatch(result.code, handle, generation);
            continue;
        }
        PortEventCallback callback = nullptr;
        if (result.code & PORT_EV_RXCHAR)
            port_read_ahead::NoteDataEvent(handle, reply.data() + sizeof result,
                                           returned - static_cast<DWORD>(sizeof result));
        {
            std::lock_guard lock(g_tableLock);
            PortEntry& e = g_ports[handle - 1];
            if (e.inUse && e.generation == generation)
                callback = e.event;
        }
        if (callback)
            callback(result.code, handle);
    }
    if (radioGone && !BtStack_IsStopped())
        port_radio_gone(handle, generation);
    BtStack_CloseOwnDriverHandle(driver);
    PORT_TRACE(4, "RFC_IF - Read Thread Exit - handle: %d", handle);
}

// Takes the finished or finishing reader out of an entry: joined, unless the caller is that
// reader, which then runs to its end on its own.
void ReleaseReader(ReaderThread reader) {
    if (!reader.joinable())
        return;
    if (reader.thread.get_id() == std::this_thread::get_id())
        reader.thread.detach();
    else
        reader.thread.join();
}

// Frees an entry; its reader is returned for the caller to release. Caller holds g_tableLock.
ReaderThread FreeEntryLocked(PortEntry& e) {
    e.inUse = false;
    e.mgmt = nullptr;
    e.event = nullptr;
    e.failureUnheard = false;
    e.generation = ++g_generations;  // what its reader still does is no longer this entry's
    return std::move(e.reader);
}

// A close request that failed because no driver holds the port any more: the stack's handle
// was closed (ERROR_INVALID_HANDLE) or the driver went away (ERROR_DEVICE_NOT_CONNECTED).
bool PortGoneWithDriver(int error) {
    return error == static_cast<int>(ERROR_INVALID_HANDLE) ||
           error == static_cast<int>(ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace

int RFCOMM_CreateConnection(WORD uuid16, BYTE scn, BYTE isServer, WORD mtu, const BYTE* peer,
                            WORD* handle, PortMgmtCallback mgmtCallback) {
    PORT_TRACE(3, "RFCOMM_CreateConnection() called SCN: %d is_server:%d mtu:%d", scn, isServer,
               mtu);
    PortOpenRequest request{};
    request.uuid16 = uuid16;
    request.scn = scn;
    request.isServer = isServer;
    request.mtu = mtu;
    if (peer)
        std::memcpy(request.peer, peer, sizeof request.peer);
    else
        std::memset(request.peer, 0xFF, sizeof request.peer);
    PORT_TRACE(3, "RFCOMM_CreateConnection()  BDA: %02X:%02X:%02X:%02X:%02X:%02X", request.peer[0],
               request.peer[1], request.peer[2], request.peer[3], request.peer[4], request.peer[5]);
    PortOpenReply reply{};
    DWORD returned = 0;
    if (!BtStack_Send(IOCTL_PORT_OPEN, &request, sizeof request, &reply, sizeof reply, &returned) ||
        returned != sizeof reply) {
        const int error = BtStack_LastError();
        PORT_TRACE(1, "IOCTL_PORT_OPEN failed - 0x%x...\n", error);
        return error != 0 ? error : PORT_FAILED;
    }
    PORT_TRACE(3, "RFCOMM_CreateConnection() completed result %d handle %d\n", reply.result,
               reply.handle);
    if (reply.result != 0 || !ValidHandle(reply.handle))
        return PORT_FAILED;
    const WORD h = reply.handle;
    g_retired.JoinFinished();
    port_read_ahead::Discard(h);
    ReaderThread left;
    {
        std::lock_guard lock(g_tableLock);
        PortEntry& e = g_ports[h - 1];
        // A reader left from the handle's last port (one whose close did not reach a driver)
        // may still wait in a request; it is not joined here, under the caller's locks, but
        // retired: the new generation keeps it from the new port, and the new reader's first
        // request ends one that already waits on it.
        left = FreeEntryLocked(e);
        e.inUse = true;
        e.server = isServer != 0;
        e.handle = h;
        e.mgmt = mgmtCallback;
        e.mask = 0;
        if (handle)
            *handle = h;
        const uint64_t generation = e.generation = ++g_generations;
        const DWORD driverGeneration = reply.generation;
        e.reader = ReaderThread::Start(
            [h, generation, driverGeneration] { port_read_thread(h, generation, driverGeneration); });
    }
    g_retired.Add(std::move(left));
    return PORT_SUCCESS;
}

int RFCOMM_RemoveConnection(WORD handle) {
    if (!ValidHandle(handle)) {
        PORT_TRACE(1, "RFCOMM_RemoveConnection() BAD handle:%d", handle);
        return PORT_BAD_HANDLE;
    }
    PORT_TRACE(3, "RFCOMM_RemoveConnection() handle:%d", handle);
    g_retired.JoinFinished();
    if (!BtStack_Send(IOCTL_PORT_CLOSE, &handle, sizeof handle)) {
        const int error = BtStack_LastError();
        PORT_TRACE(1, "IOCTL_PORT_CLOSE failed - 0x%x...\n", error);
        // With no driver holding the port there is nothing left to close: the entry is freed
        // all the same, or its reader would stay behind for the handle's next port.
        if (!PortGoneWithDriver(error))
            return PORT_FAILED;
    }
    ReaderThread reader;
    {
        std::lock_guard lock(g_tableLock);
        reader = FreeEntryLocked(g_ports[handle - 1]);
    }
    // The close (or the driver's end) ended the reader's pending request; a callback it is
    // running finishes first.
    ReleaseReader(std::move(reader));
    port_read_ahead::Discard(handle);
    return PORT_SUCCESS;
}

int PORT_SetEventCallback(WORD handle, PortEventCallback callback) {
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    PORT_TRACE(3, "PORT_SetEventCallback() handle:%d", handle);
    {
        std::lock_guard lock(g_tableLock);
        g_ports[handle - 1].event = callback;
    }
    GiveUnheardFailure(handle);
    return PORT_SUCCESS;
}

int PORT_SetEventMask(WORD handle, DWORD mask) {
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    PORT_TRACE(3, "PORT_SetEventMask() handle:%d mask:0x%x", handle, mask);
    PortMaskRequest request{handle, mask};
    if (!BtStack_Send(IOCTL_PORT_EVENT_MASK, &request, sizeof request)) {
        PORT_TRACE(1, "IOCTL_PORT_EVENT_MASK failed - 0x%x...\n", BtStack_LastError());
        return PORT_FAILED;
    }
    {
        std::lock_guard lock(g_tableLock);
        g_ports[handle - 1].mask = mask;
    }
    GiveUnheardFailure(handle);
    return PORT_SUCCESS;
}

int PORT_CheckConnection(WORD handle, BYTE* peer, WORD* mtu) {
    PORT_TRACE(3, "PORT_CheckConnection() handle:%d", handle);
    PortCheckReply reply{};
    const int rc = HandleQuery(handle, IOCTL_PORT_CHECK_CONNECTION, &reply, sizeof reply,
                               "IOCTL_PORT_CHECK_CONNECTION failed - 0x%x...\n");
    if (rc != PORT_SUCCESS)
        return rc;
    if (peer)
        std::memcpy(peer, reply.peer, sizeof reply.peer);
    if (mtu)
        *mtu = reply.mtu;
    return PORT_SUCCESS;
}

int PORT_Control(WORD handle, BYTE signal) {
    PORT_TRACE(3, "PORT_Control() handle:%d signal:%d", handle, signal);
    // A LAN access link the driver serves is no port of this table, but takes the signals.
    if (handle >= PORT_FIRST_LAN_HANDLE && handle <= PORT_LAST_LAN_HANDLE)
        return SendByteRequest(handle, IOCTL_PORT_CONTROL, signal,
                               "IOCTL_PORT_CONTROL failed - 0x%x...\n");
    return ByteRequest(handle, IOCTL_PORT_CONTROL, signal, "IOCTL_PORT_CONTROL failed - 0x%x...\n");
}

int PORT_ClearError(WORD handle, WORD* errors, BYTE* status8) {
    PORT_TRACE(3, "PORT_ClearError() handle:%d", handle);
    PortClearErrorReply reply{};
    const int rc = HandleQuery(handle, IOCTL_PORT_CLEAR_ERROR, &reply, sizeof reply,
                               "IOCTL_PORT_CLEAR_ERROR failed - 0x%x...\n");
    if (rc != PORT_SUCCESS)
        return rc;
    if (errors)
        *errors = reply.errors;
    CountKeptBytes(handle, reply.status);
    if (status8)
        std::memcpy(status8, reply.status, sizeof reply.status);
    return PORT_SUCCESS;
}

int PORT_Purge(WORD handle, BYTE flags) {
    PORT_TRACE(3, "PORT_Purge() handle:%d flags:0x%x", handle, flags);
    const int rc =
        ByteRequest(handle, IOCTL_PORT_PURGE, flags, "IOCTL_PORT_PURGE failed - 0x%x...\n");
    if (rc == PORT_SUCCESS && (flags & PORT_PURGE_RXCLEAR))
        port_read_ahead::Discard(handle);
    return rc;
}

int PORT_ReadData(WORD handle, BYTE* buffer, WORD maxLength, WORD* count) {
    if (count)
        *count = 0;
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    PORT_TRACE(3, "PORT_ReadData() handle:%d max:%d", handle, maxLength);
    DWORD returned = 0;
    if (!port_read_ahead::Read(handle, buffer, maxLength, &returned, DriverReadOf(handle)))
        return PORT_FAILED;
    if (count)
        *count = static_cast<WORD>(returned);
    return PORT_SUCCESS;
}

int PORT_WriteData(WORD handle, const BYTE* data, WORD length, WORD* written) {
    if (written)
        *written = 0;
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    PORT_TRACE(3, "PORT_WriteData() handle:%d len:%d", handle, length);
    const size_t size = sizeof(PortWriteHeader) + length;
    // One request block per writing thread, kept between writes: a stream of writes allocates
    // once, not once per write.
    thread_local std::vector<BYTE> block;
    if (block.size() < size)
        block.resize(size);
    PortWriteHeader header{};
    header.handle = handle;
    header.length = length;
    std::memcpy(block.data(), &header, sizeof header);
    if (length)
        std::memcpy(block.data() + sizeof header, data, length);
    WORD count = 0;
    DWORD returned = 0;
    const bool sent = BtStack_Send(IOCTL_PORT_WRITE, block.data(), static_cast<DWORD>(size),
                                   &count, sizeof count, &returned);
    const int error = BtStack_LastError();
    if (!sent) {
        PORT_TRACE(1, "IOCTL_PORT_WRITE failed - 0x%x...\n", error);
        return PORT_FAILED;
    }
    if (returned < sizeof count)
        count = 0;
    count = std::min(count, length);
    if (count < length)
        PORT_TRACE(4, "PORT_WriteData written %d", count);
    if (written)
        *written = count;
    return PORT_SUCCESS;
}

int PORT_AssignCom(WORD handle, BYTE comPort) {
    PORT_TRACE(3, "PORT_AssignCom() handle:%d com:%d", handle, comPort);
    return ByteRequest(handle, IOCTL_PORT_ASSIGN_COM, comPort,
                       "IOCTL_PORT_ASSIGN_COM failed - 0x%x...\n");
}

BYTE RFCOMM_AllocateSCN(const GUID* serviceUuid, const char* serviceName) {
    ScnAllocateRequest request{};
    if (serviceUuid)
        GuidToDriverUuid(*serviceUuid, request.uuid);
    if (serviceName)
        std::strncpy(request.name, serviceName, PORT_NAME_MAX);
    PORT_TRACE(3, "RFCOMM_AllocateSCN() name:%s", request.name);
    BYTE scn = 0;
    DWORD returned = 0;
    if (!BtStack_Send(IOCTL_PORT_ALLOCATE_SCN, &request, sizeof request, &scn, sizeof scn,
                      &returned)) {
        PORT_TRACE(1, "RFCOMM_IF - RFCOMM_AllocateSCN IOCtl failed, Code: %d", BtStack_LastError());
        return 0;
    }
    return returned == sizeof scn ? scn : 0;
}

void RFCOMM_FreeSCN(BYTE scn) {
    PORT_TRACE(3, "RFCOMM_FreeSCN() scn:%d", scn);
    if (!BtStack_Send(IOCTL_PORT_FREE_SCN, &scn, sizeof scn))
        PORT_TRACE(1, "RFCOMM_IF - RFCOMM_FreeSCN IOCtl failed, Code: %d", BtStack_LastError());
}

int PORT_GetConnectionStats(WORD handle, BtConnectionStats* stats) {
    PORT_TRACE(3, "PORT_GetConnectionStats() handle:%d", handle);
    if (!BtStack_ReadLinkStatistics(IOCTL_PORT_STATS, &handle, sizeof handle, stats)) {
        PORT_TRACE(1, "RFCOMM_IF - PORT_GetConnectionStats IOCtl failed, Code: %d",
                   BtStack_LastError());
        return PORT_FAILED;
    }
    return PORT_SUCCESS;
}

void PORT_SetTraceLevel(BYTE level) {
    BYTE echo = 0;
    DWORD returned = 0;
    if (!BtStack_Send(IOCTL_PORT_TRACE_LEVEL, &level, sizeof level, &echo, sizeof echo, &returned))
        PORT_TRACE(1, "RFCOMM_IF - PORT_SetTraceLevel IOCtl failed, Code: %d", BtStack_LastError());
    g_rfcommTraceLevel.store(level);
}

int PORT_SetState(WORD handle, const BYTE* state9) {
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    PORT_TRACE(3, "PORT_SetState() handle:%d", handle);
    PortStateRequest request{};
    request.handle = handle;
    if (state9)
        std::memcpy(request.state, state9, PORT_STATE_LEN);
    if (!BtStack_Send(IOCTL_PORT_SETSTATE, &request, sizeof request)) {
        PORT_TRACE(1, "IOCTL_PORT_SETSTATE failed - 0x%x...\n", BtStack_LastError());
        return PORT_FAILED;
    }
    return PORT_SUCCESS;
}

int PORT_GetState(WORD handle, BYTE* state9) {
    PORT_TRACE(3, "PORT_GetState() handle:%d", handle);
    BYTE state[PORT_STATE_LEN] = {};
    const int rc = HandleQuery(handle, IOCTL_PORT_GETSTATE, state, sizeof state,
                               "IOCTL_PORT_GETSTATE failed - 0x%x...\n");
    if (rc == PORT_SUCCESS && state9)
        std::memcpy(state9, state, sizeof state);
    return rc;
}

int PORT_FlowControl(WORD handle, BYTE enable) {
    PORT_TRACE(3, "PORT_FlowControl() enable:%d", enable);
    return ByteRequest(handle, IOCTL_PORT_FLOW_CONTROL, enable,
                       "IOCTL_PORT_FLOW_CONTROL failed - 0x%x...\n");
}

int PORT_GetModemStatus(WORD handle, BYTE* status) {
    PORT_TRACE(3, "PORT_GetModemStatus() handle:%d", handle);
    BYTE value = 0;
    const int rc = HandleQuery(handle, IOCTL_PORT_GET_MODEMSTATUS, &value, sizeof value,
                               "IOCTL_PORT_GET_MODEMSTATUS failed - 0x%x...\n");
    if (rc == PORT_SUCCESS && status)
        *status = value;
    return rc;
}

int PORT_SendError(WORD handle, BYTE error) {
    PORT_TRACE(3, "PORT_SendError() handle:%d error:0x%x", handle, error);
    return ByteRequest(handle, IOCTL_PORT_SEND_ERROR, error,
                       "IOCTL_PORT_SEND_ERROR failed - 0x%x...\n");
}

int PORT_GetQueueStatus(WORD handle, BYTE* status8) {
    PORT_TRACE(3, "PORT_GetQueueStatus() handle:%d", handle);
    BYTE value[PORT_QUEUE_STATUS_LEN] = {};
    const int rc = HandleQuery(handle, IOCTL_PORT_GET_QUEUESTATUS, value, sizeof value,
                               "IOCTL_PORT_GET_QUEUESTATUS failed - 0x%x...\n");
    if (rc != PORT_SUCCESS)
        return rc;
    CountKeptBytes(handle, value);
    if (status8)
        std::memcpy(status8, value, sizeof value);
    return rc;
}

int PORT_Read(WORD handle, StackMsgHeader** buffer) {
    if (buffer)
        *buffer = nullptr;
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    auto* msg = static_cast<StackMsgHeader*>(GKI_get_pool_buffer(PORT_READ_POOL));
    if (!msg)
        return PORT_SUCCESS;
    const DWORD room = GKI_get_buffer_size(msg) - sizeof(StackMsgHeader);
    DWORD returned = 0;
    if (!port_read_ahead::Read(handle, reinterpret_cast<BYTE*>(msg + 1), room, &returned,
                               DriverReadOf(handle))) {
        GKI_free_buffer(msg);
        return PORT_FAILED;
    }
    msg->offset = 0;
    msg->length = static_cast<uint16_t>(returned);
    if (buffer)
        *buffer = msg;
    else
        GKI_free_buffer(msg);
    return PORT_SUCCESS;
}

int PORT_Write(WORD handle, StackMsgHeader* buffer) {
    if (!ValidHandle(handle))
        return PORT_BAD_HANDLE;
    if (!buffer)
        return PORT_FAILED;
    // The request goes right in front of the payload, over the header; a payload that starts
    // too close to the buffer's start leaves no room for it.
    BYTE* payload = StackMsgPayload(buffer);
    if (sizeof(StackMsgHeader) + buffer->offset < sizeof(PortWriteHeader))
        return PORT_FAILED;
    const WORD length = buffer->length;
    PortWriteHeader header{};
    header.handle = handle;
    header.length = length;
    BYTE* request = payload - sizeof header;
    std::memcpy(request, &header, sizeof header);
    WORD count = 0;
    if (!BtStack_Send(IOCTL_PORT_WRITE, request, sizeof header + length, &count, sizeof count)) {
        PORT_TRACE(1, "IOCTL_PORT_WRITE failed - 0x%x...\n", BtStack_LastError());
        return PORT_FAILED;
    }
    GKI_free_buffer(buffer);
    return PORT_SUCCESS;
}

int PORT_Test(WORD handle, DWORD value, DWORD length) {
    PortTestRequest request{handle, value, length};
    if (!BtStack_Send(IOCTL_PORT_WRITE, &request, sizeof request)) {
        PORT_TRACE(1, "IOCTL_PORT_WRITE failed - 0x%x...\n", BtStack_LastError());
        return PORT_FAILED;
    }
    return PORT_SUCCESS;
}

void PortTableReset() {
    port_read_ahead::DiscardAll();
    std::lock_guard lock(g_tableLock);
    for (auto& e : g_ports) {
        e.inUse = false;
        e.mgmt = nullptr;
        e.event = nullptr;
    }
}

void PortTableDriverLost() {
    port_read_ahead::DiscardAll();
    std::vector<ReaderThread> readers;
    {
        std::lock_guard lock(g_tableLock);
        for (auto& e : g_ports)
            if (e.inUse)
                readers.push_back(FreeEntryLocked(e));
    }
    for (auto& r : readers)
        g_retired.Add(std::move(r));
    g_retired.JoinFinished();
}
