#include "stack/obex/obex_trace.h"

#include <atomic>
#include <cstdarg>

namespace {
std::atomic<BYTE> g_obex_level{0};
}

void OBEX_SetTraceLevel(BYTE level) {
    g_obex_level.store(level, std::memory_order_relaxed);
}

BYTE OBEX_GetTraceLevel() {
    return g_obex_level.load(std::memory_order_relaxed);
}

void obex_trace_line(const char* format, ...) {
    // The debug trace is not part of the tree yet; lines are dropped until it is.
    va_list args;
    va_start(args, format);
    va_end(args);
}
