#include "sync/sync_engine.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "stack/gki/gki.h"
#include "sync/sync_trace.h"

namespace {

const char* Name(const char* const* names, size_t count, WORD index, char* unknown, size_t size,
                 const char* format, WORD raw) {
    if (index < count) {
        return names[index];
    }
    snprintf(unknown, size, format, raw);
    return unknown;
}

thread_local char t_unknown[48];

}  // namespace

const char* sync_ServerEventName(WORD event) {
    static const char* const kNames[] = {
        "SYNC_SRVR_EVENT_INITIALIZE",      "SYNC_SRVR_EVENT_CLIENT_FOUND",
        "SYNC_SRVR_EVENT_REQUEST_DATA",    "SYNC_SRVR_EVENT_RESPONSE_DATA",
        "SYNC_SRVR_EVENT_UPDATE_COMPLETE", "SYNC_SRVR_EVENT_SYNC_COMPLETE",
        "SYNC_SRVR_EVENT_DISCONNECTED",    "SYNC_SRVR_EVENT_TIMEOUT",
        "SYNC_SRVR_EVENT_RESOLVE_CONFLICT"};
    const WORD index = (event & 0xFF00) == 0x3100 ? event & 0xFF : 0xFFFF;
    return Name(kNames, std::size(kNames), index, t_unknown, sizeof t_unknown,
                "UNKNOWN SYNC EVENT! (%#x)", event);
}

const char* sync_ClientEventName(WORD event) {
    static const char* const kNames[] = {
        "SYNC_CLNT_EVENT_INITIALIZE",      "SYNC_CLNT_EVENT_SERVER_FOUND",
        "SYNC_CLNT_EVENT_REQUEST_DATA",    "SYNC_CLNT_EVENT_RESPONSE_DATA",
        "SYNC_CLNT_EVENT_UPDATE_COMPLETE", "SYNC_CLNT_EVENT_SYNC_COMPLETE",
        "SYNC_CLNT_EVENT_DISCONNECTED",    "SYNC_CLNT_EVENT_STOPPED",
        "SYNC_CLNT_EVENT_TIMEOUT"};
    const WORD index = (event & 0xFF00) == 0x3400 ? event & 0xFF : 0xFFFF;
    return Name(kNames, std::size(kNames), index, t_unknown, sizeof t_unknown,
                "UNKNOWN SYNC CLIENT EVENT! (%#x)", event);
}

const char* sync_ServerStateName(WORD state) {
    static const char* const kNames[] = {"SYNC_STATE_INIT",      "SYNC_STATE_PROCESS",
                                         "SYNC_STATE_CONFLICT",  "SYNC_STATE_FAST_SYNC",
                                         "SYNC_STATE_SLOW_SYNC", "SYNC_STATE_DEVICE_SYNC",
                                         "SYNC_STATE_COMPLETE",  "SYNC_STATE_STOP"};
    return Name(kNames, std::size(kNames), state, t_unknown, sizeof t_unknown,
                "UNKNOWN SYNC STATE! (%#x)", state);
}

const char* sync_ClientStateName(WORD state) {
    static const char* const kNames[] = {"SYNC_STATE_INIT", "SYNC_STATE_WAIT", "SYNC_STATE_PROCESS",
                                         "SYNC_STATE_COMMAND", "SYNC_STATE_STOP"};
    return Name(kNames, std::size(kNames), state, t_unknown, sizeof t_unknown,
                "UNKNOWN SYNC STATE! (%#x)", state);
}

WORD sync_CurrentState(const SyncSide& side) {
    return static_cast<WORD>(side.current - side.table);
}

void sync_Dispatch(SyncSide& side, WORD event, SyncEventValue value) {
    const WORD index = static_cast<WORD>(event - side.msgClass);
    if (event < side.msgClass || index >= kSyncEventsPerClass) {
        return;
    }
    const SyncStateEntry& entry = (*side.current)[index];
    if (entry.handler == nullptr) {
        return;
    }
    WORD next = entry.handler(value);
    if (next == SYNC_STATE_STAY) {
        next = entry.next;
    }
    if (next == SYNC_STATE_STAY || next >= side.stateCount) {
        return;
    }
    side.current = &side.table[next];
    *side.stateNumber = next;
}

void sync_PostEvent(WORD event, SyncEventValue value) {
    auto* msg = static_cast<StackMsgHeader*>(GKI_get_pool_buffer(2));
    if (msg == nullptr) {
        SYNC_TRACE(1, "SYNC:  Unable to get a buffer in 'sync_PostEvent' (event %#x)", event);
        return;
    }
    msg->event = event;
    msg->offset = 0;
    std::memcpy(msg + 1, &value, sizeof value);
    GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
}

WORD sync_MessageEvent(StackMsgHeader* msg) {
    return msg->event;
}

SyncEventValue sync_MessageValue(StackMsgHeader* msg) {
    SyncEventValue value = 0;
    std::memcpy(&value, msg + 1, sizeof value);
    return value;
}

void sync_HandleMessage(SyncSide& side, StackMsgHeader* msg) {
    const WORD event = sync_MessageEvent(msg);
    const SyncEventValue value = sync_MessageValue(msg);
    GKI_free_buffer(msg);
    SYNC_TRACE(4, "SYNC:  State: %s", side.stateName(sync_CurrentState(side)));
    SYNC_TRACE(4, "       Event: %s", side.eventName(event));
    sync_Dispatch(side, event, value);
    SYNC_TRACE(4, "SYNC:  Next State: %s", side.stateName(sync_CurrentState(side)));
}

void sync_ResetWatchdog(SyncWatchdog& dog, BtuTimerHandler expired) {
    dog.retries = kSyncWatchdogRetries;
    BTU_RegisterTimerHandler(&dog.entry, BTU_TTYPE_SYNC_WATCHDOG, dog.period, expired);
}

void sync_StopWatchdog(SyncWatchdog& dog) {
    BTU_UnregisterTimerHandler(&dog.entry);
}
