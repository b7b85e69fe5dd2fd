// GAP's lines, gated by the GAP trace level byte.
#pragma once

#include "platform/trace.h"

#define GAP_TRACE(level, ...) BT_TRACE_IF(g_gapTraceLevel, (level), __VA_ARGS__)
