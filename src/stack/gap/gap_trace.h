// GAP's lines, gated by the GAP trace level byte.
#pragma once

#include "platform/trace.h"

#define GAP_TRACE(level, ...)                     \
    do {                                          \
        if (g_gapTraceLevel.load() >= (level))    \
            BtTrace(kTraceTypeLine, __VA_ARGS__); \
    } while (0)
