// STAND-IN for the synchronisation service and client application (see
// profiles/base/standin.h).
#pragma once

#include "connmgr/requester_callbacks.h"
#include "profiles/base/standin.h"

class CBtSyncService : public StandinService {
  public:
    explicit CBtSyncService(const BYTE* guid);
    BtResult StartService() { return Start(); }
    // The owner's card question: the request, the answer and the card to send.
    void EventAuthorization(LONG unused, BYTE request, BYTE answer, const WCHAR* path);
    // The count of PIM stores the server accepts.
    BYTE m_acceptedDataTypes = 1;
};
class CBtSyncApp : public StandinApp {
  public:
    CBtSyncApp(void* owner, SyncResultCallback result, SyncProgressCallback progress,
               const BYTE* peer, const BYTE* uuid, const char* name, BYTE dataTypes);
    BtResult Synchronize();
    BtResult Abort();
    BtResult ResolveConflict(LONG unused, BYTE decision, LONG applyToAll);
};
// The synchronisation engine forgets its open, close and progress callbacks.
void SYNC_ClearServerCallbacks();
