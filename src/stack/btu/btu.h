// The BTU task: the stack's single worker thread (GKI task 1, "BTU"). It runs everything other
// threads post to its mailbox 0, dispatched by message class, and owns the stack's timer list,
// a delta-ordered list of caller-owned entries counted in one-second GKI ticks.
//
// Any thread may post to the task (GKI_send_message to BTU_TASK_ID, BTU_MBOX) and start or
// stop timers. The timer list and the handler slots are guarded by the GKI lock; every timer
// handler and message handler runs on the BTU task, one at a time, outside that lock, so a
// handler may restart its own entry, start others or post messages.
//
// The layers above the stack library (OBEX, the connection manager) plug their fixed routes
// into BTU_LayerHooks() before the task starts; an unset route discards messages (their buffer
// is freed) and ignores timers. The synchronisation engine uses the two registrable message
// class slots and the two timer-handler slots.
#pragma once

#include <cstdint>

#include "stack/gki/gki.h"

inline constexpr uint8_t BTU_TASK_ID = 1;
inline constexpr uint8_t BTU_MBOX = 0;

// GKI event bits of the BTU task.
inline constexpr uint16_t BTU_EVT_MBOX = GKI_EVT_MBOX_0;
inline constexpr uint16_t BTU_EVT_TIMER_TICK = GKI_EVT_TIMER_0;
inline constexpr uint16_t BTU_EVT_KEEP_AWAKE_END = 0x0100;
inline constexpr uint16_t BTU_EVT_EXIT = 0x8000;

// Message classes: the high byte of StackMsgHeader::event of a mailbox-0 message.
inline constexpr uint16_t BTU_MSG_CLASS_MASK = 0xFF00;
inline constexpr uint16_t BTU_MSG_OBEX_CLIENT = 0x1700;       // OBEX client API requests
inline constexpr uint16_t BTU_MSG_OBEX_SERVER = 0x1800;       // OBEX server API requests
inline constexpr uint16_t BTU_MSG_SYNC_SERVER = 0x3100;       // synchronisation, server side
inline constexpr uint16_t BTU_MSG_OBEX_PORT = 0x3300;         // OBEX transport port events
inline constexpr uint16_t BTU_MSG_OBEX_CLIENT_PORT = 0x3301;  // event value: a client port's
inline constexpr uint16_t BTU_MSG_OBEX_SERVER_PORT = 0x3302;  // event value: a server port's
inline constexpr uint16_t BTU_MSG_SYNC_CLIENT = 0x3400;       // synchronisation, client side
inline constexpr uint16_t BTU_MSG_RUN_SOON = 0x3500;          // BTU_RunSoon's calls
// Classes of layers that run in the driver; their messages are discarded.
inline constexpr uint16_t BTU_MSG_DRIVER_LAYERS[] = {0x1000, 0x1100, 0x1200, 0x1600, 0x1900};

// Timer types (TimerListEntry::type).
inline constexpr uint16_t BTU_TTYPE_SDP = 5;             // SDP hook: nothing to do
inline constexpr uint16_t BTU_TTYPE_SYNC_WATCHDOG = 16;  // a timer-handler slot
inline constexpr uint16_t BTU_TTYPE_CALLBACK = 22;       // parameter holds a BtuTimerHandler
inline constexpr uint16_t BTU_TTYPE_OBEX_CLIENT = 28;
inline constexpr uint16_t BTU_TTYPE_OBEX_SERVER = 29;
// Types 1 to 5 and 7 to 10 belong to layers that run in the driver; their expiries do nothing.
// Every other type goes to the timer-handler slot registered for its entry.

inline constexpr uint32_t BTU_TIMER_NOT_QUEUED = 0xFFFFFFFF;

// A timer-list entry, embedded in its owner; the list only links it. It never leaves the
// process and nothing reads it as bytes, so the links and the parameter are native pointers:
// entries live anywhere in the owners' memory, and for type 22 the parameter is the address of
// the handler, neither of which fits a 32-bit field on a 64-bit build.
struct TimerListEntry {
    TimerListEntry* next;
    TimerListEntry* previous;
    uint32_t ticks;       // queued: ticks after the previous entry's expiry; else not queued
    uint16_t type;        // timer type
    uintptr_t parameter;  // owner's value; for type 22 the BtuTimerHandler to call
};

using BtuTimerHandler = void (*)(TimerListEntry* entry);
using BtuMsgHandler = void (*)(StackMsgHeader* msg);  // the handler owns the buffer

// Stores a handler in an entry of type 22.
inline void BTU_SetTimerCallback(TimerListEntry* entry, BtuTimerHandler handler) {
    entry->parameter = reinterpret_cast<uintptr_t>(handler);
}

// The delta-ordered timer list. Its operations do not lock: the BTU functions below call them
// under the GKI lock. Tests may drive a list of their own.
class TimerList {
  public:
    // Marks an entry not queued; every entry passes through it before its first start.
    static void InitEntry(TimerListEntry* entry);
    // Queues an entry whose ticks field holds its ticks from now.
    void Insert(TimerListEntry* entry);
    // Unlinks a queued entry; nothing for null, an entry not queued or an empty list.
    void Remove(TimerListEntry* entry);
    // One tick; returns the number of entries now due at the head.
    uint32_t Tick();
    // Marks every queued entry not queued and empties the list.
    void Clear();

    TimerListEntry* first() const { return first_; }
    TimerListEntry* last() const { return last_; }
    uint32_t total_ticks() const { return total_ticks_; }

  private:
    TimerListEntry* first_ = nullptr;
    TimerListEntry* last_ = nullptr;
    uint32_t total_ticks_ = 0;
};

// Fixed routes of the layers above the stack library; set before BTU_StartTask.
struct BtuLayerHooks {
    // Run once by the task, one second after it starts, in this order.
    void (*l2cap_init)();  // L2CA_Init
    void (*gap_init)();    // clears GAP's control blocks
    void (*sdp_start)();   // the SDP layer's start hook
    void (*obex_init)();   // OBEX_Init
    // Message classes 0x1700, 0x1800 and 0x3300.
    BtuMsgHandler obex_client_core;
    BtuMsgHandler obex_server_core;
    BtuMsgHandler obex_lower_layer_msg;
    // Timer type 5: the SDP layer's timer hook.
    BtuTimerHandler sdp_timer;
    // Timer types 28 and 29.
    BtuTimerHandler obex_client_timeout;
    BtuTimerHandler obex_server_timeout;
    // Event 0x0100: end of the keep-awake period.
    void (*stop_keep_awake)();
};
BtuLayerHooks& BTU_LayerHooks();

// The task body (GKI task 1); returns 0 when it leaves on BTU_EVT_EXIT.
uint32_t BTU_Task(uint8_t task_id);
// Clears the timer list and the handler slots and starts GKI task 1 "BTU" with `body` (which
// must run BTU_Task; null runs it directly). 0 started; 1 while a BTU task still runs.
uint8_t BTU_StartTask(GkiTaskBody body);
// Posts BTU_EVT_EXIT and waits for the task's thread to end (no-op on the BTU task itself).
void BTU_StopTask();
// Returns once a task started by BTU_StartTask has run the layers' start hooks, one second
// (on the clock) after its start, or has been stopped; at once when no start is pending.
void BTU_WaitLayersStarted();
// Returns once the BTU task has handled everything posted to it so far and waits again.
void BTU_WaitIdle();

void BTU_TimerStart(TimerListEntry* entry, uint16_t type, uint32_t ticks);
// Calls handler(entry) on the BTU task as soon as the task reads its mailbox, where an entry
// started with 0 ticks would wait for the next one-second tick: for work another thread hands
// over while a peer waits (a user's answer). False when no buffer was free for the message.
bool BTU_RunSoon(BtuTimerHandler handler, TimerListEntry* entry);
void BTU_TimerStop(TimerListEntry* entry);
// Takes one of two slots for the entry (or the one that holds it) and (re)starts it; with
// both slots held by other entries nothing happens.
void BTU_RegisterTimerHandler(TimerListEntry* entry, uint16_t type, uint32_t ticks,
                              BtuTimerHandler handler);
void BTU_UnregisterTimerHandler(TimerListEntry* entry);
// Routes a message class to a handler (two slots); a null handler frees the class's slot.
void BTU_RegisterEventHandler(uint16_t msg_class, BtuMsgHandler handler);
void BTU_UnregisterEventHandler(uint16_t msg_class);
