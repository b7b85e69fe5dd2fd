// Process-wide settings set once at start-up, before any service starts, and only read after.
#pragma once

#include "platform/process_globals.h"

void InitProcessSettings();
