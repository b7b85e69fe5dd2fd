// The initiating side of the synchronisation engine: this host connects over OBEX to a peer's
// IrMC sync service, pulls its change logs and objects and pushes this host's changes. Its
// names say "server" (SYNC_StartServer, SYNC_SRVR_EVENT_...).
#pragma once

#include "win32/types.h"

// True while the side is out of its INIT state (a synchronisation runs or is closing).
BOOL SYNC_IsServerActive();
