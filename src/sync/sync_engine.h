// The machinery both sides of the synchronisation engine share: event codes, state numbers and
// their names, one state table per side with its dispatcher, the event message posted to the
// BTU task, and the watchdog that measures the peer's silence.
//
// The initiating side (this PC connects to a peer's sync service) names itself "server"; the
// responding side (a peer connects to this PC) names itself "client", so the codes below keep
// those names.
//
// Events may be posted from any thread; dispatching, the tables and the side's state run on the
// BTU task only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "stack/btu/btu.h"
#include "win32/types.h"

// Events of the initiating side (message class 0x3100).
inline constexpr WORD SYNC_SRVR_EVENT_INITIALIZE = 0x3100;
inline constexpr WORD SYNC_SRVR_EVENT_CLIENT_FOUND = 0x3101;
inline constexpr WORD SYNC_SRVR_EVENT_REQUEST_DATA = 0x3102;
inline constexpr WORD SYNC_SRVR_EVENT_RESPONSE_DATA = 0x3103;
inline constexpr WORD SYNC_SRVR_EVENT_UPDATE_COMPLETE = 0x3104;
inline constexpr WORD SYNC_SRVR_EVENT_SYNC_COMPLETE = 0x3105;
inline constexpr WORD SYNC_SRVR_EVENT_DISCONNECTED = 0x3106;
inline constexpr WORD SYNC_SRVR_EVENT_TIMEOUT = 0x3107;
inline constexpr WORD SYNC_SRVR_EVENT_RESOLVE_CONFLICT = 0x3108;

// Events of the responding side (message class 0x3400).
inline constexpr WORD SYNC_CLNT_EVENT_INITIALIZE = 0x3400;
inline constexpr WORD SYNC_CLNT_EVENT_SERVER_FOUND = 0x3401;
inline constexpr WORD SYNC_CLNT_EVENT_REQUEST_DATA = 0x3402;
inline constexpr WORD SYNC_CLNT_EVENT_RESPONSE_DATA = 0x3403;
inline constexpr WORD SYNC_CLNT_EVENT_UPDATE_COMPLETE = 0x3404;
inline constexpr WORD SYNC_CLNT_EVENT_SYNC_COMPLETE = 0x3405;
inline constexpr WORD SYNC_CLNT_EVENT_DISCONNECTED = 0x3406;
inline constexpr WORD SYNC_CLNT_EVENT_STOPPED = 0x3407;
inline constexpr WORD SYNC_CLNT_EVENT_TIMEOUT = 0x3408;

inline constexpr size_t kSyncEventsPerClass = 9;

// States of the initiating side.
enum : WORD {
    SYNC_STATE_INIT = 0,
    SYNC_STATE_PROCESS = 1,
    SYNC_STATE_CONFLICT = 2,
    SYNC_STATE_FAST_SYNC = 3,
    SYNC_STATE_SLOW_SYNC = 4,
    SYNC_STATE_DEVICE_SYNC = 5,
    SYNC_STATE_COMPLETE = 6,
    SYNC_STATE_STOP = 7,
};
// States of the responding side (its INIT is 0 as well).
enum : WORD {
    SYNC_CLNT_STATE_INIT = 0,
    SYNC_CLNT_STATE_WAIT = 1,
    SYNC_CLNT_STATE_PROCESS = 2,
    SYNC_CLNT_STATE_COMMAND = 3,
    SYNC_CLNT_STATE_STOP = 4,
};

// A handler's or entry's "no change of state".
inline constexpr WORD SYNC_STATE_STAY = 0xFFFF;

// The value an event carries: an OBEX response code, a request type, or the address of a
// buffer or header record the handler takes over (hence pointer-sized).
using SyncEventValue = uintptr_t;
using SyncHandler = WORD (*)(SyncEventValue value);

struct SyncStateEntry {
    SyncHandler handler;  // null: the event does nothing in this state
    WORD next;            // used when the handler returns SYNC_STATE_STAY
};
using SyncStateRow = SyncStateEntry[kSyncEventsPerClass];

// One side's dispatcher: its table and where it stands in it.
struct SyncSide {
    WORD msgClass;              // 0x3100 or 0x3400
    const SyncStateRow* table;  // one row per state
    size_t stateCount;
    const char* (*eventName)(WORD event);
    const char* (*stateName)(WORD state);
    // Starts at row 0 (INIT); changed only by sync_Dispatch on the BTU task, read by the side's
    // start and query calls on their callers' threads.
    std::atomic<const SyncStateRow*> current;
    WORD* stateNumber;  // the side's state block keeps the number
};

// Runs one event through the side's table: an event beyond the class's ninth is ignored, an
// entry without a handler does nothing (its default is not applied), a handler's
// SYNC_STATE_STAY falls back to the entry's default, and a result still SYNC_STATE_STAY keeps
// the state.
void sync_Dispatch(SyncSide& side, WORD event, SyncEventValue value);
WORD sync_CurrentState(const SyncSide& side);

const char* sync_ServerEventName(WORD event);
const char* sync_ClientEventName(WORD event);
const char* sync_ServerStateName(WORD state);
const char* sync_ClientStateName(WORD state);

// Posts an event to the BTU task (GKI pool 2 buffer, mailbox 0); without a buffer the event is
// logged and dropped. Any thread.
void sync_PostEvent(WORD event, SyncEventValue value);
// The message the BTU task hands to a side's event handler: its code and value.
WORD sync_MessageEvent(StackMsgHeader* msg);
SyncEventValue sync_MessageValue(StackMsgHeader* msg);
// Logs, dispatches and frees a message: the body of both sides' event handlers.
void sync_HandleMessage(SyncSide& side, StackMsgHeader* msg);

// A side's watchdog: the timer-list entry, the period in one-second ticks and the expiries
// still allowed. The entry comes first so that the expiry handler finds the record.
struct SyncWatchdog {
    TimerListEntry entry;
    WORD period;
    WORD retries;
};
inline constexpr WORD kSyncWatchdogRetries = 5;
// The period both of the host's sync applications start their sessions with.
inline constexpr WORD kSyncWatchdogTicks = 20;

// Sets the retries back to five and (re)starts the timer with `expired` as its handler.
void sync_ResetWatchdog(SyncWatchdog& dog, BtuTimerHandler expired);
void sync_StopWatchdog(SyncWatchdog& dog);
