// Trace lines of the connection manager, on the automation-and-profiles layer's level byte.
#pragma once

#include "platform/trace.h"

#define APP_TRACE(level, ...)           \
    do {                                \
        if (g_appTraceLevel >= (level)) \
            BtTrace(0, __VA_ARGS__);    \
    } while (0)
