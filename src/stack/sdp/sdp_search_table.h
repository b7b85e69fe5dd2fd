// The search table's reset, run by the SDP step of the stack start.
#pragma once

// Frees all four search slots.
void sdp_clear_search_table();
