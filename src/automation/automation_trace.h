// Trace lines of the automation classes, on the automation-and-profiles layer's level byte.
#pragma once

#include "platform/trace.h"

#define AUTOMATION_TRACE(level, ...) APP_TRACE((level), __VA_ARGS__)
