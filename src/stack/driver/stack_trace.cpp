#include "stack/driver/stack_trace.h"

#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>

namespace stack_trace {

BYTE BtmLevel() {
    return g_btmTraceLevel.load(std::memory_order_relaxed);
}

BYTE AppLevel() {
    return g_appTraceLevel.load(std::memory_order_relaxed);
}

void Line(WORD type, const char* format, ...) {
    // The line is formatted here and handed on as text: whatever it holds cannot act as a format.
    char text[kTraceLineBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    BtTrace(type, "%s", text);
}

}  // namespace stack_trace
