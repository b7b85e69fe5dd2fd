// Whether the user's country is France or China (where the radio needs a regional setting).
#pragma once

#include "win32/types.h"

// On XP or later and on Me: the ISO name of the user's nation is "FR" or "CN"; on the other
// systems: the system locale's country code is 33 or 86. False when it cannot be read.
BOOL IsCountryFrOrCn();
