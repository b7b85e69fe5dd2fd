// The synchronisation client application: synchronises this host's PIM stores with a peer's
// IrMC service through the initiating side of the synchronisation engine, and reports the
// outcome and progress to the requester.
#pragma once

#include "config/app_cfg.h"
#include "common/requester_callbacks.h"
#include "profiles/base/bt_app.h"

class CBtSyncApp : public CBtApp {
  public:
    CBtSyncApp(void* requester, SyncResultCallback result, SyncProgressCallback progress,
               const BYTE* peer, const BYTE* serviceGuid, const char* serviceName,
               BYTE wantedDataTypes);
    ~CBtSyncApp() override;

    BtResult Synchronize();
    BtResult Abort();
    BtResult ResolveConflict(LONG unused, BYTE decision, LONG applyToAll);

    // The engine's callbacks (BTU task); they reach the running application through the
    // manager and do nothing when there is none.
    static void OpenCallback(DWORD status, WORD portHandle);
    static void CloseCallback(DWORD status);
    static void ProgressCallback(DWORD store, DWORD done, DWORD total, DWORD status);
    static void ConflictCallback(DWORD store, const char* objectName, DWORD kind, DWORD value);

    SyncResultCallback m_pfnResult;
    SyncProgressCallback m_pfnProgress;
    BYTE m_PeerFormats = 0;  // SyncDataTypes offered by the peer and wanted
    void* m_pRequester;
    BYTE m_PeerScn = 0;

  private:
    // Queues the result for the requester (after the manager's lock).
    void Report(BtResult result) const;
    // Takes the application out of the manager and deletes it once the lock is left.
    void Finish();
};
