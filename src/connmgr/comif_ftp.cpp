// File transfer: the client opens that the connect machinery completes, the operations forwarded
// to a client by its handle, and the server's removal and authorization answers.
//
// A client handle is the handle sequence in the high 16 bits and the client slot (0 to 4) in the
// low 16 bits; an operation reaches a client only when the handle equals the one its application
// keeps, so a handle of a closed client does not reach the next client in its slot.
#include "connmgr/bt_comif.h"

#include "connmgr/comif_teardown.h"
#include "connmgr/connect_request.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace {

constexpr int kNoSlot = -1;

// The client application that `handle` names, or null.
CBtFtpApp* ClientOf(CBtComIf& m, LONG handle) {
    const DWORD slot = static_cast<DWORD>(handle) & 0xFFFF;
    if (slot >= static_cast<DWORD>(kFtpClientSlots))
        return nullptr;
    CBtFtpApp* app = m.m_ftpClients[slot].get();
    return app && app->m_hFtp == static_cast<DWORD>(handle) ? app : nullptr;
}

// Runs `operation` on the handle's client under the manager's lock.
template <typename Operation>
BtResult Forward(CBtComIf& m, LONG handle, Operation operation) {
    CBtComIfLock lock;
    CBtFtpApp* app = ClientOf(m, handle);
    return app ? operation(*app) : BT_ERR_FTP_NO_CLIENT;
}

WORD NextSequence(WORD sequence) {
    return sequence == 0xFFFF ? 1 : static_cast<WORD>(sequence + 1);
}

}  // namespace

BtResult CBtComIf::FTP_ClientOpen(IFTPSink* sink, const BYTE* peer, const BYTE* guid,
                                  const char* name, LONG* handle) {
    CBtComIfLock lock;
    *handle = 0;
    PendingConnectRequest& p = g_pendingRequest;
    if (p.busy)
        return BT_ERR_BUSY;
    // Every slot is looked at: a client to the peer may sit behind a slot that was freed.
    int freeSlot = kNoSlot;
    for (int slot = 0; slot < kFtpClientSlots; ++slot) {
        const CBtFtpApp* app = m_ftpClients[slot].get();
        if (!app) {
            if (freeSlot == kNoSlot)
                freeSlot = slot;
            continue;
        }
        if (app->m_pCfg && std::memcmp(app->m_BdAddr, peer, sizeof app->m_BdAddr) == 0)
            return BT_ERR_BUSY;
    }
    if (freeSlot == kNoSlot)
        return BT_ERR_FTP_EXISTS;
    p.ftpSink = sink;
    p.slotIndex = static_cast<WORD>(freeSlot);
    m_ftpHandleSequence = NextSequence(m_ftpHandleSequence);
    p.ftpSequence = m_ftpHandleSequence;
    p.operationId = (DWORD{m_ftpHandleSequence} << 16) | static_cast<DWORD>(freeSlot);
    *handle = static_cast<LONG>(p.operationId);
    return RecordConnectRequest(kRequestFtpOpen, peer, name, nullptr, guid);
}

BtResult CBtComIf::FTP_DeleteClient(LONG handle) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (ClientOf(*this, handle))
        DetachSlot(m_ftpClients[static_cast<DWORD>(handle) & 0xFFFF], doomed);
    return BT_SUCCESS;
}

BtResult CBtComIf::FTP_Abort(LONG handle) {
    CBtComIfLock lock;
    if (CBtFtpApp* app = ClientOf(*this, handle))
        return app->Abort();
    PendingConnectRequest& p = g_pendingRequest;
    if (p.busy && p.type == kRequestFtpOpen) {
        p.type = kRequestCancelled;
        return BT_SUCCESS;
    }
    return BT_ERR_FTP_NO_CLIENT;
}

BtResult CBtComIf::FTP_PutFile(LONG handle, const WCHAR* localPath) {
    return Forward(*this, handle, [&](CBtFtpApp& app) { return app.PutFile(localPath); });
}

BtResult CBtComIf::FTP_GetFile(LONG handle, const WCHAR* remoteName, const WCHAR* localPath) {
    return Forward(*this, handle,
                   [&](CBtFtpApp& app) { return app.GetFile(remoteName, localPath); });
}

BtResult CBtComIf::FTP_FolderListing(LONG handle) {
    return Forward(*this, handle, [](CBtFtpApp& app) { return app.FolderListing(); });
}

BtResult CBtComIf::FTP_ChangeFolder(LONG handle, const WCHAR* folder) {
    return Forward(*this, handle, [&](CBtFtpApp& app) { return app.ChangeFolder(folder); });
}

BtResult CBtComIf::FTP_DeleteFile(LONG handle, const WCHAR* name) {
    return Forward(*this, handle, [&](CBtFtpApp& app) { return app.DeleteFile(name); });
}

BtResult CBtComIf::FTP_Parent(LONG handle) {
    return Forward(*this, handle, [](CBtFtpApp& app) { return app.Parent(); });
}

BtResult CBtComIf::FTP_Root(LONG handle) {
    return Forward(*this, handle, [](CBtFtpApp& app) { return app.Root(); });
}

BtResult CBtComIf::FTP_CreateEmpty(LONG handle, const WCHAR* name) {
    return Forward(*this, handle, [&](CBtFtpApp& app) { return app.CreateEmpty(name); });
}

BtResult CBtComIf::FTP_CreateFolder(LONG handle, const WCHAR* name) {
    return Forward(*this, handle, [&](CBtFtpApp& app) { return app.CreateFolder(name); });
}

BtResult CBtComIf::FTP_RemoveServerConnection() {
    DoomedObjects doomed;
    CBtComIfLock lock;
    DetachSlot(m_ftpServer, doomed);
    return BT_SUCCESS;
}

BtResult CBtComIf::FTP_ServerEventAuthorization(LONG session, LONG event, LONG answer,
                                                const WCHAR* path) {
    {
        CBtComIfLock lock;
        if (!m_ftpServer.object)
            return BT_ERR_FTP_NO_CLIENT;
    }
    // The answer needs nothing of the service object, which may go meanwhile: it is passed on
    // once the lock is let go, and reaches the engine's session by its handle.
    CBtFtpService::EventAuthorization(session, event, answer, path);
    return BT_SUCCESS;
}
