// Trace lines of the driver channel and the BTM layer. The BTM lines are gated by the BTM level
// byte, the protocol trace reader's lines (APP_TRACE) by the application level byte; a few stack
// lines go out whatever the level. Peer-supplied text is only ever an argument, never a format.
#pragma once

#include "platform/trace.h"

#define BTM_TRACE(level, ...) BT_TRACE_IF(g_btmTraceLevel, (level), __VA_ARGS__)

// Lines sent whatever the level; type 1 marks the transport target failures.
#define STACK_TRACE(type, ...) BtTrace((type), __VA_ARGS__)
