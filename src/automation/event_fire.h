// Sending one event to advised sinks, as every Fire_ operation does.
#pragma once

#include "win32/com/com.h"

#include <cstddef>

// Calls one sink with the event: the sink gets its own copy of the arguments (`args` in
// declaration order; the sink receives them last first), outside any lock. Returns the Invoke
// result (E_FAIL when it throws) and stores the result's data field in `result`.
HRESULT InvokeSink(IDispatch* sink, DISPID id, const VARIANT* args, size_t count, LONG* result);

// Walks the slots from the last to the first (their count read once) and calls each sink with
// InvokeSink. A sink whose Invoke fails or throws is dropped from the point; the others still
// get the event. Returns the result's data field as the last sink called left it (the sink in
// the lowest occupied slot), 0 when no sink was called.
LONG FireEvent(com::ConnectionPoint& point, DISPID id, const VARIANT* args, size_t count);
