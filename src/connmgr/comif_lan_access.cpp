// The LAN access and PAN (group network) operations.
#include "connmgr/bt_comif.h"

#include "connmgr/comif_teardown.h"
#include "connmgr/connect_request.h"
#include "connmgr/profile_factory.h"
#include "profiles/profile_classes.h"

void LanAccessStateForwarder(void* requester, const BYTE* peer, const BYTE* devClass,
                             const char* name, const BYTE* uuid, DWORD value, DWORD state) {
    LapStateCallback cb;
    {
        CBtComIfLock lock;
        cb = g_lapStateCallback;
    }
    if (cb)
        cb(requester, peer, devClass, name, uuid, value, state);
}

BtResult CBtComIf::LAPCreateConnection(void* requester, LapStateCallback cb, const BYTE* peer,
                                       const BYTE* uuid, const char* name, DWORD server) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (cb && !g_lapStateCallback)
        g_lapStateCallback = cb;
    if (!server) {
        if (IsWin9xFamily() && PortTableHoldsKind(*this, kPortDialupClient))
            return BT_ERR_DUN_LAP_EXCLUSIVE;
        if (g_pendingRequest.busy || IsClientConnecting())
            return BT_ERR_BUSY;
        g_pendingRequest.lapCallback = cb;
        return RecordConnectRequest(kRequestLanAccess, peer, name, requester, uuid);
    }
    if (!IsBluetoothNetworkAdapterInstalled()) {
        InstallBluetoothNetworkAdapter();
        if (!IsBluetoothNetworkAdapterInstalled())
            return BT_ERR_DEVICE_MISSING;
    }
    if (!m_lanAccess.object) {
        m_lanAccess.object = NewServiceAs<CBtLanAccessService>(
            UUID_LAN_ACCESS,
            {.requester = requester, .uuid = uuid, .lapCallback = LanAccessStateForwarder});
        if (!m_lanAccess.object)
            return BT_ERR_NO_RESOURCES;
    }
    const BtResult result = m_lanAccess.object->Register();
    if (result != BT_SUCCESS) {
        DetachSlot(m_lanAccess, doomed);
        g_lapStateCallback = nullptr;
    }
    return result;
}

BtResult CBtComIf::GNWCreateConnection(void* requester, PanStateCallback cb, const BYTE* peer,
                                       const BYTE* uuid, const char* name, DWORD server) {
    if (server)
        return BT_ERR_GNW_SERVER_FORM;
    CBtComIfLock lock;
    if (g_pendingRequest.busy)
        return BT_ERR_BUSY;
    g_pendingRequest.gnwCallback = cb;
    g_pendingRequest.panRetryState = 1;
    return RecordConnectRequest(kRequestPan, peer, name, requester, uuid);
}
