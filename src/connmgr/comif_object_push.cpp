// Object push: the client requests (pull, push, exchange) that the connect machinery completes,
// their abort, and the server's removal and authorization answers.
#include "connmgr/bt_comif.h"

#include "connmgr/comif_teardown.h"
#include "connmgr/connect_request.h"
#include "profiles/profile_classes.h"

#include <cwchar>
#include <memory>

namespace {

// Every object push request carries operation id 1.
constexpr DWORD kOppOperationId = 1;

void CopyPath(WCHAR* field, const WCHAR* path) {
    size_t n = 0;
    if (path)
        for (; n + 1 < kRequestPathChars && path[n]; ++n)
            field[n] = path[n];
    field[n] = 0;
}

// The common part of pull, push and exchange; the paths and the pull option are set by the
// caller through `fill` once the refusals are passed.
template <typename Fill>
BtResult RecordOppRequest(CBtComIf& m, DWORD type, void* owner, OppResultCallback result,
                          OppProgressCallback progress, const BYTE* peer, const BYTE* guid,
                          const char* name, LONG* handle, Fill fill) {
    CBtComIfLock lock;
    if (m.m_oppClient)
        return BT_ERR_OPP_EXISTS;
    PendingConnectRequest& p = g_pendingRequest;
    if (p.busy)
        return BT_ERR_BUSY;
    p.oppResult = result;
    p.oppProgress = progress;
    p.operationId = kOppOperationId;
    p.pullOption = 0;
    p.folderPath[0] = 0;
    p.filePath[0] = 0;
    fill(p);
    if (handle)
        *handle = static_cast<LONG>(kOppOperationId);
    return RecordConnectRequest(type, peer, name, owner, guid);
}

}  // namespace

BtResult CBtComIf::OPP_Pull(void* owner, OppResultCallback result, OppProgressCallback progress,
                            const BYTE* peer, const BYTE* guid, const WCHAR* folder,
                            const char* name, LONG* handle, LONG saveMode) {
    return RecordOppRequest(*this, kRequestOppPull, owner, result, progress, peer, guid, name,
                            handle, [&](PendingConnectRequest& p) {
                                CopyPath(p.folderPath, folder);
                                p.pullOption = static_cast<DWORD>(saveMode);
                            });
}

BtResult CBtComIf::OPP_Push(void* owner, OppResultCallback result, OppProgressCallback progress,
                            const BYTE* peer, const BYTE* guid, const WCHAR* path, const char* name,
                            LONG* handle) {
    return RecordOppRequest(*this, kRequestOppPush, owner, result, progress, peer, guid, name,
                            handle, [&](PendingConnectRequest& p) { CopyPath(p.filePath, path); });
}

BtResult CBtComIf::OPP_Exchange(void* owner, OppResultCallback result, OppProgressCallback progress,
                                const BYTE* peer, const BYTE* guid, const char* name,
                                const WCHAR* pushPath, const WCHAR* folder, LONG* handle) {
    return RecordOppRequest(*this, kRequestOppExchange, owner, result, progress, peer, guid, name,
                            handle, [&](PendingConnectRequest& p) {
                                CopyPath(p.filePath, pushPath);
                                CopyPath(p.folderPath, folder);
                            });
}

BtResult CBtComIf::OPP_Abort(LONG) {
    std::shared_ptr<CBtOppApp> client;
    {
        CBtComIfLock lock;
        client = m_oppClient;
        if (!client) {
            PendingConnectRequest& p = g_pendingRequest;
            if (p.busy && (p.type == kRequestOppPull || p.type == kRequestOppPush ||
                           p.type == kRequestOppExchange)) {
                // The completion finds the request cancelled and builds nothing.
                p.type = kRequestCancelled;
                return BT_SUCCESS;
            }
            return BT_ERR_OPP_NONE;
        }
    }
    // Asked once the lock is let go; the reference keeps the client should it end meanwhile.
    return client->Abort();
}

BtResult CBtComIf::OPP_ReleaseClient(LONG handle) {
    CBtComIfLock lock;
    return m_oppClient.get() ? m_oppClient->ReleaseOwner(handle) : BT_SUCCESS;
}

BtResult CBtComIf::OPP_RemoveServerConnection() {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (!m_oppServer.object)
        return BT_ERR_OPP_NO_SERVER;
    DetachSlot(m_oppServer, doomed);
    return BT_SUCCESS;
}

BtResult CBtComIf::OPP_ServerEventAuthorization(LONG session, LONG event, LONG answer,
                                                const WCHAR* path) {
    {
        CBtComIfLock lock;
        if (!m_oppServer.object)
            return BT_ERR_OPP_NONE;
    }
    // The answer needs nothing of the service object, which may go meanwhile: it is passed on
    // once the lock is let go, and reaches the engine's session by its handle.
    CBtOppService::EventAuthorization(session, event, answer, path);
    return BT_SUCCESS;
}
