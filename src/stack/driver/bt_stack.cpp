#include "stack/driver/bt_stack.h"

#include "stack/btm/btm_events.h"
#include "stack/btu/btu.h"
#include "stack/driver/bcsp_port.h"
#include "stack/driver/driver_channel.h"
#include "drivers/interface/driver_codes.h"
#include "stack/driver/os_family.h"
#include "stack/driver/stack_trace.h"
#include "stack/driver/trace_if.h"
#include "stack/gap/gap_api.h"
#include "stack/gki/gki.h"
#include "stack/l2cap/l2cap_api.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_disc_db.h"
#include "win32/com/class_objects.h"
#include "win32/windows.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

constexpr UINT STACK_TICK_MS = 1000;

std::array<std::atomic<ProtocolTraceCallback>, 8> g_traceCallbacks{};

StackLayerHooks g_hooks;

struct StackControl {
    StackTransportConfig config{};
    DWORD targetId = 0;

    // The thread timer and the thread that owns it (only that thread can kill it).
    std::atomic<UINT_PTR> timerId{0};

    // Tick countdowns: stack start at the first tick, connection manager at the second.
    std::atomic<int> startCountdown{1};
    std::atomic<int> connMgrCountdown{2};
    std::atomic<int> addTargetCountdown{0};
    std::atomic<int> deleteTargetCountdown{0};

    // Set by the shutdown's deregistration, cleared by the next initialisation: until the stop
    // that follows, the stack is meant to run without a registration.
    std::atomic<bool> closing{false};

    // Makes the add-target and delete-target requests single-flight. It lives as long as the
    // process: the window procedure may still reach the targets after a stop.
    std::mutex controlLock;
    bool addInProgress = false;
    bool deleteInProgress = false;

    // The transport driver's handle: held shared while a request runs on it, exclusively while
    // it is opened or closed.
    std::shared_mutex transportLock;
    HANDLE transport = INVALID_HANDLE_VALUE;
};

StackControl& Control() {
    static StackControl control;
    return control;
}

ProtocolTraceCallback TraceCallbackFromToken(DWORD token) {
    if (token == 0 || token > g_traceCallbacks.size())
        return nullptr;
    return g_traceCallbacks[token - 1].load();
}

void BtStack_AddTarget() {
    StackControl& c = Control();
    {
        std::lock_guard lock(c.controlLock);
        if (c.addInProgress)
            return;
        c.addInProgress = true;
    }
    TransportAddTargetRecord record{};
    std::snprintf(record.portName, sizeof record.portName, "COM%d", c.config.comPort);
    record.baudRate = c.config.baudRate;
    record.byteSize = c.config.byteSize;
    record.parity = c.config.parity;
    record.stopBits = c.config.stopBits;
    record.flowControl = c.config.flowControl;
    DWORD targetId = 0;
    DWORD returned = 0;
    BOOL sent = FALSE;
    {
        std::shared_lock transport(c.transportLock);
        if (c.transport != INVALID_HANDLE_VALUE)
            sent = DeviceIoControl(c.transport, IOCTL_TRANSPORT_ADD_TARGET, &record, sizeof record,
                                   &targetId, sizeof targetId, &returned, nullptr);
        else
            SetLastError(ERROR_INVALID_HANDLE);
    }
    DWORD error = GetLastError();
    {
        std::lock_guard lock(c.controlLock);
        c.addInProgress = false;
        if (sent && returned == sizeof targetId)
            c.targetId = targetId;
    }
    if (sent && returned == sizeof targetId)
        STACK_TRACE(0, "Add target completed\n");
    else
        STACK_TRACE(1, "AddTarget failed - 0x%x...\n", error);
}

void BtStack_DeleteTarget() {
    StackControl& c = Control();
    DWORD targetId;
    {
        std::lock_guard lock(c.controlLock);
        if (c.deleteInProgress)
            return;
        c.deleteInProgress = true;
        targetId = c.targetId;
    }
    DWORD returned = 0;
    BOOL sent = FALSE;
    {
        std::shared_lock transport(c.transportLock);
        if (c.transport != INVALID_HANDLE_VALUE)
            sent = DeviceIoControl(c.transport, IOCTL_TRANSPORT_DELETE_TARGET, &targetId,
                                   sizeof targetId, nullptr, 0, &returned, nullptr);
        else
            SetLastError(ERROR_INVALID_HANDLE);
    }
    DWORD error = GetLastError();
    {
        std::lock_guard lock(c.controlLock);
        c.deleteInProgress = false;
    }
    if (sent)
        STACK_TRACE(0, "Delete target completed");
    else
        STACK_TRACE(1, "DeleteTarget failed - 0x%x...", error);
}

// Adds the BCSP target now, or on the 95/98/Me family after the configured device delay.
void AddBcspTarget() {
    StackControl& c = Control();
    if (StackIsNtFamily())
        BtStack_AddTarget();
    else
        c.addTargetCountdown.store(c.config.deviceDelay);
}

bool OpenTransport(const char* ntName, const char* vxdName) {
    StackControl& c = Control();
    bool nt = StackIsNtFamily();
    const char* path = nt ? ntName : vxdName;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           nt ? 0 : FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        STACK_TRACE(0, "Unable to open %s device...\n", path);
        BtStack_CloseSharedHandle();
        return false;
    }
    std::unique_lock transport(c.transportLock);
    if (c.transport != INVALID_HANDLE_VALUE)
        CloseHandle(c.transport);
    c.transport = h;
    return true;
}

int BtStack_Start() {
    StackControl& c = Control();
    if (!BtStack_OpenSharedHandle())
        return 0;
    if (!BtStack_SharedIoctl(IOCTL_STACK_START, nullptr, 0, nullptr, 0, nullptr)) {
        STACK_TRACE(0, "Unable to start stack, Code: %d", static_cast<int>(GetLastError()));
        return 0;
    }
    app_trace_if_set_callback(TraceCallbackFromToken(c.config.traceCallback));
    BTM_Register(1);
    if (g_hooks.sdpInit)
        g_hooks.sdpInit();
    else
        SDP_Init();
    switch (c.config.type) {
        case STACK_TRANSPORT_SERIAL:
            if (!OpenTransport(SERIAL_TRANSPORT_NAME, SERIAL_TRANSPORT_NAME_VXD))
                return 0;
            BtStack_AddTarget();
            return 1;
        case STACK_TRANSPORT_BCSP:
            if (!OpenTransport(BCSP_TRANSPORT_NAME, BCSP_TRANSPORT_NAME_VXD))
                return 0;
            if (c.config.comPort == STACK_COM_PORT_FIND_BCSP) {
                int port = BtStack_FindBcspPort();
                if (port < 0) {
                    STACK_TRACE(0, "Unable to obtain COM port for BCSP device type...\n");
                    return 0;
                }
                c.config.comPort = static_cast<BYTE>(port);
            }
            AddBcspTarget();
            return 1;
        default:
            return 1;
    }
}

// Closes what a lost driver left: the shared and transport handles. False, to be tried again
// next tick, while a reader still runs (the readers end on their own: their reads fail) or the
// BTU task still handles what the radio-down path sent it (the OBEX servers' unregistrations,
// which must be done before the services register anew).
bool ReleaseLostDriver() {
    StackControl& c = Control();
    if (BTM_ReaderRunning() || app_trace_if_reader_running() || GKI_task_busy(BTU_TASK_ID))
        return false;
    // The ports and L2CAP registrations died with the driver; the one that comes back gives
    // out their handles again, to new ports.
    PortTableDriverLost();
    L2CA_DriverLost();
    BtStack_CloseSharedHandle();
    std::unique_lock transport(c.transportLock);
    if (c.transport != INVALID_HANDLE_VALUE) {
        CloseHandle(c.transport);
        c.transport = INVALID_HANDLE_VALUE;
    }
    return true;
}

// One try, on a tick, to start the stack again after the driver went away: when the driver
// opens and takes a new registration, the connection manager starts again at the next tick
// (it loads the paired devices into the radio and follows the radio up). Else the handles are
// closed again and the next tick tries anew.
void RestartAfterDriverLoss() {
    StackControl& c = Control();
    if (!ReleaseLostDriver())
        return;
    // Cleared before the start, never after it: the new registration's reader may lose the
    // driver again at any moment once it runs, and its mark must stand. Cleared after the start,
    // a loss reported in between was wiped out, and the stack stayed up with no registration and
    // no reader, never to be started again.
    BtStack_SetDriverLost(false);
    if (BtStack_Start() == 1 && BTM_GetRegistrationIndex() != BTM_INVALID_INDEX) {
        STACK_TRACE(0, "Stack started again after the driver was lost");
        c.connMgrCountdown.store(1);
        return;
    }
    BtStack_SetDriverLost(true);  // the next tick tries anew
    // A registration made before the start failed (its transport) ends its reader too.
    if (BTM_GetRegistrationIndex() != BTM_INVALID_INDEX) {
        SharedDriverUse driver;
        if (driver.ok())
            BTM_Deregister();
    }
    BtStack_CloseSharedHandle();
}

// The stack was started, was not deregistered on purpose, and yet has neither a registration
// nor a reader: nothing will report a loss any more, whatever ended them (a start that found no
// driver, a stop and a new initialisation while the driver was gone, a reader that ended while
// the stack was stopping). Such a stack counts as one that lost its driver, so that the timer
// keeps trying to start it, rather than relying on a mark that one of those paths cleared.
bool RegistrationMissing() {
    StackControl& c = Control();
    return c.startCountdown.load() == 0 && !c.closing.load() &&
           BTM_GetRegistrationIndex() == BTM_INVALID_INDEX && !BTM_ReaderRunning();
}

// Decrements a countdown; true when it reached 0 on this tick.
bool CountDown(std::atomic<int>& countdown) {
    int value = countdown.load();
    while (value > 0) {
        if (countdown.compare_exchange_weak(value, value - 1))
            return value == 1;
    }
    return false;
}

// The BTU task's thread belongs to the multithreaded COM apartment: the connection manager's
// objects it reaches from OBEX and timer callbacks are free-threaded.
uint32_t BtStack_BtuTaskEntry(uint8_t taskId) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const uint32_t result = BTU_Task(taskId);
    if (SUCCEEDED(joined))
        CoUninitialize();
    return result;
}

}  // namespace

DWORD BtStack_TraceCallbackToken(ProtocolTraceCallback callback) {
    if (callback == nullptr)
        return 0;
    for (size_t i = 0; i < g_traceCallbacks.size(); ++i) {
        ProtocolTraceCallback expected = nullptr;
        if (g_traceCallbacks[i].load() == callback ||
            g_traceCallbacks[i].compare_exchange_strong(expected, callback))
            return static_cast<DWORD>(i + 1);
    }
    return 0;
}

void BtStack_SetLayerHooks(const StackLayerHooks& hooks) {
    g_hooks = hooks;
}

void BtStack_Init(const StackTransportConfig* config) {
    StackControl& c = Control();
    GKI_initialize();
    // L2CAP and GAP live in this library: the BTU task frees L2CAP's registrations and clears
    // GAP's control blocks at its start unless a caller routed those steps elsewhere. SDP has no
    // step there (its database lives in the driver).
    BtuLayerHooks& btuHooks = BTU_LayerHooks();
    if (!btuHooks.l2cap_init)
        btuHooks.l2cap_init = L2CA_Init;
    if (!btuHooks.gap_init)
        btuHooks.gap_init = GAP_Init;
    BTU_StartTask(BtStack_BtuTaskEntry);
    c.config = *config;
    // A timer left over from a stop on another thread keeps running; it finds the stack-stopped
    // flag or its own id no longer current and kills itself on its next tick.
    c.timerId.store(SetTimer(nullptr, 0, STACK_TICK_MS, BtStack_TimerProc));
    BtStack_SetDriverLost(false);  // a fresh start opens the driver anew
    c.closing.store(false);
    BtStack_SetStopped(false);
}

void BtStack_TimerProc(HWND, UINT, UINT_PTR timerId, DWORD) {
    StackControl& c = Control();
    if (timerId != c.timerId.load()) {
        KillTimer(nullptr, timerId);
        return;
    }
    if (BtStack_IsStopped())
        return;
    if (!BtStack_DriverLost() && RegistrationMissing()) {
        STACK_TRACE(0, "Stack running with no registration and no reader: starting it again");
        BtStack_SetDriverLost(true);
    }
    if (BtStack_DriverLost())
        RestartAfterDriverLoss();
    if (CountDown(c.startCountdown))
        BtStack_Start();
    if (CountDown(c.connMgrCountdown) && g_hooks.connMgrInit) {
        // The manager starts its servers on OBEX, which the BTU task starts one second after
        // its own start: on a loaded machine its thread may not have got there yet.
        BTU_WaitLayersStarted();
        g_hooks.connMgrInit();
    }
    if (CountDown(c.addTargetCountdown))
        BtStack_AddTarget();
    if (CountDown(c.deleteTargetCountdown))
        BtStack_DeleteTarget();
    GKI_tick();
}

void BtStack_Stop() {
    StackControl& c = Control();
    BtStack_SetStopped(true);
    BtStack_SetDriverLost(false);
    UINT_PTR timer = c.timerId.load();
    if (timer != 0)
        KillTimer(nullptr, timer);
    bool transportOpen;
    {
        std::shared_lock transport(c.transportLock);
        transportOpen = c.transport != INVALID_HANDLE_VALUE;
    }
    if (transportOpen) {
        BtStack_DeleteTarget();
        std::unique_lock transport(c.transportLock);
        CloseHandle(c.transport);
        c.transport = INVALID_HANDLE_VALUE;
    }
    if (BtStack_SharedHandleOpen()) {
        if (!BtStack_SharedIoctl(IOCTL_STACK_STOP, nullptr, 0, nullptr, 0, nullptr))
            STACK_TRACE(0, "Unable to start stop, Code: %d", static_cast<int>(GetLastError()));
        BtStack_CloseSharedHandle();
    } else if (BTM_ReaderRunning() || app_trace_if_reader_running()) {
        // A start that lost its transport closed the shared handle with the readers already
        // running on their own handles; only the stop request ends their reads.
        SharedDriverUse driver;
        if (driver.ok())
            BtStack_SharedIoctl(IOCTL_STACK_STOP, nullptr, 0, nullptr, 0, nullptr);
    }
    Sleep(100);
    // Posts the exit event and waits for the task's thread rather than a fixed pause.
    BTU_StopTask();
    // The stop request ended the readers' pending reads; wait for them so that none of them is
    // still running into the next start.
    BTM_WaitReaderExit();
    app_trace_if_wait_exit();
    SDP_WaitReaderExit();
    c.startCountdown.store(1);
    c.connMgrCountdown.store(2);
}

void BtStack_PrepareShutdown() {
    Control().closing.store(true);
    if (g_hooks.connMgrSuspend)
        g_hooks.connMgrSuspend(0);
    BTM_Deregister();
}

BOOL BtStack_QuerySuspend() {
    return g_hooks.connMgrQuerySuspend ? g_hooks.connMgrQuerySuspend() : TRUE;
}

void BtStack_Suspend() {
    if (g_hooks.connMgrSuspend)
        g_hooks.connMgrSuspend(1);
}

void BtStack_Resume() {
    if (g_hooks.connMgrResume)
        g_hooks.connMgrResume();
}

void BtStack_OnComPortArrival(int port) {
    StackControl& c = Control();
    if (c.config.type != STACK_TRANSPORT_BCSP || !BtStack_IsBcspPort(port))
        return;
    c.config.comPort = static_cast<BYTE>(port);
    AddBcspTarget();
}

void BtStack_OnComPortRemoval(int port) {
    StackControl& c = Control();
    if (c.config.type != STACK_TRANSPORT_BCSP || port != c.config.comPort)
        return;
    if (StackIsNtFamily())
        BtStack_DeleteTarget();
    else
        c.deleteTargetCountdown.store(1);
}
