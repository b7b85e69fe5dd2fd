// Trace lines of the GOEP layer: a line of level N is sent when the GOEP level byte is at least N.
#pragma once

#include "platform/trace.h"

#define GOEP_TRACE(level, ...)                                             \
    do {                                                                   \
        if (g_goepTraceLevel.load(std::memory_order_relaxed) >= (level)) { \
            BtTrace(kTraceTypeLine, __VA_ARGS__);                          \
        }                                                                  \
    } while (0)
