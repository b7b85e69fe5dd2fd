// State the GOEP layer's files share.
#pragma once

#include <atomic>

// SDP records made by GOEP_RegisterWithSdp and not deleted yet; GOEP_Init sets it to 0.
std::atomic<int>& goep_registrations();
// No search pending.
void goep_search_reset();
