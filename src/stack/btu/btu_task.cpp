// The BTU task loop, its dispatch of mailbox messages and expired timers, and the handler
// slots. The control block is guarded by the GKI lock; handlers are called outside it.
#include "stack/btu/btu.h"
#include "platform/trace.h"
#include "win32/clock.h"
#include "win32/message.h"

#include <condition_variable>
#include <mutex>

namespace {

struct TimerHandlerSlot {
    TimerListEntry* entry;
    BtuTimerHandler handler;
};

struct MsgClassSlot {
    uint16_t msg_class;
    BtuMsgHandler handler;
};

struct BtuControlBlock {
    TimerList timer_list;
    // Entries that came due at the tick being dispatched, taken off the timer list first so
    // that a handler restarting its entry with 0 ticks waits for the next tick instead of
    // firing again and again within this one.
    TimerList expired;
    TimerHandlerSlot timer_slots[2];
    MsgClassSlot class_slots[2];
};

BtuControlBlock btu_cb;
BtuLayerHooks layer_hooks;

// The task's start: the layers' start hooks run one second after BTU_StartTask, counted from
// the start request rather than from when the new thread first runs, so that a thread that
// is slow to be scheduled still has its layers up by the time the stack's second tick starts
// the connection manager (which waits for them).
constexpr DWORD kStartPauseMs = 1000;
enum class StartPhase { kNone, kPausing, kLayersStarted };
struct StartState {
    std::mutex lock;
    std::condition_variable changed;
    StartPhase phase = StartPhase::kNone;
    ULONGLONG requested = 0;  // GetTickCount64() of the start request
};
StartState start_state;

void SetStartPhase(StartPhase phase) {
    {
        std::lock_guard guard(start_state.lock);
        start_state.phase = phase;
    }
    start_state.changed.notify_all();
}

// When the task's first second ends, as a tick: a second after the start request (after the
// thread's own start when none is pending). An end in time rather than the milliseconds left,
// so that a clock moved between this reading and the sleep is not slept on for a further second
// (on a test's fake clock, whose next move may wait for the layers this sleep holds back).
ULONGLONG LayersStartTick() {
    std::lock_guard guard(start_state.lock);
    if (start_state.phase != StartPhase::kPausing)
        return GetTickCount64() + kStartPauseMs;
    return start_state.requested + kStartPauseMs;
}

struct RunSoonMsg {
    StackMsgHeader hdr;
    BtuTimerHandler handler;
    TimerListEntry* entry;
};

bool IsDriverLayerClass(uint16_t msg_class) {
    for (uint16_t reserved : BTU_MSG_DRIVER_LAYERS) {
        if (msg_class == reserved)
            return true;
    }
    return false;
}

// Of the driver layers' timer types, this one belongs to the SDP layer's hook.
constexpr uint16_t kSdpTimerType = 5;

bool IsDriverLayerTimer(uint16_t type) {
    return (type >= 1 && type <= 5) || (type >= 7 && type <= 10);
}

void DispatchMessage(StackMsgHeader* msg) {
    const uint16_t msg_class = msg->event & BTU_MSG_CLASS_MASK;
    BtuMsgHandler handler = nullptr;
    switch (msg_class) {
        case BTU_MSG_OBEX_CLIENT:
            handler = layer_hooks.obex_client_core;
            break;
        case BTU_MSG_OBEX_SERVER:
            handler = layer_hooks.obex_server_core;
            break;
        case BTU_MSG_OBEX_PORT:
            handler = layer_hooks.obex_lower_layer_msg;
            break;
        case BTU_MSG_RUN_SOON: {
            const RunSoonMsg call = *reinterpret_cast<RunSoonMsg*>(msg);
            GKI_free_buffer(msg);
            call.handler(call.entry);
            return;
        }
        default:
            if (IsDriverLayerClass(msg_class))
                break;
            GKI_lock();
            for (const MsgClassSlot& slot : btu_cb.class_slots) {
                if (slot.handler != nullptr && slot.msg_class == msg_class) {
                    handler = slot.handler;
                    break;
                }
            }
            GKI_unlock();
            break;
    }
    if (handler != nullptr) {
        handler(msg);
    } else {
        GKI_free_buffer(msg);
    }
}

void DispatchTimer(TimerListEntry* entry, uint16_t type, uintptr_t parameter) {
    BtuTimerHandler handler = nullptr;
    if (type == BTU_TTYPE_CALLBACK) {
        handler = reinterpret_cast<BtuTimerHandler>(parameter);
    } else if (type == kSdpTimerType) {
        handler = layer_hooks.sdp_timer;
    } else if (type == BTU_TTYPE_OBEX_CLIENT) {
        handler = layer_hooks.obex_client_timeout;
    } else if (type == BTU_TTYPE_OBEX_SERVER) {
        handler = layer_hooks.obex_server_timeout;
    } else if (!IsDriverLayerTimer(type)) {
        GKI_lock();
        for (const TimerHandlerSlot& slot : btu_cb.timer_slots) {
            if (slot.handler != nullptr && slot.entry == entry) {
                handler = slot.handler;
                break;
            }
        }
        GKI_unlock();
    }
    if (handler != nullptr)
        handler(entry);
}

// The list an entry is queued in (lock held): the expired batch is short, usually empty.
TimerList& ListHolding(const TimerListEntry* entry) {
    for (const TimerListEntry* e = btu_cb.expired.first(); e != nullptr; e = e->next) {
        if (e == entry)
            return btu_cb.expired;
    }
    return btu_cb.timer_list;
}

// Ticks the list and moves the entries now due to the expired batch, then dispatches the batch
// one entry at a time. Each is removed under the lock before its handler runs outside it, so a
// handler may restart or stop any entry, and other threads may do so meanwhile: an entry of the
// batch stopped before its turn does not fire.
void TickTimerList() {
    GKI_lock();
    btu_cb.timer_list.Tick();
    while (TimerListEntry* due = btu_cb.timer_list.first()) {
        if (due->ticks != 0)
            break;
        btu_cb.timer_list.Remove(due);
        due->ticks = 0;
        btu_cb.expired.Insert(due);
    }
    GKI_unlock();
    for (;;) {
        GKI_lock();
        TimerListEntry* entry = btu_cb.expired.first();
        if (entry == nullptr) {
            GKI_unlock();
            return;
        }
        btu_cb.expired.Remove(entry);
        const uint16_t type = entry->type;
        const uintptr_t parameter = entry->parameter;
        GKI_unlock();
        DispatchTimer(entry, type, parameter);
    }
}

void RunHook(void (*hook)()) {
    if (hook != nullptr)
        hook();
}

}  // namespace

BtuLayerHooks& BTU_LayerHooks() {
    return layer_hooks;
}

uint32_t BTU_Task(uint8_t /*task_id*/) {
    // The layers that run in the driver have nothing to initialise here.
    GKI_sleep_until(LayersStartTick());
    RunHook(layer_hooks.l2cap_init);
    RunHook(layer_hooks.gap_init);
    RunHook(layer_hooks.sdp_start);
    RunHook(layer_hooks.obex_init);
    SetStartPhase(StartPhase::kLayersStarted);
    GKI_start_task_timer(0, 1, true);

    for (;;) {
        // Keeps a message queue on the thread for the layers that post window messages to it.
        MSG probe;
        PeekMessageA(&probe, nullptr, 0, 0, PM_NOREMOVE);
        const uint16_t events = GKI_wait_events(0xFFFF, 0);
        if (events & BTU_EVT_MBOX) {
            while (void* msg = GKI_read_mailbox(BTU_MBOX)) {
                DispatchMessage(static_cast<StackMsgHeader*>(msg));
            }
        }
        if (events & BTU_EVT_TIMER_TICK)
            TickTimerList();
        if (events & BTU_EVT_KEEP_AWAKE_END)
            RunHook(layer_hooks.stop_keep_awake);
        if (events & BTU_EVT_EXIT)
            break;  // messages still queued stay in the mailbox
    }
    BtTrace(kTraceTypeFailure, "BTU task exit");
    return 0;
}

uint8_t BTU_StartTask(GkiTaskBody body) {
    // A task that still runs keeps its timers and handlers; the start is refused below.
    if (GKI_get_task_state(BTU_TASK_ID) != GKI_TASK_DEAD)
        return 1;
    // Cleared here, before the thread exists, rather than by the task itself: a timer started
    // or a handler registered right after the start must not be wiped by the new task. Entries
    // still queued from a previous run are marked not queued so that their owners can start
    // them again.
    GKI_lock();
    btu_cb.timer_list.Clear();
    btu_cb.expired.Clear();
    for (TimerHandlerSlot& slot : btu_cb.timer_slots)
        slot = TimerHandlerSlot{};
    for (MsgClassSlot& slot : btu_cb.class_slots)
        slot = MsgClassSlot{};
    GKI_unlock();
    {
        std::lock_guard guard(start_state.lock);
        start_state.phase = StartPhase::kPausing;
        start_state.requested = GetTickCount64();
    }
    const uint8_t result = GKI_start_task(body ? body : BTU_Task, BTU_TASK_ID, "BTU", nullptr, 0);
    if (result != 0)
        SetStartPhase(StartPhase::kNone);
    return result;
}

void BTU_StopTask() {
    GKI_post_event(BTU_TASK_ID, BTU_EVT_EXIT);
    GKI_join_task(BTU_TASK_ID);
    SetStartPhase(StartPhase::kNone);  // a task stopped in its first second ran no hooks
}

void BTU_WaitLayersStarted() {
    std::unique_lock guard(start_state.lock);
    start_state.changed.wait(guard, [] { return start_state.phase != StartPhase::kPausing; });
}

void BTU_WaitIdle() {
    GKI_wait_task_idle(BTU_TASK_ID);
}

void BTU_TimerStart(TimerListEntry* entry, uint16_t type, uint32_t ticks) {
    GKI_lock();
    ListHolding(entry).Remove(entry);
    entry->type = type;
    entry->ticks = ticks;
    btu_cb.timer_list.Insert(entry);
    GKI_unlock();
}

bool BTU_RunSoon(BtuTimerHandler handler, TimerListEntry* entry) {
    auto* msg = static_cast<RunSoonMsg*>(GKI_get_buffer(sizeof(RunSoonMsg)));
    if (msg == nullptr)
        return false;
    *msg = RunSoonMsg{StackMsgHeader{BTU_MSG_RUN_SOON, 0, 0, 0}, handler, entry};
    GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
    return true;
}

void BTU_TimerStop(TimerListEntry* entry) {
    GKI_lock();
    ListHolding(entry).Remove(entry);
    GKI_unlock();
}

void BTU_RegisterTimerHandler(TimerListEntry* entry, uint16_t type, uint32_t ticks,
                              BtuTimerHandler handler) {
    GKI_lock();
    TimerHandlerSlot* empty = nullptr;
    TimerHandlerSlot* held = nullptr;
    for (TimerHandlerSlot& slot : btu_cb.timer_slots) {
        if (slot.entry == entry) {
            held = &slot;
            break;
        }
        if (slot.entry == nullptr && empty == nullptr)
            empty = &slot;
    }
    TimerHandlerSlot* slot = held ? held : empty;
    if (slot != nullptr) {
        *slot = TimerHandlerSlot{entry, handler};
        BTU_TimerStart(entry, type, ticks);  // the lock is recursive
    }
    GKI_unlock();
}

void BTU_UnregisterTimerHandler(TimerListEntry* entry) {
    GKI_lock();
    for (TimerHandlerSlot& slot : btu_cb.timer_slots) {
        if (slot.entry == entry) {
            BTU_TimerStop(entry);
            slot = TimerHandlerSlot{};
            break;
        }
    }
    GKI_unlock();
}

void BTU_RegisterEventHandler(uint16_t msg_class, BtuMsgHandler handler) {
    GKI_lock();
    MsgClassSlot* free_slot = nullptr;
    bool done = false;
    for (MsgClassSlot& slot : btu_cb.class_slots) {
        if (slot.handler != nullptr && slot.msg_class == msg_class) {
            slot = handler ? MsgClassSlot{msg_class, handler} : MsgClassSlot{};
            done = true;
            break;
        }
        if (slot.handler == nullptr && free_slot == nullptr)
            free_slot = &slot;
    }
    if (!done && handler != nullptr && free_slot != nullptr) {
        *free_slot = MsgClassSlot{msg_class, handler};
    }
    GKI_unlock();
}

void BTU_UnregisterEventHandler(uint16_t msg_class) {
    BTU_RegisterEventHandler(msg_class, nullptr);
}
