#include "stack/rfcomm/port.h"

#include "drivers/interface/port_records.h"
#include "platform/trace.h"
#include "stack/driver/driver_channel.h"
#include "stack/driver/reader_table.h"
#include "stack/driver/driver_uuid.h"
#include "stack/btu/btu.h"
#include "stack/gki/gki.h"
#include "stack/rfcomm/port_read_ahead.h"
#include "win32/device.h"
#include "win32/windows.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#define PORT_TRACE(level, ...) BT_TRACE_IF(g_rfcommTraceLevel, (level), __VA_ARGS__)

namespace {

constexpr uint8_t PORT_READ_POOL = 3;

// One open port. The table owns the port's reader thread, and for a port whose results the BTU
// task also takes, the state both share (`onTask`): whoever closes the port joins the reader and
// waits for the task's callback, so a closing caller knows that no callback of the port still
// runs. `generation` tells a reader whether the entry still holds the port it was started for: the
// driver gives a closed port's handle to the next port opened, and a reader of the earlier port
// must never serve it.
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
    std::shared_ptr<struct TaskPolledPort> onTask;  // see TaskPolledPort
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

// What a port's result reader does after one answer to its result read.
enum class ResultStep { kReadAgain, kEnd, kRadioGone };

// A reader's state between its result reads.
struct ResultReader {
    WORD handle;
    uint64_t generation;
    bool lastEmpty = false;
};

// The room a result read offers: while the user has not read what earlier events brought, the
// next event brings no bytes; they stay in the driver's queue, whose limit holds the peer's
// writes back.
DWORD ResultReadRoom(WORD handle) {
    return port_read_ahead::Held(handle) < port_read_ahead::kEventDataRoom
               ? static_cast<DWORD>(sizeof(PortResultReply) + port_read_ahead::kEventDataRoom)
               : static_cast<DWORD>(sizeof(PortResultReply));
}

// Handles one answer to a port's result read (`returned` bytes at `data`, or the request's
// failure), running the port's callbacks on the calling thread with no lock held.
ResultStep HandlePortResult(ResultReader& reader, bool ok, DWORD error, const BYTE* data,
                            DWORD returned) {
    const WORD handle = reader.handle;
    if (!ok) {
        PORT_TRACE(1, "Zorian_IOCTL_PORT_RESULT: failed LastError 0x%x", error);
        return error == ERROR_DEVICE_NOT_CONNECTED ? ResultStep::kRadioGone : ResultStep::kEnd;
    }
    // An empty answer ends the read: the handle or the port was closed, or a reader of an
    // earlier port of this handle, not yet gone, asked after this one and took its place.
    // The port still being this reader's, it asks once more; a second empty answer in a
    // row ends it.
    if (returned == 0) {
        if (reader.lastEmpty)
            return ResultStep::kEnd;
        reader.lastEmpty = true;
        return ResultStep::kReadAgain;
    }
    reader.lastEmpty = false;
    PortResultReply result{};
    if (returned < sizeof result)
        return ResultStep::kReadAgain;
    std::memcpy(&result, data, sizeof result);
    if (result.handle == 0)
        return ResultStep::kReadAgain;
    // What a reader of an earlier port took is not this port's: it is dropped, and the
    // reader ends.
    if (result.handle != handle || !ReaderCurrent(handle, reader.generation))
        return ResultStep::kEnd;
    PORT_TRACE(4, "Port Event handle:%d: event:0x%x is management:%d", result.handle, result.code,
               result.management);
    if (result.management) {
        if (result.code == PORT_MGMT_UP)
            port_read_ahead::Discard(handle);  // nothing of an earlier connection
        port_mgmt_dispatch(result.code, handle, reader.generation);
        return ResultStep::kReadAgain;
    }
    PortEventCallback callback = nullptr;
    if (result.code & PORT_EV_RXCHAR)
        port_read_ahead::NoteDataEvent(handle, data + sizeof result,
                                       returned - static_cast<DWORD>(sizeof result));
    {
        std::lock_guard lock(g_tableLock);
        PortEntry& e = g_ports[handle - 1];
        if (e.inUse && e.generation == reader.generation)
            callback = e.event;
    }
    if (callback)
        callback(result.code, handle);
    return ResultStep::kReadAgain;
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
    ResultReader reader{handle, generation};
    ResultStep step = ResultStep::kReadAgain;
    // The request names the port's generation: once the handle serves a later port, the driver
    // answers this reader "port gone" instead of handing it that port's results.
    PortResultRequest request{handle, driverGeneration};
    while (step == ResultStep::kReadAgain && !BtStack_IsStopped() &&
           ReaderCurrent(handle, generation)) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        DWORD returned = 0;
        const bool ok = DeviceIoControl(driver, Zorian_IOCTL_PORT_RESULT, &request, sizeof request,
                                        reply.data(), ResultReadRoom(handle), &returned, nullptr);
        step = HandlePortResult(reader, ok, ok ? 0 : GetLastError(), reply.data(), returned);
    }
    if (step == ResultStep::kRadioGone && !BtStack_IsStopped())
        port_radio_gone(handle, generation);
    BtStack_CloseOwnDriverHandle(driver);
    PORT_TRACE(4, "RFC_IF - Read Thread Exit - handle: %d", handle);
}

// A port whose results both a reader thread and the BTU task take: opened on the task without a
// management callback, as the OBEX engine opens its ports, whose event callback only hands each
// event to the task. Its result read is posted without waiting, on a driver handle of its own.
// While the task sleeps, the port's reader sleeps in epoll_wait on that handle's socket and
// takes each answer, as any port's reader does. While the task is awake (from its awake poll
// after a message until it sleeps again), the task has taken the socket out of the reader's set
// (GKI_set_descriptor_wait): it polls the socket and takes the answers itself, and the reader is
// not woken. Either way a result is taken and handled under the port's claim, so that exactly
// one thread handles each, in the driver's order, and posts the next read right after it.
struct TaskPolledPort {
    ResultReader reader;
    DWORD driverGeneration = 0;
    HANDLE driver = INVALID_HANDLE_VALUE;
    std::shared_ptr<win32::DeviceConnection> connection;
    int socket = -1;     // where the read's answer comes (the connection's answer descriptor)
    int stop = -1;       // eventfd: written when the reader is to end
    int readerSet = -1;  // the reader's epoll set: `stop`, and `socket` unless the task took it
    // Held by the thread that takes and handles one result, its callbacks included, as a
    // reader's join covers its callbacks; `claimant` names that thread.
    std::mutex claim;
    std::atomic<std::thread::id> claimant;
    // The claim holder's: the read waiting for its answer, and the room it offered.
    std::unique_ptr<win32::PendingReply> pending;
    DWORD pendingRoom = 0;
    // No further result is read: the port was freed, or its reads ended.
    std::atomic<bool> done{false};
    // How many results were taken, for a reader to tell whether one was taken since its wait
    // began (so that what woke it may be gone). Changed under the claim.
    std::atomic<uint64_t> taken{0};
    // `socket` is out of `readerSet`, with the task (set by the task alone).
    std::atomic<bool> withTask{false};

    ~TaskPolledPort() {
        pending.reset();
        connection.reset();
        BtStack_CloseOwnDriverHandle(driver);
        if (readerSet >= 0)
            ::close(readerSet);
        if (stop >= 0)
            ::close(stop);
    }
    // Posts the next result read; false when it could not go.
    bool PostRead() {
        PortResultRequest request{reader.handle, driverGeneration};
        pendingRoom = ResultReadRoom(reader.handle);
        pending = connection->Post(Zorian_IOCTL_PORT_RESULT,
                                   {reinterpret_cast<const uint8_t*>(&request), sizeof request},
                                   pendingRoom);
        return pending != nullptr;
    }
    void WakeReaderToStop() const {
        const uint64_t one = 1;
        while (::write(stop, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // Moves `socket` into or out of the reader's set (the BTU task only).
    void SetWithTask(bool toTask) {
        if (withTask == toTask)
            return;
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = socket;
        ::epoll_ctl(readerSet, toTask ? EPOLL_CTL_DEL : EPOLL_CTL_ADD, socket, &watch);
        withTask = toTask;
    }
};

// Opens the port's own driver handle on the task, with the reader's epoll set, and posts its
// first result read: null when the handle's connection cannot be polled (then a plain reader
// thread serves the port).
std::shared_ptr<TaskPolledPort> OpenTaskPolledPort(WORD handle, uint64_t generation,
                                                   DWORD driverGeneration) {
    HANDLE driver = BtStack_OpenDriver();
    if (driver == INVALID_HANDLE_VALUE)
        return nullptr;
    auto connection = win32::DeviceConnectionOf(driver);
    if (!connection || connection->AnswerDescriptor() < 0 || driver == BtStack_SharedHandle()) {
        BtStack_CloseOwnDriverHandle(driver);
        return nullptr;
    }
    BtStack_ReadDriverVersion(driver);
    auto port = std::make_shared<TaskPolledPort>();
    port->reader = ResultReader{handle, generation};
    port->driverGeneration = driverGeneration;
    port->driver = driver;
    port->connection = std::move(connection);
    port->socket = port->connection->AnswerDescriptor();
    port->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    port->readerSet = ::epoll_create1(EPOLL_CLOEXEC);
    if (port->stop < 0 || port->readerSet < 0)
        return nullptr;
    for (const int fd : {port->stop, port->socket}) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = fd;
        if (::epoll_ctl(port->readerSet, EPOLL_CTL_ADD, fd, &watch) != 0)
            return nullptr;
    }
    if (!port->PostRead())
        return nullptr;
    return port;
}

// Takes the answer of the port's result read, its socket found readable just now, under the
// port's claim, handles it as a reader does and posts the next read. When another thread holds
// the claim, the answer is left to it: the task only takes a socket the reader does not watch,
// and the reader wakes only for a socket the task does not hold, so neither is left waiting.
// The readiness seen may have been of an answer the other took meanwhile; then nothing is
// taken, and the next answer makes the socket readable again for whichever of them watches it.
// A reader tells this by `takenBefore` (the port's count of results taken when its wait began),
// so that a reader woken just before the task took its socket takes none of the answers the
// task is there for. And no taker waits here for an answer that has not come: on the task it
// would wait for what only its own work brings. Returns false once the port's results are no
// longer read.
bool TakePortResult(TaskPolledPort& port, std::optional<uint64_t> takenBefore = std::nullopt) {
    std::unique_lock claim(port.claim, std::try_to_lock);
    if (!claim.owns_lock())
        return !port.done;
    if (port.done)
        return false;
    if (takenBefore && *takenBefore != port.taken)
        return true;
    std::optional<win32::DeviceReply> reply = port.pending->TakeIfCome();
    if (!reply)
        return true;
    port.pending.reset();
    ++port.taken;
    port.claimant = std::this_thread::get_id();
    const WORD handle = port.reader.handle;
    // Never more than the read offered, whatever the answer says.
    const DWORD returned =
        static_cast<DWORD>(std::min<size_t>(reply->out.size(), port.pendingRoom));
    ResultStep step =
        HandlePortResult(port.reader, reply->ok, reply->error, reply->out.data(), returned);
    if (step == ResultStep::kReadAgain &&
        (BtStack_IsStopped() || !ReaderCurrent(handle, port.reader.generation) || !port.PostRead()))
        step = ResultStep::kEnd;
    const bool ended = step != ResultStep::kReadAgain;
    if (ended)
        port.done = true;
    port.claimant = std::thread::id();
    claim.unlock();
    if (ended)
        port.WakeReaderToStop();
    if (step == ResultStep::kRadioGone && !BtStack_IsStopped())
        port_radio_gone(handle, port.reader.generation);
    return !ended;
}

// The port's reader: takes the answers that come while the socket is in its set, until the
// port is done.
void TaskPolledReader(const std::shared_ptr<TaskPolledPort>& port) {
    PORT_TRACE(4, "RFC_IF - Read Thread Started - handle: %d", port->reader.handle);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    for (;;) {
        const uint64_t takenBefore = port->taken;
        epoll_event ready[2];
        const int count = ::epoll_wait(port->readerSet, ready, 2, -1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            PORT_TRACE(1, "RFC_IF - Read Thread wait failed: %d", errno);
            break;
        }
        bool answer = false;
        bool stop = false;
        for (int n = 0; n < count; ++n)
            (ready[n].data.fd == port->stop ? stop : answer) = true;
        if (stop || BtStack_IsStopped() || (answer && !TakePortResult(*port, takenBefore)))
            break;
    }
    PORT_TRACE(4, "RFC_IF - Read Thread Exit - handle: %d", port->reader.handle);
}

// The ports whose sockets the BTU task took, in the order of the descriptors it polls (the task
// only), and how many times it took them: a callback that waits on the task again takes anew.
std::vector<std::shared_ptr<TaskPolledPort>> g_withTask;
uint64_t g_taskTakes = 0;

int TakeSocketsToTask(pollfd* fds, int room) {
    static std::vector<std::shared_ptr<TaskPolledPort>> served;  // the task only
    served.clear();
    {
        std::lock_guard lock(g_tableLock);
        for (const PortEntry& e : g_ports)
            if (e.inUse && e.onTask && !e.onTask->done && static_cast<int>(served.size()) < room)
                served.push_back(e.onTask);
    }
    // A port taken earlier and no longer served is not given back: its reader is ending.
    g_withTask.swap(served);
    served.clear();
    ++g_taskTakes;
    for (size_t n = 0; n < g_withTask.size(); ++n) {
        g_withTask[n]->SetWithTask(true);
        fds[n] = pollfd{g_withTask[n]->socket, POLLIN, 0};
    }
    return static_cast<int>(g_withTask.size());
}

void ServeTaskSockets(const pollfd* fds, int count) {
    const uint64_t take = g_taskTakes;
    for (int n = 0; n < count && take == g_taskTakes; ++n) {
        if (fds[n].revents == 0 || static_cast<size_t>(n) >= g_withTask.size())
            continue;
        const std::shared_ptr<TaskPolledPort> port = g_withTask[n];
        TakePortResult(*port);
    }
}

void GiveSocketsBack() {
    for (const auto& port : g_withTask)
        port->SetWithTask(false);
    g_withTask.clear();
}

const GkiDescriptorWait kTaskPortWait{TakeSocketsToTask, ServeTaskSockets, GiveSocketsBack};

// Ends the reader of a task-polled port that was freed (FreeEntryLocked marked it done).
void StopTaskPolledPort(const std::shared_ptr<TaskPolledPort>& port) {
    if (port)
        port->WakeReaderToStop();
}

// Waits until no other thread handles a result of `port` (its reader was joined, so only the
// task can), unless the caller is the one handling it.
void WaitForTaskPolledPort(const std::shared_ptr<TaskPolledPort>& port) {
    if (port && port->claimant != std::this_thread::get_id())
        std::lock_guard claim(port->claim);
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

// Frees an entry; its reader is returned for the caller to release, and its task-polled state
// put in `onTask`, done, for the caller to stop (StopTaskPolledPort) once it has let the lock
// go. Caller holds g_tableLock.
ReaderThread FreeEntryLocked(PortEntry& e, std::shared_ptr<TaskPolledPort>& onTask) {
    e.inUse = false;
    e.mgmt = nullptr;
    e.event = nullptr;
    e.failureUnheard = false;
    e.generation = ++g_generations;  // what its reader still does is no longer this entry's
    onTask = std::move(e.onTask);
    if (onTask)
        onTask->done = true;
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
    // A port opened on the BTU task without a management callback has its results taken by the
    // task while it is awake, and by its reader while the task sleeps: that is the OBEX engine's,
    // whose event callback only hands each event to the task. A port with a management callback
    // (serial, audio, whose callbacks take their service's locks) keeps a reader of its own
    // alone wherever it was opened. The port's handle is opened and its first result read
    // posted before the entry is filled, so that no lock is held across them.
    uint64_t taskGeneration = 0;
    std::shared_ptr<TaskPolledPort> served;
    if (mgmtCallback == nullptr && GKI_on_task(BTU_TASK_ID)) {
        {
            std::lock_guard lock(g_tableLock);
            taskGeneration = ++g_generations;
        }
        served = OpenTaskPolledPort(h, taskGeneration, reply.generation);
        if (served)
            GKI_set_descriptor_wait(BTU_TASK_ID, &kTaskPortWait);
    }
    ReaderThread left;
    std::shared_ptr<TaskPolledPort> leftOnTask;
    {
        std::lock_guard lock(g_tableLock);
        PortEntry& e = g_ports[h - 1];
        // A reader left from the handle's last port (one whose close did not reach a driver)
        // may still wait in a request; it is not joined here, under the caller's locks, but
        // retired: the new generation keeps it from the new port, and the new reader's first
        // request ends one that already waits on it.
        left = FreeEntryLocked(e, leftOnTask);
        e.inUse = true;
        e.server = isServer != 0;
        e.handle = h;
        e.mgmt = mgmtCallback;
        e.mask = 0;
        if (handle)
            *handle = h;
        if (served) {
            e.generation = taskGeneration;
            e.onTask = served;
            e.reader = ReaderThread::Start([served] { TaskPolledReader(served); });
        } else {
            const uint64_t generation = e.generation = ++g_generations;
            const DWORD driverGeneration = reply.generation;
            e.reader = ReaderThread::Start([h, generation, driverGeneration] {
                port_read_thread(h, generation, driverGeneration);
            });
        }
    }
    StopTaskPolledPort(leftOnTask);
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
    std::shared_ptr<TaskPolledPort> onTask;
    {
        std::lock_guard lock(g_tableLock);
        reader = FreeEntryLocked(g_ports[handle - 1], onTask);
    }
    // The close (or the driver's end) ended the reader's pending request; a callback it is
    // running finishes first.
    StopTaskPolledPort(onTask);
    ReleaseReader(std::move(reader));
    WaitForTaskPolledPort(onTask);
    port_read_ahead::Discard(handle);
    return PORT_SUCCESS;
}

bool RFCOMM_TaskHoldsPort(WORD handle) {
    if (handle < 1 || handle > PORT_MAX_HANDLES)
        return false;
    std::lock_guard lock(g_tableLock);
    const PortEntry& e = g_ports[handle - 1];
    return e.inUse && e.onTask && e.onTask->withTask;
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
    const bool sent = BtStack_Send(IOCTL_PORT_WRITE, block.data(), static_cast<DWORD>(size), &count,
                                   sizeof count, &returned);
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
    std::vector<std::shared_ptr<TaskPolledPort>> onTask(PORT_MAX_HANDLES);
    {
        std::lock_guard lock(g_tableLock);
        for (size_t n = 0; n < PORT_MAX_HANDLES; ++n)
            if (g_ports[n].inUse)
                readers.push_back(FreeEntryLocked(g_ports[n], onTask[n]));
    }
    for (const auto& port : onTask)
        StopTaskPolledPort(port);
    for (auto& r : readers)
        g_retired.Add(std::move(r));
    g_retired.JoinFinished();
}
