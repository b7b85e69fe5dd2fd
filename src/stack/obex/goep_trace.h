// Trace lines of the GOEP layer: a line of level N is sent when the GOEP level byte is at least N.
#pragma once

#include "platform/trace.h"

#define GOEP_TRACE(level, ...) BT_TRACE_IF(g_goepTraceLevel, (level), __VA_ARGS__)
