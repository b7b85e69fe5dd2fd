// Trace lines of the driver channel and the BTM layer. The BTM lines are gated by the BTM level
// byte, the protocol trace reader's lines by the application level byte; a few stack lines go
// out whatever the level. Peer-supplied text is only ever an argument, never a format.
#pragma once

#include "win32/types.h"

namespace stack_trace {

BYTE BtmLevel();
BYTE AppLevel();
void Line(WORD type, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace stack_trace

#define BTM_TRACE(level, ...)                   \
    do {                                        \
        if (stack_trace::BtmLevel() >= (level)) \
            stack_trace::Line(0, __VA_ARGS__);  \
    } while (0)

#define APP_TRACE(level, ...)                   \
    do {                                        \
        if (stack_trace::AppLevel() >= (level)) \
            stack_trace::Line(0, __VA_ARGS__);  \
    } while (0)

// Lines sent whatever the level; type 1 marks the transport target failures.
#define STACK_TRACE(type, ...) stack_trace::Line((type), __VA_ARGS__)
