// STAND-IN: see standin_sync.h.
#include "profiles/obex/standin_sync.h"

using profile_standin::Record;

CBtSyncService::CBtSyncService(const BYTE* guid)
    : StandinService("CBtSyncService", nullptr, guid) {}
void CBtSyncService::EventAuthorization(LONG, BYTE request, BYTE answer, const WCHAR*) {
    Record("authorization " + m_className + " " + std::to_string(request) + " " +
           std::to_string(answer));
}
CBtSyncApp::CBtSyncApp(void* owner, SyncResultCallback, SyncProgressCallback, const BYTE* peer,
                       const BYTE* uuid, const char* name, BYTE)
    : StandinApp("CBtSyncApp", owner, peer, uuid, name) {}
BtResult CBtSyncApp::Synchronize() {
    return Start();
}
BtResult CBtSyncApp::Abort() {
    Record("abort " + m_className);
    return profile_standin::StartResult(m_className + "::Abort");
}
BtResult CBtSyncApp::ResolveConflict(LONG, BYTE decision, LONG applyToAll) {
    Record("resolve " + m_className + " " + std::to_string(decision) + " " +
           std::to_string(applyToAll));
    return BT_SUCCESS;
}
void SYNC_ClearServerCallbacks() {
    Record("SYNC_ClearServerCallbacks");
}
