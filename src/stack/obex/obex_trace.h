// Trace lines of the OBEX engine: a line of level N (1 errors .. 5 details) is sent when the
// OBEX trace level byte is at least N.
#pragma once

#include "platform/trace.h"
#include "win32/types.h"

void OBEX_SetTraceLevel(BYTE level);
BYTE OBEX_GetTraceLevel();

#define OBEX_TRACE(level, ...) BT_TRACE_IF(g_obexTraceLevel, (level), __VA_ARGS__)
