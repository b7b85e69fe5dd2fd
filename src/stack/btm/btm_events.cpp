#include "stack/btm/btm_events.h"

#include "drivers/interface/service_class.h"
#include "drivers/interface/btm_codes.h"
#include "stack/btm/btm_device_up.h"
#include "stack/btm/btm_requests.h"
#include "stack/btm/btm_slots.h"
#include "stack/driver/driver_channel.h"
#include "stack/driver/stack_trace.h"
#include "stack/gki/gki.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr BYTE BTU_TASK_ID = 1;
constexpr WORD BTU_EVT_KEEP_AWAKE_END = 0x0100;
constexpr DWORD UNKNOWN_EVENT_PAUSE_MS = 1000;
// The stop request completes the reader's pending read, so its thread ends; it is joined rather
// than given a time limit, which would let a slow reader run on into the next start with its handle
// already closed (and, on a replaced clock, expire before the reader was scheduled at all).
constexpr DWORD READER_EXIT_WAIT_MS = INFINITE;

std::recursive_mutex g_maskLock;
DWORD g_readMask = 0;

std::atomic<DWORD> g_index{BTM_INVALID_INDEX};
std::atomic<bool> g_deregistered{false};

std::mutex g_threadLock;
HANDLE g_thread = nullptr;
std::atomic<bool> g_readerRunning{false};

// A peer-supplied text field as a NUL-terminated copy of at most `field` bytes, cut where the
// bytes the driver returned end.
template <size_t N>
struct Text {
    char text[N + 1] = {};
    Text(const BYTE* data, size_t field, size_t available) {
        size_t n = std::min({field, available, N});
        std::memcpy(text, data, n);
        text[n] = '\0';
    }
};

// Bytes of the record from `offset` on that the driver actually returned.
size_t Available(DWORD returned, size_t offset) {
    return returned > offset ? returned - offset : 0;
}

void DispatchDeviceStatus(DWORD code) {
    switch (code) {
        case BTM_EVT_DEVICE_DETECTED:
            BTM_TRACE(4, "BTM_IF - device detected");
            break;
        case BTM_EVT_DEVICE_REMOVED:
            BTM_TRACE(4, "BTM_IF - device removed");
            break;
        case BTM_EVT_DEVICE_ENABLED:
            BTM_TRACE(4, "BTM_IF - device enabled");
            break;
        default:
            BTM_TRACE(4, "BTM_IF - device disabled");
            break;
    }
    // Before the callback: what it asks about the radio already follows the event.
    BtmDeviceEventSeen(code);
    if (BtmDeviceStatusCallback callback = BtmSlotTable().deviceStatus.load())
        callback();
    if (code == BTM_EVT_DEVICE_REMOVED || code == BTM_EVT_DEVICE_DISABLED)
        GKI_post_event(BTU_TASK_ID, BTU_EVT_KEEP_AWAKE_END);
}

void DispatchInqDb(const BtmEvent& event, DWORD returned) {
    BtmInqDbCallback callback = BtmSlotTable().inqDb.load();
    if (callback == nullptr)
        return;
    const auto& e = reinterpret_cast<const BtmInqDbEventRecord&>(event);
    BtmInqDbRecord record{};
    std::memcpy(record.addr, e.addr, BD_ADDR_LEN);
    std::memcpy(record.devClass, e.devClass, DEV_CLASS_LEN);
    size_t length = std::min<size_t>(
        {e.nameLength, BD_NAME_LEN, Available(returned, offsetof(BtmInqDbEventRecord, name))});
    record.nameLength = static_cast<WORD>(length);
    std::memcpy(record.name, e.name, length);
    record.nameState = e.nameState;
    callback(&record, e.change);
}

void DispatchInqComplete(const BtmEvent& event) {
    BtmSlots& slots = BtmSlotTable();
    BtmInqCompleteCallback callback = nullptr;
    BtmChangeMask([&](DWORD& mask) {
        callback = slots.inqComplete.exchange(nullptr);
        mask &= ~(BtmBit(BTM_EVT_INQ_COMPLETE) | BtmBit(BTM_EVT_INQ_RESULT));
    });
    if (callback == nullptr)
        return;
    const auto& e = reinterpret_cast<const BtmInqCompleteEventRecord&>(event);
    BtmInquiryComplete result{e.inqStatus, e.responses};
    callback(&result);
}

void DispatchInqResult(const BtmEvent& event) {
    BtmInqResultCallback callback = BtmSlotTable().inqResult.load();
    if (callback == nullptr)
        return;
    const auto& e = reinterpret_cast<const BtmInqResultEventRecord&>(event);
    BtmInquiryResult result{};
    std::memcpy(result.addr, e.addr, BD_ADDR_LEN);
    result.pageScanRepMode = e.pageScanRepMode;
    result.pageScanPeriodMode = e.pageScanPeriodMode;
    result.pageScanMode = e.pageScanMode;
    std::memcpy(result.devClass, e.devClass, DEV_CLASS_LEN);
    result.clockOffset = e.clockOffset;
    callback(&result);
}

void DispatchRemoteName(const BtmEvent& event, DWORD returned) {
    BtmSlots& slots = BtmSlotTable();
    BtmRemoteNameCallback callback = nullptr;
    BtmChangeMask([&](DWORD& mask) {
        callback = slots.remoteName.exchange(nullptr);
        mask &= ~BtmBit(BTM_EVT_REMOTE_NAME);
    });
    if (callback == nullptr)
        return;
    const auto& e = reinterpret_cast<const BtmRemoteNameEventRecord&>(event);
    BtmRemoteName result{};
    result.status = e.nameStatus;
    result.length = e.nameLength;
    if (e.nameStatus == 0) {
        size_t length =
            std::min<size_t>({e.nameLength, BD_NAME_LEN,
                              Available(returned, offsetof(BtmRemoteNameEventRecord, name))});
        result.length = static_cast<WORD>(length);
        std::memcpy(result.name, e.name, length);
    }
    callback(&result);
}

void DispatchSecurity(const BtmEvent& event, DWORD returned) {
    BtmSlots& slots = BtmSlotTable();
    const auto& e = reinterpret_cast<const BtmSecurityEventRecord&>(event);
    Text<BD_NAME_LEN> name(e.name, BD_NAME_LEN,
                           Available(returned, offsetof(BtmSecurityEventRecord, name)));
    switch (event.code) {
        case BTM_EVT_AUTHORIZE: {
            BTM_TRACE(4, "BTM_IF - authorize request");
            BtmAuthorizeCallback callback = slots.authorize.load();
            if (callback == nullptr) {
                TrustedServiceMask none{};
                BTM_DeviceAuthorized(e.addr, BTM_REPLY_REFUSE, &none);
                return;
            }
            Text<100> serviceName(e.authorize.serviceName, sizeof e.authorize.serviceName,
                                  Available(returned, offsetof(BtmSecurityEventRecord, authorize)));
            callback(e.addr, e.devClass, name.text, serviceName.text, e.authorize.serviceId,
                     e.authorize.originator);
            return;
        }
        case BTM_EVT_PIN_REQUEST: {
            BtmPinRequestCallback callback = slots.pinRequest.load();
            if (callback == nullptr) {
                BYTE noPin[PIN_CODE_LEN] = {};
                TrustedServiceMask none{};
                BTM_PINCodeReply(e.addr, BTM_REPLY_REFUSE, 0, noPin, &none);
                return;
            }
            callback(e.addr, e.devClass, name.text);
            return;
        }
        case BTM_EVT_LINK_KEY:
            if (BtmLinkKeyCallback callback = slots.linkKey.load())
                callback(e.addr, e.devClass, name.text, e.linkKey, 0xFF);
            return;
        case BTM_EVT_AUTH_COMPLETE:
            if (BtmAuthCompleteCallback callback = slots.authComplete.load())
                callback(e.addr, e.devClass, name.text, e.authResult);
            return;
        case BTM_EVT_SECURITY_SIXTH:
            if (BtmSecurityEventCallback callback = slots.securitySixth.load())
                callback(e.addr, e.devClass, name.text);
            return;
        default:  // BTM_EVT_DEVICE_INFO
            for (auto& slot : slots.deviceInfo)
                if (BtmDeviceInfoCallback callback = slot.load())
                    callback(e.addr, e.devClass, name.text);
            return;
    }
}

void DispatchAcl(const BtmEvent& event, DWORD returned) {
    BtmAclChangeCallback callback = BtmSlotTable().aclChange.load();
    if (callback == nullptr)
        return;
    const auto& e = reinterpret_cast<const BtmAclEventRecord&>(event);
    Text<BD_NAME_LEN> name(e.name, BD_NAME_LEN,
                           Available(returned, offsetof(BtmAclEventRecord, name)));
    callback(e.addr, e.devClass, name.text, e.features, e.up);
}

void DispatchPort(const BtmEvent& event, DWORD returned) {
    BtmPortMgmtCallback callback = BtmSlotTable().port.load();
    if (callback == nullptr)
        return;
    const auto& e = reinterpret_cast<const BtmPortEventRecord&>(event);
    Text<sizeof e.serviceName> serviceName(
        e.serviceName, sizeof e.serviceName,
        Available(returned, offsetof(BtmPortEventRecord, serviceName)));
    callback(e.addr, e.value, e.comPort, e.uuid, serviceName.text,
             event.code == BTM_EVT_PORT_UP ? 1 : 0);
}

void DispatchGnw(const BtmEvent& event) {
    const auto& e = reinterpret_cast<const BtmGnwEventRecord&>(event);
    BTM_TRACE(4, "BTMDRV_TO_BTMAPP_GNW_CONNECT_STATUS: %d Server: %d  UUID: 0x%04x",
              static_cast<int>(e.linkStatus), e.serverFlag, e.serviceClass);
    BtmSlots& slots = BtmSlotTable();
    if (e.serverFlag != 0) {
        if (BtmLapMgmtCallback callback = slots.lap.load())
            callback(e.addr, e.serviceClass, e.value, e.linkStatus == 0 ? 1 : 0, e.serverFlag);
    } else if (BtmGnwMgmtCallback callback = slots.gnw.load()) {
        callback(e.addr, e.value, e.linkStatus);
    }
}

// Hands one event to its slot. False when the code is unknown.
bool Dispatch(const BtmEvent& event, DWORD returned) {
    BtmSlots& slots = BtmSlotTable();
    switch (event.code) {
        case BTM_EVT_DEVICE_DETECTED:
        case BTM_EVT_DEVICE_REMOVED:
        case BTM_EVT_DEVICE_ENABLED:
        case BTM_EVT_DEVICE_DISABLED:
            DispatchDeviceStatus(event.code);
            return true;
        case BTM_EVT_ACL_CHANGE:
            DispatchAcl(event, returned);
            return true;
        case BTM_EVT_INQ_DB_CHANGE:
            DispatchInqDb(event, returned);
            return true;
        case BTM_EVT_INQ_COMPLETE:
            DispatchInqComplete(event);
            return true;
        case BTM_EVT_INQ_RESULT:
            DispatchInqResult(event);
            return true;
        case BTM_EVT_REMOTE_NAME:
            DispatchRemoteName(event, returned);
            return true;
        case BTM_EVT_AUTHORIZE:
        case BTM_EVT_PIN_REQUEST:
        case BTM_EVT_LINK_KEY:
        case BTM_EVT_AUTH_COMPLETE:
        case BTM_EVT_SECURITY_SIXTH:
        case BTM_EVT_DEVICE_INFO:
            DispatchSecurity(event, returned);
            return true;
        case BTM_EVT_SCO_UP:
        case BTM_EVT_SCO_DOWN: {
            WORD index = reinterpret_cast<const BtmValueEventRecord&>(event).value;
            if (index >= BTM_SCO_SLOTS)
                return true;
            auto& slot = event.code == BTM_EVT_SCO_UP ? slots.scoConnected[index]
                                                      : slots.scoDisconnected[index];
            if (BtmScoCallback callback = slot.load())
                callback(index);
            return true;
        }
        case BTM_EVT_SCO_INDICATION:
            if (BtmScoIndicationCallback callback = slots.scoIndication.load())
                callback(reinterpret_cast<const BtmValueEventRecord&>(event).value);
            return true;
        case BTM_EVT_LAN_UP:
        case BTM_EVT_LAN_DOWN:
            if (BtmLapMgmtCallback callback = slots.lap.load()) {
                const auto& e = reinterpret_cast<const BtmLanEventRecord&>(event);
                callback(e.addr, UUID_LAN_ACCESS, e.value, event.code == BTM_EVT_LAN_UP ? 1 : 0, 0);
            }
            return true;
        case BTM_EVT_PORT_UP:
        case BTM_EVT_PORT_DOWN:
            DispatchPort(event, returned);
            return true;
        case BTM_EVT_HID:
            if (BtmLinkMgmtCallback callback = slots.hid.load()) {
                const auto& e = reinterpret_cast<const BtmLinkEventRecord&>(event);
                callback(e.addr, e.first, e.second, e.byte);
            }
            return true;
        case BTM_EVT_AV: {
            const auto& e = reinterpret_cast<const BtmLinkEventRecord&>(event);
            if (e.first != 0)
                if (BtmLinkMgmtCallback callback = slots.av[0].load())
                    callback(e.addr, e.first, e.second, e.byte);
            if (e.second != 0)
                if (BtmLinkMgmtCallback callback = slots.av[1].load())
                    callback(e.addr, e.first, e.second, e.byte);
            return true;
        }
        case BTM_EVT_GNW_STATUS:
            DispatchGnw(event);
            return true;
        case BTM_EVT_NOTIFY27:
            if (BtmEvent27Callback callback = slots.event27.load())
                callback(event.payload[0]);
            return true;
        case BTM_EVT_NOTIFY28:
            if (BtmEvent28Callback callback = slots.event28.load()) {
                const auto& e = reinterpret_cast<const BtmNotify28EventRecord&>(event);
                callback(e.addr, e.value);
            }
            return true;
        case BTM_EVT_ESCO: {
            const auto& e = reinterpret_cast<const BtmEscoEventRecord&>(event);
            if (e.escoIndex >= BTM_SCO_SLOTS)
                return true;
            if (BtmEscoCallback callback = slots.esco[e.escoIndex].load())
                callback(e.byte, e.data);
            return true;
        }
        default:
            return false;
    }
}

// The radio-removed path for a driver that is gone: the stack is marked for a new start, which
// also makes BTM_IsDeviceUp answer that the radio is down, and the radio status callback runs
// as for a removed radio.
void ReportDriverLost() {
    BTM_TRACE(1, "BTM_IF - driver lost, radio removed");
    BtStack_SetDriverLost(true);
    if (BtmDeviceStatusCallback callback = BtmSlotTable().deviceStatus.load())
        callback();
}

unsigned btm_read_thread(void*) {
    HANDLE handle = BtStack_OpenDriver();
    if (handle == INVALID_HANDLE_VALUE) {
        BTM_TRACE(1, "Unable to open Zorian device...");
        // The registration was just made on the stack's handle: a driver that cannot be opened
        // now has gone away again, and the stack's timer is to start the stack anew once it
        // can. Ending quietly would leave a running stack with no registration for good.
        const bool lost = !BtStack_IsStopped() && !g_deregistered.load();
        g_index.store(BTM_INVALID_INDEX);
        if (lost)
            ReportDriverLost();
        g_readerRunning.store(false);
        return 1;
    }
    BTM_TRACE(4, "BTM_IF - Read Thread Started");
    auto event = std::make_unique<BtmEvent>();
    DWORD returned = 0;
    while (!BtStack_IsStopped()) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        DWORD index = g_index.load();
        std::memset(event.get(), 0, sizeof *event);
        returned = 0;
        if (!DeviceIoControl(handle, IOCTL_BTM_READ, &index, sizeof index, event.get(),
                             sizeof *event, &returned, nullptr)) {
            BTM_TRACE(1, "BTM_IF - Read IOCtl failed, Code: %d", static_cast<int>(GetLastError()));
            break;
        }
        if (returned == 0) {
            BTM_TRACE(4, "BTM_IF - exiting reader thread: 1");
            break;
        }
        if (BtStack_IsStopped()) {
            BTM_TRACE(4, "BTM_IF - exiting reader thread: 2");
            break;
        }
        if (event->status == BTM_EVENT_STATUS_NOTHING)
            continue;
        if (event->status != BTM_EVENT_STATUS_OK) {
            BTM_TRACE(1, "BTM_IF - Read failed, Code: %d", static_cast<int>(event->status));
            break;
        }
        if (returned < offsetof(BtmEvent, payload))
            continue;  // no code to dispatch on
        if (!Dispatch(*event, returned)) {
            BTM_TRACE(1, "BTM_IF - Unknown code: %d", static_cast<int>(event->code));
            Sleep(UNKNOWN_EVENT_PAUSE_MS);
        }
    }
    // Nobody asked for this end (no stop, no deregistration): the driver went away with the
    // radio, and no removal event will come from it.
    const bool lost = !BtStack_IsStopped() && !g_deregistered.load();
    BtStack_CloseOwnDriverHandle(handle);
    GKI_post_event(BTU_TASK_ID, BTU_EVT_KEEP_AWAKE_END);
    BTM_TRACE(4, "BTM_IF - Read Thread Exit  bStackStopped: %d ret_len: %d",
              BtStack_IsStopped() ? 1 : 0, static_cast<int>(returned));
    BTM_Deregister();
    g_index.store(BTM_INVALID_INDEX);
    BtmDeviceEventsHeard(false);  // no event reaches this stack any more
    if (lost)
        ReportDriverLost();
    g_readerRunning.store(false);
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

}  // namespace

BtmSlots& BtmSlotTable() {
    static BtmSlots slots;
    return slots;
}

BOOL BtmChangeMask(const std::function<void(DWORD& mask)>& update) {
    std::lock_guard lock(g_maskLock);
    update(g_readMask);
    return BTM_SetReadMask();
}

DWORD BTM_GetRegistrationIndex() {
    return g_index.load();
}

bool BTM_ReaderRunning() {
    return g_readerRunning.load();
}

DWORD BTM_GetReadMask() {
    std::lock_guard lock(g_maskLock);
    return g_readMask;
}

BOOL BTM_SetReadMask() {
    std::lock_guard lock(g_maskLock);
    BtmReadMaskRequest request{g_index.load(), g_readMask};
    BTM_TRACE(4, "BTM_IF - SetReadEvtMask() Inx: %d  Mask: 0x%08x", static_cast<int>(request.index),
              request.mask);
    BtmReply reply{};
    DWORD returned = 0;
    BOOL sent = BtStack_SharedIoctl(IOCTL_BTM_SET_READ_MASK, &request, sizeof request, &reply,
                                    sizeof reply, &returned);
    if (!sent)
        BTM_TRACE(1, "BTM_IF - IOCTL_BTM_SET_READ_MASK failed, Code: %d",
                  static_cast<int>(GetLastError()));
    constexpr DWORD deviceEvents = BtmBit(BTM_EVT_DEVICE_DETECTED) |
                                   BtmBit(BTM_EVT_DEVICE_REMOVED) | BtmBit(BTM_EVT_DEVICE_ENABLED) |
                                   BtmBit(BTM_EVT_DEVICE_DISABLED);
    BtmDeviceEventsHeard(sent && request.index != BTM_INVALID_INDEX && g_readerRunning.load() &&
                         (request.mask & deviceEvents) == deviceEvents);
    return sent;
}

BYTE BTM_Register(BYTE reading) {
    if (g_index.load() != BTM_INVALID_INDEX)
        return 1;
    BtStack_SetStopped(false);
    if (!BtStack_SharedHandleOpen())
        BtStack_OpenSharedHandle();
    BtmSlots& slots = BtmSlotTable();
    for (auto& slot : slots.deviceInfo)
        slot.store(nullptr);
    slots.authorize.store(nullptr);
    slots.pinRequest.store(nullptr);
    slots.securityUnused.store(nullptr);
    slots.linkKeyRequest.store(nullptr);
    slots.authComplete.store(nullptr);
    slots.securitySixth.store(nullptr);
    if (reading == 0)
        return 1;

    BtmRegisterReply reply{};
    DWORD returned = 0;
    if (!BtStack_SharedIoctl(IOCTL_BTM_REGISTER, nullptr, 0, &reply, sizeof reply, &returned)) {
        BTM_TRACE(1, "BTM_IF - IOCTL_BTM_REGISTER failed, Code: %d",
                  static_cast<int>(GetLastError()));
        return 0;
    }
    g_deregistered.store(false);
    if (returned < offsetof(BtmRegisterReply, rest) || reply.index > BTM_MAX_INDEX) {
        BTM_TRACE(1, "BTM_IF - IOCTL_BTM_REGISTER failed");
        return 0;
    }
    std::lock_guard lock(g_threadLock);
    ReleaseThreadLocked(INFINITE);  // a reader that ended before: its thread is gone or going
    g_index.store(reply.index);
    g_readerRunning.store(true);
    uintptr_t thread = _beginthreadex(nullptr, 0, btm_read_thread, nullptr, 0, nullptr);
    if (thread == 0) {
        BTM_TRACE(1, "BTM_IF - Thread creation failed, Code: %d", static_cast<int>(GetLastError()));
        // No reader serves the index: the stack must not count itself registered.
        g_index.store(BTM_INVALID_INDEX);
        g_readerRunning.store(false);
        return 0;
    }
    g_thread = reinterpret_cast<HANDLE>(thread);
    return 1;
}

void BTM_Deregister() {
    DWORD index = g_index.load();
    if (g_deregistered.load() || !BtStack_SharedHandleOpen())
        return;
    if (g_deregistered.exchange(true))
        return;
    BtmReply reply{};
    DWORD returned = 0;
    BtStack_SharedIoctl(IOCTL_BTM_DEREGISTER, &index, sizeof index, &reply, sizeof reply,
                        &returned);
}

void BTM_Shutdown() {
    BtStack_SetStopped(true);
    DWORD index = g_index.load();
    if (index != BTM_INVALID_INDEX && !g_deregistered.exchange(true)) {
        BtmReply reply{};
        DWORD returned = 0;
        if (!BtStack_SharedIoctl(IOCTL_BTM_DEREGISTER, &index, sizeof index, &reply, sizeof reply,
                                 &returned))
            BTM_TRACE(1, "BTM_IF - IOCTL_BTM_DEREGISTER failed, Code: %d",
                      static_cast<int>(GetLastError()));
    }
    int checks = 0;
    while (g_index.load() != BTM_INVALID_INDEX && checks < 50) {
        Sleep(20);
        ++checks;
    }
    if (g_index.load() != BTM_INVALID_INDEX)
        BTM_TRACE(1, "BTM_IF - shutdown failed");
    BtStack_CloseSharedHandle();
}

void BTM_WaitReaderExit() {
    std::lock_guard lock(g_threadLock);
    ReleaseThreadLocked(READER_EXIT_WAIT_MS);
}

BtmDeviceStatusCallback BTM_RegisterDeviceStatusCallback(BtmDeviceStatusCallback callback) {
    constexpr DWORD bits = BtmBit(BTM_EVT_DEVICE_DETECTED) | BtmBit(BTM_EVT_DEVICE_REMOVED) |
                           BtmBit(BTM_EVT_DEVICE_ENABLED) | BtmBit(BTM_EVT_DEVICE_DISABLED);
    BtmDeviceStatusCallback previous = nullptr;
    BtmChangeMask([&](DWORD& mask) {
        previous = BtmSlotTable().deviceStatus.load();
        if (callback != nullptr) {
            BtmSlotTable().deviceStatus.store(callback);
            mask |= bits;
        } else {
            mask &= ~bits;
        }
    });
    return previous;
}

namespace {

// The setters that refuse a second callback with 2 and send nothing then.
template <typename Callback>
WORD RegisterExclusive(std::atomic<Callback>& slot, Callback callback, DWORD bit) {
    std::lock_guard lock(g_maskLock);
    if (callback != nullptr && slot.load() != nullptr)
        return BTM_BUSY;
    slot.store(callback);
    if (callback != nullptr)
        g_readMask |= bit;
    else
        g_readMask &= ~bit;
    BTM_SetReadMask();
    return BTM_SUCCESS;
}

template <typename Callback>
BOOL RegisterSimple(std::atomic<Callback>& slot, Callback callback, DWORD bits) {
    return BtmChangeMask([&](DWORD& mask) {
        slot.store(callback);
        if (callback != nullptr)
            mask |= bits;
        else
            mask &= ~bits;
    });
}

}  // namespace

WORD BTM_RegisterAclChangeCallback(BtmAclChangeCallback callback) {
    return RegisterExclusive(BtmSlotTable().aclChange, callback, BtmBit(BTM_EVT_ACL_CHANGE));
}

WORD BTM_RegisterInqDbCallback(BtmInqDbCallback callback) {
    return RegisterExclusive(BtmSlotTable().inqDb, callback, BtmBit(BTM_EVT_INQ_DB_CHANGE));
}

bool BTM_SecRegister(const BtmSecurityCallbacks* callbacks) {
    BtmSlots& slots = BtmSlotTable();
    BtmChangeMask([&](DWORD& mask) {
        slots.authorize.store(callbacks->authorize);
        slots.pinRequest.store(callbacks->pinRequest);
        slots.securityUnused.store(callbacks->unused);
        slots.linkKeyRequest.store(callbacks->linkKeyRequest);
        slots.authComplete.store(callbacks->authComplete);
        slots.securitySixth.store(callbacks->sixth);
        BTM_TRACE(4, "BTM_Sec: application registered");
        mask |= BtmBit(BTM_EVT_AUTHORIZE) | BtmBit(BTM_EVT_PIN_REQUEST) |
                BtmBit(BTM_EVT_AUTH_COMPLETE) | BtmBit(BTM_EVT_SECURITY_SIXTH);
    });
    return true;
}

bool BTM_SecRegisterAuthenticationCallbacks(BtmPinRequestCallback pinRequest,
                                            BtmAuthCompleteCallback authComplete) {
    BtmSlots& slots = BtmSlotTable();
    BtmChangeMask([&](DWORD& mask) {
        slots.pinRequest.store(pinRequest);
        slots.authComplete.store(authComplete);
        BTM_TRACE(4, "BTM_SecRegisterAuthenticationCallbacks: application registered");
        constexpr DWORD bits = BtmBit(BTM_EVT_PIN_REQUEST) | BtmBit(BTM_EVT_AUTH_COMPLETE);
        if (pinRequest != nullptr || authComplete != nullptr)
            mask |= bits;
        else
            mask &= ~bits;
    });
    return true;
}

BYTE BTM_SecRegisterLinkKeyNotificationCallback(BtmLinkKeyCallback callback) {
    BTM_TRACE(4, "BTM_SecRegisterLinkKeyNotificationCallback: application registered");
    RegisterSimple(BtmSlotTable().linkKey, callback, BtmBit(BTM_EVT_LINK_KEY));
    return 1;
}

bool BTM_RegisterDeviceInfoCallback(BtmDeviceInfoCallback callback) {
    std::lock_guard lock(g_maskLock);
    BtmSlots& slots = BtmSlotTable();
    for (auto& slot : slots.deviceInfo) {
        if (slot.load() != nullptr)
            continue;
        slot.store(callback);
        if ((g_readMask & BtmBit(BTM_EVT_DEVICE_INFO)) == 0) {
            g_readMask |= BtmBit(BTM_EVT_DEVICE_INFO);
            BTM_SetReadMask();
        }
        return true;
    }
    return false;
}

void BTM_RegisterLapMgmtCallback(BtmLapMgmtCallback callback) {
    RegisterSimple(BtmSlotTable().lap, callback,
                   BtmBit(BTM_EVT_LAN_UP) | BtmBit(BTM_EVT_LAN_DOWN) | BtmBit(BTM_EVT_GNW_STATUS));
}

void BTM_RegisterGnwAppMgmtCallback(BtmGnwMgmtCallback callback) {
    RegisterSimple(BtmSlotTable().gnw, callback,
                   BtmBit(BTM_EVT_LAN_UP) | BtmBit(BTM_EVT_LAN_DOWN) | BtmBit(BTM_EVT_GNW_STATUS));
}

BOOL BTM_RegisterPortMgmtCallback(BtmPortMgmtCallback callback) {
    return RegisterSimple(BtmSlotTable().port, callback,
                          BtmBit(BTM_EVT_PORT_UP) | BtmBit(BTM_EVT_PORT_DOWN));
}

BOOL BTM_RegisterHidMgmtCallback(BtmLinkMgmtCallback callback) {
    return RegisterSimple(BtmSlotTable().hid, callback, BtmBit(BTM_EVT_HID));
}

void BTM_RegisterAvMgmtCallback(BtmLinkMgmtCallback callback, BYTE secondSlot) {
    BtmSlots& slots = BtmSlotTable();
    BtmChangeMask([&](DWORD& mask) {
        slots.av[secondSlot ? 1 : 0].store(callback);
        if (slots.av[0].load() != nullptr || slots.av[1].load() != nullptr)
            mask |= BtmBit(BTM_EVT_AV);
        else
            mask &= ~BtmBit(BTM_EVT_AV);
    });
}

void BTM_RegisterEvent27Callback(BtmEvent27Callback callback) {
    RegisterSimple(BtmSlotTable().event27, callback, BtmBit(BTM_EVT_NOTIFY27));
}

BOOL BTM_RegisterEvent28Callback(BtmEvent28Callback callback) {
    return RegisterSimple(BtmSlotTable().event28, callback, BtmBit(BTM_EVT_NOTIFY28));
}
