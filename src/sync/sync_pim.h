// The PIM library as the synchronisation engine reaches it: the loaded library's OSIF_
// functions, and the PIM object type of each sync data store.
#pragma once

#include "obexapps/pim_osif.h"
#include "win32/types.h"

// The library's functions; null when it cannot be loaded (every store then fails to open).
const OsifFunctions* sync_Pim();
// The object type of a sync data store: phonebook 0, calendar 1, notes 2, the three message
// stores 3.
int sync_PimType(DWORD store);
// The library's text for a status, for logs.
const char* sync_PimText(OsifStatus status);
// Whether the default PIM keeps objects of this type (its store opens and says so).
bool sync_PimSupports(int type);
