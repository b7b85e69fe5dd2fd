// State shared by the buffer half and the task half of GKI. Everything here is guarded by the
// GKI lock unless a field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "stack/gki/gki.h"
#include "win32/types.h"

namespace gki {

struct Mailbox {
    uint32_t first;  // arena offsets of headers; 0 when empty
    uint32_t last;
};

struct Task {
    uint8_t state;
    const char* name;
    uint8_t* stack_base;
    uint16_t stack_size;
    uint16_t pending_events;
    uint16_t waited_events;
    uint32_t wait_timeout;
    uint32_t timer_counter[4];
    uint32_t timer_reload[4];
    HANDLE event;       // auto-reset; created by the task thread itself
    HANDLE idle_event;  // manual-reset; set while the task is blocked with nothing to do or ended
    uintptr_t thread;   // thread handle until joined
    bool thread_ended;  // the body has returned
    bool joining;       // a GKI_join_task is waiting for the thread
    // Set while the task polls descriptors awake (GKI_set_descriptor_wait): a post then wakes
    // it through `wake_fd`, an eventfd made once for the slot and never closed, so that a poster
    // that read it under the lock never writes to a descriptor reused meanwhile.
    const GkiDescriptorWait* descriptor_wait;
    bool wake_fd_made;
    int wake_fd;
    bool polling_descriptors;
    // The layer's descriptors are with the task (written by the task alone, without the lock).
    std::atomic<bool> descriptors_taken;
    Mailbox mailbox[GKI_NUM_MAILBOXES];
};

extern Task tasks[GKI_NUM_TASKS];

// Buffer half.
extern GkiPool pools[GKI_NUM_POOLS];

// Offsets name bytes of the static arena (below kHeapAreasStart) or of the heap area of a pool
// added by GKI_add_pool: pool p's area takes the offsets from HeapAreaOffset(p) on, so that
// lists keep their 32-bit offsets whatever the area's address.
inline constexpr uint32_t kHeapAreaSpan = 1u << 26;  // the largest added pool area (64 MB)
inline constexpr uint32_t kHeapAreasStart = kHeapAreaSpan;
constexpr uint32_t HeapAreaOffset(uint8_t pool_id) {
    return kHeapAreasStart + pool_id * kHeapAreaSpan;
}
struct HeapArea {
    std::atomic<uint8_t*> base{nullptr};  // published after `size` is written
    uint32_t size = 0;
};
extern HeapArea heapAreas[GKI_NUM_POOLS];
uint8_t* BytesAt(uint32_t offset);
// Slots are padded behind the trailer so that every user area starts on a 16-byte boundary:
// users keep records with pointers and 64-bit fields in their buffers. The guard word still
// lies right behind the user area, so an overrun of one byte breaks it.
inline constexpr uint32_t kSlotOverhead = sizeof(GkiBuffer) + sizeof(uint32_t);
inline constexpr uint32_t kUserAlign = 16;
constexpr uint32_t StrideFor(uint32_t buffer_size) {
    return (buffer_size + kSlotOverhead + kUserAlign - 1) / kUserAlign * kUserAlign;
}
// Builds a pool's slots over its area (the lock held, or before any use).
void BuildPool(uint8_t pool_id, uint32_t area_start, uint16_t size, uint16_t count);

void BuildPoolsOnce();
GkiBuffer* HeaderAt(uint32_t offset);
uint32_t OffsetOf(const GkiBuffer* header);
GkiBuffer* HeaderOf(const void* user_area);
void* UserAreaOf(GkiBuffer* header);

// The pool whose slot has `user_area` as its user area; -1 when it is no slot's.
int SlotPoolOf(const void* user_area);

enum class BufferCheck { kOk, kCorrupted, kBadPoolId };
// Whether `user_area` is the user area of a slot with its trailer intact and its header naming
// the pool it lies in. A pointer that is no slot's user area counts as corrupted.
BufferCheck CheckBuffer(const void* user_area);
// Appends a header to its pool's free list and marks it free (lock held).
void ReturnToPool(GkiBuffer* header);
// Gives every buffer still queued in a mailbox back to its pool (restart).
void DrainMailboxes();
void ClearExceptionRecord();
// Mailbox n of `task` holds at least one buffer.
bool MailboxHasMessages(const Task& task, int mailbox);

// What wakes a task: its event, or the descriptor it polls; neither when it has none.
struct TaskWake {
    HANDLE event = nullptr;
    int fd = -1;
    // Sets the event or writes the descriptor.
    void operator()() const;
};

// Task half, with the lock held: marks `events` pending for the task and makes it ready. Returns
// what wakes the task, for the caller to use once it has let the lock go: a task woken while
// the poster still holds the lock would at once sleep again on it.
TaskWake PostEventLocked(uint8_t task_id, uint16_t events);

}  // namespace gki
