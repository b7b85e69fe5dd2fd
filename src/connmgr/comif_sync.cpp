// IrMC synchronisation: the client request that the connect machinery completes, its abort and
// conflict answers, and the server's removal and owner-card answers.
#include "connmgr/bt_comif.h"
#include "sync/sync_initiator.h"

#include "connmgr/comif_teardown.h"
#include "connmgr/connect_request.h"
#include "profiles/profile_classes.h"

BtResult CBtComIf::SYNC_Synchronize(void* owner, SyncResultCallback result,
                                    SyncProgressCallback progress, const BYTE* peer,
                                    const BYTE* guid, const char* name, DWORD dataTypes) {
    CBtComIfLock lock;
    if (m_syncClient.get())
        return BT_ERR_SYNC_EXISTS;
    PendingConnectRequest& p = g_pendingRequest;
    if (p.busy)
        return BT_ERR_BUSY;
    p.syncResult = result;
    p.syncProgress = progress;
    p.syncDataTypes = dataTypes;
    return RecordConnectRequest(kRequestSync, peer, name, owner, guid);
}

BtResult CBtComIf::SYNC_Abort() {
    CBtComIfLock lock;
    if (m_syncClient.get())
        return m_syncClient->Abort();
    PendingConnectRequest& p = g_pendingRequest;
    if (p.busy && p.type == kRequestSync) {
        p.type = kRequestCancelled;
        return BT_SUCCESS;
    }
    return BT_ERR_SYNC_NONE;
}

BtResult CBtComIf::SYNC_ResolveConflict(LONG unused, BYTE decision, LONG applyToAll) {
    CBtComIfLock lock;
    if (!m_syncClient.get())
        return BT_ERR_SYNC_NONE;
    return m_syncClient->ResolveConflict(unused, decision, applyToAll);
}

BtResult CBtComIf::SYNC_Authorize0Vcf(LONG unused, BYTE request, BYTE answer, const WCHAR* path) {
    CBtComIfLock lock;
    if (!m_syncServer.object)
        return BT_ERR_SYNC_NONE;
    m_syncServer.object->EventAuthorization(unused, request, answer, path);
    return BT_SUCCESS;
}

BtResult CBtComIf::SYNC_ReleaseServerCallbacks() {
    SYNC_ClearServerCallbacks();
    return BT_SUCCESS;
}

BtResult CBtComIf::SYNC_RemoveServerConnection() {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (!m_syncServer.object)
        return BT_ERR_SYNC_NO_SERVER;
    DetachSlot(m_syncServer, doomed);
    return BT_SUCCESS;
}
