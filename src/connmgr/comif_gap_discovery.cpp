// The generic access client's discoveries and lists: device and service discovery of one peer,
// the services a peer offers and those this host offers, and the devices known by inquiry or by
// a connection. Discovery answers always come through the requester's callback, also the
// refusals; the callback runs after the manager's lock is left.
#include "connmgr/bt_comif.h"

#include "connmgr/connect_request.h"
#include "common/rem_dev_info.h"

#include <cstring>

namespace {

void Answer(DiscoveryCallback cb, void* context, const BYTE* peer, WORD found, BtResult result) {
    if (!cb)
        return;
    BYTE addr[6];
    std::memcpy(addr, peer, sizeof addr);
    CallAfterComIfLock([=] { cb(context, addr, found, result); });
}

}  // namespace

BtResult CBtComIf::GAPStartDiscovery(const BYTE* peer, DWORD refresh, void* object,
                                     DiscoveryCallback cb) {
    CBtComIfLock lock;
    CBtRemDevInfo* rec;
    bool created;
    BtResult code = PrepareDiscovery(peer, rec, created);
    // A completed discovery answers from its results, also while the radio is down.
    if (rec && !created && !refresh && rec->m_state == kDiscoveryComplete) {
        Answer(cb, object, peer, static_cast<WORD>(rec->CountConfiguredServices()), BT_SUCCESS);
        return BT_SUCCESS;
    }
    if (code == BT_SUCCESS)
        code = ClaimRecordForDiscovery(*rec);
    if (code == BT_SUCCESS)
        rec->StartDiscovery(object, cb, created || refresh ? TRUE : FALSE);
    else
        Answer(cb, object, peer, 0, code);
    return BT_SUCCESS;
}

BtResult CBtComIf::GAPStartServiceDiscovery(const BYTE* peer, GUID uuid, DWORD refresh,
                                            void* object, DiscoveryCallback cb) {
    CBtComIfLock lock;
    CBtRemDevInfo* rec;
    bool created;
    BtResult code = PrepareDiscovery(peer, rec, created);
    if (code == BT_SUCCESS)
        code = ClaimRecordForDiscovery(*rec);
    if (code == BT_SUCCESS) {
        BYTE wanted[16];
        std::memcpy(wanted, &uuid, sizeof wanted);
        rec->StartServiceDiscovery(wanted, object, cb, created || refresh ? TRUE : FALSE, FALSE);
    } else {
        Answer(cb, object, peer, 0, code);
    }
    return BT_SUCCESS;
}

BtResult CBtComIf::GAPGetAvailableServices(const BYTE* peer, DWORD* count, DWORD maximum,
                                           BtServiceRecord* records) {
    CBtComIfLock lock;
    CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer);
    if (!rec) {
        *count = 0;
        return 1;
    }
    *count = rec->GetServiceRecords(maximum, records, TRUE);
    return BT_SUCCESS;
}

BtResult CBtComIf::GAPGetLocalServices(DWORD* count, DWORD maximum, BtServiceRecord* records) {
    *count = GetLocalServiceRecords(maximum, records);
    return BT_SUCCESS;
}

BtResult CBtComIf::GAPGetInquiredDevices(DWORD* count, DWORD maximum,
                                         BtInquiredDeviceRecord* records) {
    // A caller asking for no records may pass no array (the automation layer does for 0).
    if (maximum != 0)
        std::memset(records, 0, maximum * sizeof *records);
    CBtComIfLock lock;
    DWORD filled = 0;
    for (const CBtRemDevInfo* rec = CBtRemDevInfo::First(); rec && filled < maximum;
         rec = CBtRemDevInfo::Next(rec)) {
        if (!rec->m_name[0] || !(rec->m_inquired || rec->m_connected))
            continue;
        BtInquiredDeviceRecord& out = records[filled++];
        std::memcpy(out.addr, rec->m_addr, sizeof out.addr);
        CopyTextField(out.name, sizeof out.name, rec->m_name);
        std::memcpy(out.devClass, rec->m_class, sizeof out.devClass);
    }
    *count = filled;
    return BT_SUCCESS;
}
