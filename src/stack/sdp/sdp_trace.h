// The "SDP_IF - " lines, gated by the SDP trace level byte.
#pragma once

#include "platform/trace.h"

#define SDP_TRACE(level, ...) BT_TRACE_IF(g_sdpTraceLevel, (level), __VA_ARGS__)
