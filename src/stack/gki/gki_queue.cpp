// Caller-owned buffer queues, linked through the buffers' headers like the mailboxes.
#include "stack/gki/gki.h"
#include "stack/gki/gki_internal.h"

using namespace gki;

namespace {

// Checks a buffer about to be queued (lock held); reports nothing itself.
uint16_t EnqueueCheck(const void* buffer) {
    if (buffer == nullptr || CheckBuffer(buffer) != BufferCheck::kOk)
        return GKI_ERR_BUF_CORRUPTED;
    if (HeaderOf(buffer)->state != GKI_BUF_TAKEN)
        return GKI_ERR_ENQUEUE_LINKED;
    return 0;
}

void* NextOf(const void* buffer) {
    uint32_t next = HeaderOf(buffer)->next;
    return next ? UserAreaOf(HeaderAt(next)) : nullptr;
}

}  // namespace

void GKI_queue_init(GkiQueue* queue) {
    queue->first = nullptr;
    queue->last = nullptr;
    queue->count = 0;
}

void GKI_queue_append(GkiQueue* queue, void* buffer) {
    GKI_lock();
    uint16_t code = EnqueueCheck(buffer);
    if (code == 0) {
        GkiBuffer* header = HeaderOf(buffer);
        if (queue->last != nullptr) {
            HeaderOf(queue->last)->next = OffsetOf(header);
        } else {
            queue->first = buffer;
        }
        queue->last = buffer;
        header->next = 0;
        header->state = GKI_BUF_QUEUED;
        ++queue->count;
    }
    GKI_unlock();
    if (code == GKI_ERR_BUF_CORRUPTED)
        GKI_Exception(code, "Enqueue - Buffer corrupted");
    if (code == GKI_ERR_ENQUEUE_LINKED)
        GKI_Exception(code, "Eneueue - buf already linked");
}

void GKI_queue_prepend(GkiQueue* queue, void* buffer) {
    GKI_lock();
    uint16_t code = EnqueueCheck(buffer);
    if (code == 0) {
        GkiBuffer* header = HeaderOf(buffer);
        header->next = queue->first ? OffsetOf(HeaderOf(queue->first)) : 0;
        queue->first = buffer;
        if (queue->last == nullptr)
            queue->last = buffer;
        header->state = GKI_BUF_QUEUED;
        ++queue->count;
    }
    GKI_unlock();
    if (code == GKI_ERR_BUF_CORRUPTED)
        GKI_Exception(code, "Enqueue - Buffer corrupted");
    if (code == GKI_ERR_ENQUEUE_LINKED)
        GKI_Exception(code, "Eneueue head - buf already linked");
}

void* GKI_queue_take(GkiQueue* queue) {
    GKI_lock();
    void* buffer = queue->first;
    if (buffer != nullptr) {
        queue->first = NextOf(buffer);
        if (queue->first == nullptr)
            queue->last = nullptr;
        --queue->count;
        GkiBuffer* header = HeaderOf(buffer);
        header->next = 0;
        header->state = GKI_BUF_TAKEN;
    }
    GKI_unlock();
    return buffer;
}

void* GKI_queue_remove(GkiQueue* queue, void* buffer) {
    if (queue->first == buffer)
        return GKI_queue_take(queue);
    void* removed = nullptr;
    GKI_lock();
    for (void* previous = queue->first; previous != nullptr; previous = NextOf(previous)) {
        if (NextOf(previous) != buffer)
            continue;
        GkiBuffer* header = HeaderOf(buffer);
        HeaderOf(previous)->next = header->next;
        if (queue->last == buffer)
            queue->last = previous;
        --queue->count;
        header->next = 0;
        header->state = GKI_BUF_TAKEN;
        removed = buffer;
        break;
    }
    GKI_unlock();
    return removed;
}

void* GKI_queue_first(const GkiQueue* queue) {
    return queue->first;
}

void* GKI_queue_next(const void* buffer) {
    return NextOf(buffer);
}

bool GKI_queue_empty(const GkiQueue* queue) {
    return queue->count == 0;
}
