// The search table's reset, run by the SDP step of the stack start, and the copy of a finished
// search's records, which the fuzz target drives on its own.
#pragma once

#include "win32/types.h"

struct SdpDiscoveryDb;

// Frees all four search slots.
void sdp_clear_search_table();

// Copies the records the driver holds for the search on `index` into `db`, as the search's
// reader does (without taking the database lock). False when a reply was refused or malformed
// or the database's room ran out.
bool sdp_copy_search_records(WORD index, SdpDiscoveryDb* db, const BYTE* peer);
