// Trace lines of the synchronisation engine, on the OBEX layer's level byte.
#pragma once

#include "stack/obex/obex_trace.h"

#define SYNC_TRACE(level, ...) OBEX_TRACE(level, __VA_ARGS__)
