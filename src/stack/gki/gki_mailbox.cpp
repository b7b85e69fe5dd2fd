// Task mailboxes: FIFOs of buffers linked through their headers, one signal bit each.
#include "stack/gki/gki.h"
#include "stack/gki/gki_internal.h"

namespace gki {

bool MailboxHasMessages(const Task& task, int mailbox) {
    return task.mailbox[mailbox].first != 0;
}

void DrainMailboxes() {
    for (Task& task : tasks) {
        for (Mailbox& mailbox : task.mailbox) {
            while (mailbox.first != 0) {
                GkiBuffer* header = HeaderAt(mailbox.first);
                mailbox.first = header->next;
                ReturnToPool(header);
            }
            mailbox.last = 0;
        }
    }
}

}  // namespace gki

using namespace gki;

void GKI_send_message(uint8_t task_id, uint8_t mailbox, void* buffer) {
    uint16_t code = 0;
    const char* text = nullptr;
    GKI_lock();
    if (task_id >= GKI_NUM_TASKS || mailbox >= GKI_NUM_MAILBOXES ||
        tasks[task_id].state == GKI_TASK_DEAD) {
        GKI_unlock();
        GKI_Exception(GKI_ERR_UNKNOWN_DEST, "Sending to unknown dest");
        GKI_free_buffer(buffer);
        return;
    }
    // The buffer's state is checked under the same lock that links it, so two threads sending
    // or freeing one buffer cannot both pass the check.
    if (CheckBuffer(buffer) != BufferCheck::kOk) {
        code = GKI_ERR_BUF_CORRUPTED;
        text = "Send - Buffer corrupted";
    } else if (HeaderOf(buffer)->state != GKI_BUF_TAKEN) {
        code = GKI_ERR_SEND_LINKED;
        text = "Send - buffer linked";
    } else {
        GkiBuffer* header = HeaderOf(buffer);
        Mailbox& box = tasks[task_id].mailbox[mailbox];
        uint32_t offset = OffsetOf(header);
        if (box.last != 0) {
            HeaderAt(box.last)->next = offset;
        } else {
            box.first = offset;
        }
        box.last = offset;
        header->next = 0;
        header->state = GKI_BUF_QUEUED;
        header->owner_task = task_id;
    }
    GKI_unlock();
    if (code != 0) {
        GKI_Exception(code, text);
        return;
    }
    GKI_post_event(task_id, static_cast<uint16_t>(1u << mailbox));
}

void* GKI_read_mailbox(uint8_t mailbox) {
    if (mailbox >= GKI_NUM_MAILBOXES)
        return nullptr;
    GKI_lock();
    Mailbox& box = tasks[GKI_get_task_id()].mailbox[mailbox];
    void* buffer = nullptr;
    if (box.first != 0) {
        GkiBuffer* header = HeaderAt(box.first);
        box.first = header->next;
        if (box.first == 0)
            box.last = 0;
        header->next = 0;
        header->state = GKI_BUF_TAKEN;
        buffer = UserAreaOf(header);
    }
    GKI_unlock();
    return buffer;
}
