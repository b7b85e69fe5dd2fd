#include "connmgr/profile_hooks_install.h"

#include "connmgr/bt_comif.h"
#include "connmgr/bt_security.h"
#include "connmgr/inquiry_app.h"
#include "profiles/base/profile_hooks.h"

#include <memory>

namespace {
// The service-state report is raised after the manager's lock is left, with a copy of the
// record that lives until the callback has run.
void ReportServiceState(const BtServiceRecord& record) {
    auto copy = std::make_shared<BtServiceRecord>(record);
    CBtComIfLock lock;
    const InquiryCallbacks& cbs = g_btInquiryApp.m_callbacks;
    if (LocalServiceStateCallback cb = cbs.serviceState) {
        void* context = cbs.context;
        CallAfterComIfLock([cb, context, copy] { cb(context, copy.get()); });
    }
}
}  // namespace

void InstallProfileHooks() {
    ProfileHooks h;
    h.synchronize = [](void* owner, SyncResultCallback result, SyncProgressCallback progress,
                       const BYTE* peer, const BYTE* uuid, const char* name, DWORD dataTypes) {
        return g_btComIf.SYNC_Synchronize(owner, result, progress, peer, uuid, name, dataTypes);
    };
    h.delayedDeviceRemove = [](const BYTE* addr) { return g_btComIf.DelyedDeviceRemove(addr); };
    h.hidConnect = [](void* requester, HidStateCallback cb, const BYTE* peer, DWORD value) {
        return g_btComIf.HidConnect(requester, cb, peer, value);
    };
    h.disconnectHeadset = [](void* requester, const BYTE* peer, DWORD value) {
        return g_btComIf.HAGDisconnectHeadset(requester, peer, value);
    };
    h.disconnectGateway = [](void* requester, const BYTE* peer, DWORD value) {
        return g_btComIf.HSPDisconnectGateway(requester, peer, value);
    };
    h.bond = [](const BYTE* peer, BYTE pinLength, const BYTE* pin, const DWORD mask[2]) {
        return g_btComIf.GAPBond(peer, pinLength, pin, mask);
    };
    h.bppStartServiceDiscovery = [](void* requester, BppScnCallback cb, const BYTE* peer,
                                    const BYTE* uuid, DWORD value) {
        return g_btComIf.BPPStartServiceDiscovery(requester, cb, peer, uuid, value);
    };
    h.stopInquiry = [] {
        if (g_btInquiryApp.IsRunning())
            g_btInquiryApp.StopInquiry(nullptr);
    };
    h.reportServiceState = ReportServiceState;
    h.authorizeRequest = &CBtSecurity::OnAuthorizeRequest;
    h.addPendingReply = [](const BYTE* addr, PendingReplyCallback cb) {
        return g_btSecurity.AddPendingReply(addr, cb);
    };
    h.removePendingReply = [](const BYTE* addr, PendingReplyCallback cb) {
        return g_btSecurity.RemovePendingReply(addr, cb);
    };
    h.fireServerEvent = [](LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                           LONG session, const WCHAR* path) {
        return g_btSecurity.FireServerEvent(event, addr, devClass, name, session, path);
    };
    h.fireFtpServerEvent = [](LONG event, const BYTE* addr, const BYTE* devClass, const char* name,
                              LONG session, const WCHAR* path) {
        return g_btSecurity.FireFTPServerEvent(event, addr, devClass, name, session, path);
    };
    h.fireObexAuthenticate = [](LONG event, const BYTE* addr, const BYTE* devClass,
                                const char* name, BYTE userIdRequired, BYTE readOnly, LONG handle,
                                const WCHAR* realm, const WCHAR* objectName) {
        return g_btSecurity.FireOBEXAuthenticate(event, addr, devClass, name, userIdRequired,
                                                 readOnly, handle, realm, objectName);
    };
    h.fireSyncConflictEvent = [](const BYTE* addr, const BYTE* devClass, const char* name,
                                 LONG store, const WCHAR* objectName, LONG kind, LONG value) {
        return g_btSecurity.FireSyncConflictEvent(addr, devClass, name, store, objectName, kind,
                                                  value);
    };
    h.fireSync0VcfEvent = [](const BYTE* addr, const BYTE* devClass, const char* name, LONG request,
                             const WCHAR* path) {
        return g_btSecurity.FireSync0VcfEvent(addr, devClass, name, request, path);
    };
    h.fireHeadsetIndication = [](const BYTE* addr, const BYTE* devClass, const char* name,
                                 BYTE service, BYTE call, BYTE callSetup, const WCHAR* text) {
        return g_btSecurity.FireHeadsetIndication(addr, devClass, name, service, call, callSetup,
                                                  text);
    };
    SetProfileHooks(h);
}
