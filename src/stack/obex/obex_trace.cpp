#include "stack/obex/obex_trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/trace.h"

void OBEX_SetTraceLevel(BYTE level) {
    g_obexTraceLevel.store(level, std::memory_order_relaxed);
}

BYTE OBEX_GetTraceLevel() {
    return g_obexTraceLevel.load(std::memory_order_relaxed);
}

void obex_trace_line(const char* format, ...) {
    char text[kTraceMaxText + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    BtTrace(kTraceTypeLine, "%s", text);
}
