// The "SDP_IF - " lines, gated by the SDP trace level byte.
#pragma once

#include "platform/trace.h"

#define SDP_TRACE(level, ...)                     \
    do {                                          \
        if (g_sdpTraceLevel.load() >= (level))    \
            BtTrace(kTraceTypeLine, __VA_ARGS__); \
    } while (0)
