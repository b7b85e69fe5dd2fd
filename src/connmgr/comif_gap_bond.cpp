// Bonding with a device, and unbonding: its pairing, link key and auto-connect entries go, and
// the COM ports those entries held go back to the pool unless a port of that number is
// installed.
#include "connmgr/bt_comif.h"

#include "config/auto_connect.h"
#include "config/bt_cfg.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/link_keys.h"
#include "connmgr/bt_security.h"
#include "connmgr/inquiry_app.h"
#include "common/rem_dev_info.h"
#include "platform/com_port_pool.h"
#include "stack/btm/btm_requests.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Deletes the current user's auto-connect entries of the device; the ports of those that are
// not installed go back to the pool.
void DeleteAutoConnectEntries(const BYTE* peer) {
    std::vector<std::string> doomed;
    {
        CBTAutoConnectIterator entries;
        char sub[kCfgPathSize];
        while (entries.Next(sub)) {
            CBTAutoConnect entry(std::atoi(sub));
            if (entry.Read() == 0 && std::memcmp(entry.m_bdAddr, peer, 6) == 0)
                doomed.emplace_back(sub);
        }
    }
    if (doomed.empty())
        return;
    int installed[kComPortTableSize] = {};
    EnumInstalledComPorts(installed);
    for (const std::string& sub : doomed) {
        DeleteRegistrySubkey(sub.c_str(), kAutoConnectRoot, HKEY_CURRENT_USER);
        const int port = std::atoi(sub.c_str());
        if (port > 0 && port < kComPortTableSize && !installed[port])
            ReleaseComPort(static_cast<BYTE>(port), TRUE);
    }
}

}  // namespace

BtResult CBtComIf::GAPBond(const BYTE* peer, BYTE pinLength, const BYTE* pin, const DWORD mask[2]) {
    if (pinLength != 0) {
        const TrustedServiceMask expanded{{ExpandTrustedMask(mask[0]), mask[1]}};
        // A bond request the driver never took (radio down, or the request refused) is a
        // failure for the caller, and trusts nothing.
        if (BTM_SecBond(peer, pinLength, pin, &expanded) != kBtmSecBondSent)
            return BT_ERR_RADIO_NOT_UP;
        g_btSecurity.SaveDeviceAuthorization(peer, expanded.word[0], expanded.word[1]);
        return BT_SUCCESS;
    }
    BTM_UnpairDevice(peer);
    BYTE local[6];
    if (BTM_GetLocalDeviceAddr(local))
        DeleteLinkKey(peer, local);
    bool report = false;
    BYTE devClass[3];
    char name[kPeerNameField];
    DWORD connected = 0;
    {
        CBtComIfLock lock;
        if (CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) {
            rec->m_paired = 0;
            report = true;
            std::memcpy(devClass, rec->m_class, sizeof devClass);
            std::memcpy(name, rec->m_name, sizeof name);
            connected = rec->m_connected;
        }
    }
    if (report && g_btInquiryApp.PassesInquiryFilter(peer, devClass, name))
        g_btInquiryApp.ReportFound(peer, devClass, name, connected);
    DeleteAutoConnectEntries(peer);
    g_btSecurity.SaveDeviceAuthorization(peer, mask[0], mask[1]);
    return BT_SUCCESS;
}
