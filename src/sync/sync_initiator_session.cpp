#include <iterator>

#include "sync/sync_engine.h"
#include "sync/sync_initiator.h"

namespace {

WORD g_serverState = SYNC_STATE_INIT;
const SyncStateRow kServerTable[SYNC_STATE_STOP + 1] = {};
SyncSide g_serverSide{BTU_MSG_SYNC_SERVER,  kServerTable,         std::size(kServerTable),
                      sync_ServerEventName, sync_ServerStateName, kServerTable,
                      &g_serverState};

}  // namespace

BOOL SYNC_IsServerActive() {
    return g_serverSide.current != kServerTable;
}
