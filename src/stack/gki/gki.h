// GKI: the stack's operating-system layer.
//
// Memory and messages: four fixed buffer pools carved out of one static arena at the first
// initialisation, buffers taken and returned without touching the heap, a guard word behind
// every buffer, and four FIFO mailboxes per task through which any thread posts work to a task.
// Scheduling: nine task slots with one thread each, 16-bit event sets a task waits on, the one
// recursive GKI lock, millisecond sleeps, and four tick-driven timers per task. GKI has no clock
// of its own: whoever owns the stack's one-second timer calls GKI_tick, so every GKI time-out
// and task timer counts in ticks.
//
// Errors. A misuse of a buffer (a broken guard word, a double free, a send of a queued buffer,
// a size of 0 or too big) is reported through GKI_Exception with one of the GkiError codes. It
// never stops or unwinds anything: the failing call returns (null for the getters) and leaves
// the buffer untouched. The first eight reports since GKI_initialize are kept in the exception
// record (GKI_get_exception_record) and every report is traced; a process may also install an
// exception hook, called on the reporting thread outside the GKI lock, to see every report (the
// tests use it to check the codes).
//
// Restarting. GKI_initialize runs on every stack initialisation. The lock and the pools are
// built once and kept: a buffer that some thread still holds from the previous run stays valid
// and can be freed as usual. Buffers left in mailboxes are given back to their pools, and a
// task slot whose thread has not been joined (GKI_join_task) is left alone.
#pragma once

#include "drivers/interface/stack_msg_header.h"

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Buffers, pools and mailboxes

inline constexpr uint8_t GKI_NUM_POOLS = 10;
inline constexpr uint8_t GKI_NUM_FIXED_POOLS = 4;
inline constexpr uint8_t GKI_NUM_TASKS = 9;  // task ids 0 to 8; 0 for threads that are no task
inline constexpr uint8_t GKI_NUM_MAILBOXES = 4;
inline constexpr uint32_t GKI_BUFFER_TRAILER = 0xAA55AA55;
inline constexpr uint8_t GKI_OWNER_NONE = 0xF0;  // owner task byte of a free buffer

enum GkiBufferState : uint8_t {
    GKI_BUF_FREE = 0,
    GKI_BUF_TAKEN = 1,   // owned by a user
    GKI_BUF_QUEUED = 2,  // linked into a mailbox or a GkiQueue
};

// The hidden header in front of every user area. A slot of a pool is this header, the user area
// (the pool's buffer size) and the 32-bit trailer GKI_BUFFER_TRAILER right behind it: 12 bytes
// of overhead. `next` is a 32-bit offset into the pool arena rather than a pointer so that the
// overhead stays 12 bytes on a 64-bit build; offset 0 never holds a header and ends a list.
// Slots are padded behind the trailer to a multiple of 16 bytes, so that every user area is
// 16-byte aligned for the records with pointers that users keep in their buffers.
struct GkiBuffer {
    uint32_t next;       // 0: arena offset of the next header in its list, 0 at the end / taken
    uint8_t pool_id;     // 4: 0 to 9, written when the pool is built
    uint8_t owner_task;  // 5: GKI_OWNER_NONE while free, else the owning or destination task
    uint8_t state;       // 6: GkiBufferState
    uint8_t type;        // 7: 0 when handed out
};
static_assert(sizeof(GkiBuffer) == 8);

inline uint8_t* StackMsgPayload(StackMsgHeader* msg) {
    return reinterpret_cast<uint8_t*>(msg + 1) + msg->offset;
}

// Control record of one pool; arena offsets in place of pointers, as in GkiBuffer.
struct GkiPool {
    uint32_t free_first;      // arena offset of the first free header; 0 when none
    uint32_t free_last;       // arena offset of the last free header; 0 when none
    uint16_t buffer_size;     // user-area size, a multiple of 4
    uint16_t total;           // slots
    uint16_t in_use;          // slots handed out or queued
    uint16_t highest_in_use;  // most slots in use at once since the pool was built
    uint32_t area_start;      // arena offset of the pool's first slot
    uint32_t area_end;        // arena offset behind its last slot
    uint16_t stride;          // buffer size + 12, padded to a multiple of 16
};

// Buffer size (bytes) and slot count of the four fixed pools; pools 4 to 9 stay empty.
inline constexpr uint16_t GKI_POOL_SIZES[GKI_NUM_FIXED_POOLS] = {48, 144, 272, 16448};
inline constexpr uint16_t GKI_POOL_COUNTS[GKI_NUM_FIXED_POOLS] = {128, 520, 20, 100};

// A caller-owned FIFO of buffers (user-area pointers).
struct GkiQueue {
    void* first;
    void* last;
    uint16_t count;
};

// Takes a buffer of at least `size` bytes from the smallest pool that fits, spilling over to
// larger pools when that one is exhausted. Null when size is 0 or too big (with an exception)
// or when every fitting pool is exhausted (without one).
void* GKI_get_buffer(uint16_t size);
// Takes a buffer from that pool only; null for a pool id above 9 or an exhausted pool.
void* GKI_get_pool_buffer(uint8_t pool_id);
// Checks the buffer and gives it back to its pool.
void GKI_free_buffer(void* buffer);
// The buffer size of the buffer's pool (not the size asked for); 0 for no GKI buffer.
uint16_t GKI_get_buffer_size(const void* buffer);
// Queues a taken buffer on a task's mailbox and wakes the task; ownership passes to it. A
// buffer for an unknown task or mailbox is reported and freed.
void GKI_send_message(uint8_t task_id, uint8_t mailbox, void* buffer);
// Takes the first buffer of the calling task's mailbox; null when empty or mailbox above 3.
void* GKI_read_mailbox(uint8_t mailbox);

uint16_t GKI_pool_free_count(uint8_t pool_id);
// A copy of the pool's control record taken under the lock (inspection and tests).
GkiPool GKI_get_pool(uint8_t pool_id);
// The user area of the slot that holds `address`; null (with an exception) when none does.
void* GKI_get_buf_start(const void* address);
void GKI_set_buffer_task(void* buffer, uint8_t task_id);

// Adds a pool of `count` buffers of `size` bytes (raised to a multiple of 4) on the heap in the
// first empty entry of the pool table; its id, or GKI_INVALID_POOL when no entry is empty or
// the area cannot be had (a size or count of 0, more than 64 MB).
inline constexpr uint8_t GKI_INVALID_POOL = 255;
uint8_t GKI_add_pool(uint16_t size, uint16_t count);
// Removes a pool whose buffers are all free and frees its heap area; a pool with buffers in
// use is reported (0xFFF8 "Deleting bad pool") and kept.
void GKI_remove_pool(uint8_t pool_id);
// Whether the pool's free list holds every slot that is not in use, the queue holds as many
// intact queued buffers as it counts, and the pool's in-use count is `expected_in_use`.
bool GKI_check_pools(uint8_t pool_id, const GkiQueue* queue, uint16_t expected_in_use);

// Named binary values under HKEY_LOCAL_MACHINE "SOFTWARE\Quorin\LM" (the write makes the key):
// true when written; the bytes read (0 when the value is missing, not binary or longer than
// the buffer).
bool GKI_nv_write(const char* name, const void* data, uint16_t length);
uint16_t GKI_nv_read(const char* name, void* buffer, uint16_t length);

void GKI_queue_init(GkiQueue* queue);
void GKI_queue_append(GkiQueue* queue, void* buffer);
void GKI_queue_prepend(GkiQueue* queue, void* buffer);
void* GKI_queue_take(GkiQueue* queue);
void* GKI_queue_remove(GkiQueue* queue, void* buffer);
void* GKI_queue_first(const GkiQueue* queue);
void* GKI_queue_next(const void* buffer);
bool GKI_queue_empty(const GkiQueue* queue);

// ---------------------------------------------------------------------------------------------
// Exceptions

enum GkiError : uint16_t {
    GKI_ERR_BUF_CORRUPTED = 0xFFFF,      // "Free - Buf Corrupted", "Send - Buffer corrupted", ...
    GKI_ERR_BAD_POOL_ID = 0xFFFD,        // "Bad Buf QId"
    GKI_ERR_FREE_LINKED = 0xFFFC,        // "Freeing Linked Buf"
    GKI_ERR_UNKNOWN_DEST = 0xFFFB,       // "Sending to unknown dest"
    GKI_ERR_SEND_LINKED = 0xFFFA,        // "Send - buffer linked"
    GKI_ERR_ENQUEUE_LINKED = 0xFFF9,     // "Eneueue - buf already linked"
    GKI_ERR_DELETE_BAD_POOL = 0xFFF8,    // "Deleting bad pool"
    GKI_ERR_SIZE_TOO_BIG = 0xFFF7,       // "getbuf: Size is too big"
    GKI_ERR_SIZE_ZERO_OR_ADDR = 0xFFF6,  // "getbuf: Size is zero", "GKI_get_buf_start:: bad addr"
};

inline constexpr int GKI_MAX_EXCEPTIONS = 8;

struct GkiExceptionEntry {
    uint16_t code;
    uint8_t task_id;
    char text[64];  // at most 63 characters and a NUL
};

struct GkiExceptionRecord {
    GkiExceptionEntry entries[GKI_MAX_EXCEPTIONS];
    uint16_t count;
};

// Records (while fewer than eight are kept) and traces a GKI error; then calls the hook.
void GKI_Exception(uint16_t code, const char* text);
GkiExceptionRecord GKI_get_exception_record();
using GkiExceptionHook = void (*)(uint16_t code, const char* text);
void GKI_set_exception_hook(GkiExceptionHook hook);

// ---------------------------------------------------------------------------------------------
// Tasks, events, the lock, sleeps and task timers

enum GkiTaskState : uint8_t {
    GKI_TASK_DEAD = 0,  // not started, stopped or ended
    GKI_TASK_READY = 1,
    GKI_TASK_WAITING = 2,  // blocked in GKI_wait_events
};

// Event bits of a task: mailboxes 0 to 3 non-empty, task timers 0 to 3 expired; 0x0100 to
// 0x8000 are the task's own.
inline constexpr uint16_t GKI_EVT_MBOX_0 = 0x0001;
inline constexpr uint16_t GKI_EVT_MBOX_1 = 0x0002;
inline constexpr uint16_t GKI_EVT_MBOX_2 = 0x0004;
inline constexpr uint16_t GKI_EVT_MBOX_3 = 0x0008;
inline constexpr uint16_t GKI_EVT_TIMER_0 = 0x0010;
inline constexpr uint16_t GKI_EVT_TIMER_1 = 0x0020;
inline constexpr uint16_t GKI_EVT_TIMER_2 = 0x0040;
inline constexpr uint16_t GKI_EVT_TIMER_3 = 0x0080;

using GkiTaskBody = uint32_t (*)(uint8_t task_id);

void GKI_initialize();
// Starts a thread for the task and returns once it runs: 0 started, 1 for an id above 8 or a
// slot whose previous thread is still alive.
uint8_t GKI_start_task(GkiTaskBody body, uint8_t task_id, const char* name, void* stack,
                       uint16_t stack_size);
// Waits for any of `mask` on the calling task; returns and clears the bits collected, or 0
// when `timeout_ticks` (low 16 bits; 0 = none) GKI ticks pass first. A thread that is no GKI
// task never blocks: it gets what is pending or 0.
uint16_t GKI_wait_events(uint16_t mask, uint32_t timeout_ticks);
// 0, or 1 for a task id above 8.
uint8_t GKI_post_event(uint8_t task_id, uint16_t events);
// Sleeps through the platform clock (0 counts as 1); a task whose slot was stopped meanwhile
// ends there.
void GKI_sleep(uint32_t milliseconds);
// Sleeps until the platform clock's tick count (GetTickCount64) reaches `tick_ms`, at once when
// it has; a task whose slot was stopped meanwhile ends there.
void GKI_sleep_until(uint64_t tick_ms);
uint8_t GKI_get_task_id();
// Whether the calling thread is task `task_id`'s own.
bool GKI_on_task(uint8_t task_id);

// Descriptors a task polls while it stays awake after a message, for a layer whose answers of
// the driver a thread of its own takes while the task sleeps: the task then takes them itself,
// and that thread is not woken. When the task enters its awake poll (it handled a message and
// the machine has a processor to spare), `take` moves the layer's descriptors from its threads'
// waits to the task (at most `room`, into `fds`, returning their number); after an awake poll
// in which any of them turned ready `serve` gets them with their `revents`; before the task
// sleeps, or when it ends, `give_back` hands them back to the layer's threads. A layer's
// descriptors stay with the task from its awake poll until it sleeps, so `take` finds those it
// took earlier among them. All three run on the task with no GKI lock held. Null goes back to
// the plain wait.
struct GkiDescriptorWait {
    int (*take)(struct pollfd* fds, int room);
    void (*serve)(const struct pollfd* fds, int count);
    void (*give_back)();
};
void GKI_set_descriptor_wait(uint8_t task_id, const GkiDescriptorWait* wait);
// How long a task stays awake after a message (0: the usual 200 us), for a test that must be
// sure a task is still awake when it acts.
void GKI_set_awake_time_for_testing(uint32_t microseconds);
void GKI_lock();
void GKI_unlock();
// Timer 0 to 3 of the calling task: fires after `ticks` (0 counts as 1), again every `ticks`
// when periodic.
void GKI_start_task_timer(uint8_t timer, uint32_t ticks, bool periodic);
void GKI_stop_task_timer(uint8_t timer);
// One GKI tick: runs down wait time-outs and task timers.
void GKI_tick();
void GKI_reset_timers();
void GKI_stop_task(uint8_t task_id);
uint8_t GKI_get_task_state(uint8_t task_id);  // GkiTaskState; GKI_TASK_DEAD above 8
const char* GKI_get_task_name();
const char* GKI_map_task_name(uint8_t task_id);
uint32_t GKI_tick_count();
// GKI_post_event without the lock, for a caller that holds it.
uint8_t GKI_post_event_unlocked(uint8_t task_id, uint16_t events);
// From the first call on, GKI_lock and GKI_unlock do nothing. For a single-threaded shutdown
// path only: a lock held at that moment is never released.
void GKI_disable_lock();
// The tick counter read as hundredths of a second: "hh:mm:ss:cc:" (13 bytes with the NUL).
void GKI_time_text(char* text13);

// Waits until the task's thread has ended and releases it; false when the slot has no thread
// or when called from that thread itself.
bool GKI_join_task(uint8_t task_id);
// Returns once the task is blocked in GKI_wait_events with nothing it waits for pending, or
// has ended: everything posted to it before the call has been handled. For tests, which
// drive ticks and messages and then look at the outcome without sleeping.
void GKI_wait_task_idle(uint8_t task_id);
// Whether the task has something to handle (is ready, not waiting): the non-blocking form of
// the wait above.
bool GKI_task_busy(uint8_t task_id);
