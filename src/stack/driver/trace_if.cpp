#include "stack/driver/trace_if.h"

#include "stack/driver/driver_channel.h"
#include "drivers/interface/driver_codes.h"
#include "stack/driver/stack_trace.h"
#include "win32/windows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The stop request completes the reader's pending read, so its thread ends; it is joined rather
// than given a time limit, which would let a slow reader run on into the next start with its handle
// already closed (and, on a replaced clock, expire before the reader was scheduled at all).
constexpr DWORD READER_EXIT_WAIT_MS = INFINITE;

std::atomic<ProtocolTraceCallback> g_callback{nullptr};

std::mutex g_threadLock;
HANDLE g_thread = nullptr;
std::atomic<bool> g_running{false};

unsigned trace_if_read_thread(void*) {
    HANDLE handle = BtStack_OpenDriver();
    if (handle == INVALID_HANDLE_VALUE) {
        STACK_TRACE(0, "Unable to open Zorian device...");
        g_running.store(false);
        return 1;
    }
    APP_TRACE(4, "TRACE_IF - Read Thread Start");
    auto record = std::make_unique<ProtocolTraceRecord>();
    while (!BtStack_IsStopped() && g_callback.load() != nullptr) {
        std::memset(record.get(), 0, sizeof *record);
        DWORD returned = 0;
        if (!DeviceIoControl(handle, IOCTL_TRACE_READ, nullptr, 0, record.get(), sizeof *record,
                             &returned, nullptr)) {
            APP_TRACE(4, "Trace Error %d", static_cast<int>(GetLastError()));
            break;
        }
        if (returned == 0) {
            APP_TRACE(4, "TRACE_IF - Read thread terminating");
            break;
        }
        TraceIf_ClampRecord(record.get(), returned);
        if (ProtocolTraceCallback callback = g_callback.load())
            callback(record.get());
    }
    BtStack_CloseOwnDriverHandle(handle);
    APP_TRACE(4, "TRACE_IF - Read Thread Exit");
    g_running.store(false);
    return 0;
}

// Caller holds g_threadLock.
void ReleaseThreadLocked(DWORD waitMs) {
    if (g_thread == nullptr)
        return;
    WaitForSingleObject(g_thread, waitMs);
    CloseHandle(g_thread);
    g_thread = nullptr;
}

void app_trace_if_disable() {
    if (!BtStack_SharedIoctl(IOCTL_TRACE_DISABLE, nullptr, 0, nullptr, 0, nullptr))
        APP_TRACE(1, "TRACE_IF - Disable IOCtl failed, Code: %d", static_cast<int>(GetLastError()));
    APP_TRACE(4, "TRACE_IF - TRACE Thread disabled");
}

}  // namespace

void TraceIf_ClampRecord(ProtocolTraceRecord* record, DWORD returned) {
    DWORD filled = std::min<DWORD>(returned, sizeof *record);
    DWORD room = filled > 8 ? filled - 8 : 0;
    WORD first = static_cast<WORD>(std::min<DWORD>(record->firstLength, room));
    WORD second = static_cast<WORD>(std::min<DWORD>(record->secondLength, room - first));
    record->firstLength = first;
    record->secondLength = second;
}

void app_trace_if_set_callback(ProtocolTraceCallback callback) {
    g_callback.store(callback);
    std::lock_guard lock(g_threadLock);
    if (callback != nullptr && !g_running.load()) {
        ReleaseThreadLocked(INFINITE);  // an ended reader: its thread is gone or going
        g_running.store(true);
        uintptr_t thread = _beginthreadex(nullptr, 0, trace_if_read_thread, nullptr, 0, nullptr);
        if (thread == 0) {
            g_running.store(false);
            APP_TRACE(1, "TRACE_IF - TRACE Thread creation failed, Code: %d",
                      static_cast<int>(GetLastError()));
        } else {
            g_thread = reinterpret_cast<HANDLE>(thread);
        }
    } else if (callback == nullptr && g_running.load()) {
        app_trace_if_disable();
    }
    APP_TRACE(4, "TRACE_IF - TRACE Thread completed");
}

void app_trace_if_set_protocol_flag(DWORD flags) {
    APP_TRACE(4, "Protocol Trace flag 0x%x", flags);
    if (!BtStack_SharedIoctl(IOCTL_TRACE_SET_FLAGS, &flags, sizeof flags, nullptr, 0, nullptr))
        APP_TRACE(4, "TRACE_IF - app_trace_if_set_protocol_flag: IOCtl failed, Code: %d",
                  static_cast<int>(GetLastError()));
    APP_TRACE(4, "TRACE_IF - app_trace_if_set_protocol_flag: Value: %x", flags);
}

bool app_trace_if_reader_running() {
    return g_running.load();
}

void app_trace_if_wait_exit() {
    std::lock_guard lock(g_threadLock);
    ReleaseThreadLocked(READER_EXIT_WAIT_MS);
}
