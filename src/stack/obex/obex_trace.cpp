#include "stack/obex/obex_trace.h"

#include "platform/trace.h"

void OBEX_SetTraceLevel(BYTE level) {
    g_obexTraceLevel.store(level, std::memory_order_relaxed);
}

BYTE OBEX_GetTraceLevel() {
    return g_obexTraceLevel.load(std::memory_order_relaxed);
}
