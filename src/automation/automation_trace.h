// Trace lines of the automation classes, on the automation-and-profiles layer's level byte.
#pragma once

#include "platform/trace.h"

#define AUTOMATION_TRACE(level, ...)    \
    do {                                \
        if (g_appTraceLevel >= (level)) \
            BtTrace(0, __VA_ARGS__);    \
    } while (0)
