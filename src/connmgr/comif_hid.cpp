// HID connections: a connect request per device into one of seven HID slots, and the
// disconnect.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "connmgr/connect_request.h"
#include "connmgr/rem_dev_info.h"
#include "common/service_class.h"
#include "profiles/profile_classes.h"

#include <cstring>

BtResult CBtComIf::HidConnect(void* requester, HidStateCallback cb, const BYTE* peer, DWORD) {
    CBtComIfLock lock;
    PendingConnectRequest& p = g_pendingRequest;
    if (p.busy)
        return BT_ERR_BUSY;
    int freeSlot = -1;
    for (int slot = 0; slot < kHidSlots; ++slot) {
        const CBtHidApp* app = m_hidApps[slot].get();
        if (app && std::memcmp(app->m_BdAddr, peer, sizeof app->m_BdAddr) == 0)
            return BT_SUCCESS;  // connected or connecting already
        if (!app && freeSlot < 0)
            freeSlot = slot;
    }
    if (freeSlot < 0)
        return BT_ERR_NO_RESOURCES;
    p.slotIndex = static_cast<WORD>(freeSlot);
    p.hidCallback = cb;
    BYTE hid[16];
    SetShortServiceClass(hid, UUID_HID);
    return RecordConnectRequest(kRequestHid, peer, "", requester, hid);
}

BtResult CBtComIf::HidDisconnect(void*, const BYTE* peer, DWORD value) {
    {
        CBtComIfLock lock;
        if (CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer))
            rec->m_inquired = 0;
    }
    // Removing every device pauses between devices: never under the lock.
    CBtHidApp::RemoveDevice(peer, value);
    return BT_SUCCESS;
}

BtResult CBtComIf::BPPStartServiceDiscovery(void* requester, BppScnCallback cb, const BYTE* peer,
                                            const BYTE* uuid, DWORD) {
    CBtComIfLock lock;
    if (g_pendingRequest.busy || IsClientConnecting())
        return BT_ERR_BUSY;
    g_pendingRequest.bppCallback = cb;
    return RecordConnectRequest(kRequestBppLookup, peer, "", requester, uuid);
}
