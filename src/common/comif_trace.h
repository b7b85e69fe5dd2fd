// Trace lines of the connection manager: APP_TRACE, on the automation-and-profiles layer's
// level byte.
#pragma once

#include "platform/trace.h"
