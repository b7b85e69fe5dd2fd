// The GKI exception record: the first reports kept for inspection, every report traced.
#include <atomic>
#include <cstring>

#include "stack/gki/gki.h"
#include "stack/gki/gki_internal.h"
#include "platform/trace.h"

namespace {

GkiExceptionRecord record;
std::atomic<GkiExceptionHook> exception_hook{nullptr};

}  // namespace

namespace gki {

void ClearExceptionRecord() {
    record = GkiExceptionRecord{};
}

}  // namespace gki

void GKI_Exception(uint16_t code, const char* text) {
    GKI_lock();
    if (record.count < GKI_MAX_EXCEPTIONS) {
        GkiExceptionEntry& entry = record.entries[record.count++];
        entry.code = code;
        entry.task_id = GKI_get_task_id();
        std::strncpy(entry.text, text ? text : "", sizeof(entry.text) - 1);
        entry.text[sizeof(entry.text) - 1] = '\0';
    }
    GKI_unlock();
    BtTrace(kTraceTypeFailure, "GKI_Exception called with code: %d", static_cast<int>(code));
    if (GkiExceptionHook hook = exception_hook.load())
        hook(code, text);
}

GkiExceptionRecord GKI_get_exception_record() {
    GKI_lock();
    GkiExceptionRecord copy = record;
    GKI_unlock();
    return copy;
}

void GKI_set_exception_hook(GkiExceptionHook hook) {
    exception_hook.store(hook);
}
