// Trace lines of the OBEX engine: a line of level N (1 errors .. 5 details) is sent when the
// OBEX trace level byte is at least N.
#pragma once

#include "win32/types.h"

void OBEX_SetTraceLevel(BYTE level);
BYTE OBEX_GetTraceLevel();

void obex_trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define OBEX_TRACE(level, ...)                 \
    do {                                       \
        if (OBEX_GetTraceLevel() >= (level)) { \
            obex_trace_line(__VA_ARGS__);      \
        }                                      \
    } while (0)
