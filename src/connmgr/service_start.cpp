#include "connmgr/service_start.h"

#include "drivers/interface/service_class.h"
#include "connmgr/manager_events.h"
#include "config/cfg_iterator.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace {

constexpr int kMaxServiceRecords = 50;
const BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

void StartConfiguredService(CBtComIf& m, const CBTServiceCfg& cfg) {
    BYTE guid[16];
    std::memcpy(guid, &cfg.m_guid, sizeof guid);
    const char* name = cfg.m_name;
    switch (cfg.m_uuid) {
        case UUID_SERIAL_PORT:  // the operation sets the port's own flag
            m.SPPCreateConnection(nullptr, nullptr, kAnyPeer, guid, name, 1);
            break;
        case UUID_LAN_ACCESS:
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN:
            m.LAPCreateConnection(nullptr, LanAccessStateHook(), kAnyPeer, guid, name, 1);
            m.m_lanAccess.autoStarted = 1;
            break;
        case UUID_DIALUP:
            m.DUNCreateConnection(nullptr, nullptr, kAnyPeer, guid, name, 1);
            m.m_dialupServer.autoStarted = 1;
            break;
        case UUID_IRMC_SYNC:
            m.SYNC_CreateServerConnection(guid);
            m.m_syncServer.autoStarted = 1;
            break;
        case UUID_OBJECT_PUSH:
            m.OPP_CreateServerConnection(guid);
            m.m_oppServer.autoStarted = 1;
            break;
        case UUID_FILE_TRANSFER:
            m.FTP_CreateServerConnection(guid);
            m.m_ftpServer.autoStarted = 1;
            break;
        case UUID_HEADSET:
            m.HSPCreateServerConnection(nullptr, nullptr);
            m.m_headset.autoStarted = 1;
            m.HandsFreeCreateServer(nullptr, nullptr);
            m.m_handsFree.autoStarted = 1;
            break;
        case UUID_FAX:
            m.FaxCreateConnection(nullptr, nullptr, kAnyPeer, guid, name, 1);
            m.m_faxServer.autoStarted = 1;
            break;
        case UUID_HEADSET_GATEWAY:
            m.HAGCreateServerConnection(nullptr, nullptr);
            RegisterAvSecurity();
            m.m_audioGateway.autoStarted = 1;
            break;
        case UUID_IMAGING_RESPONDER:
            m.BIPCreateServer(guid, 0);
            m.m_imagingServer.autoStarted = 1;
            break;
        case UUID_HCRP_PRINT:
            if (m.HCRPCreateConnection(nullptr, nullptr, kAnyPeer, guid, name) == BT_SUCCESS)
                m.m_hcrpServer.autoStarted = 1;
            else
                m.HCRPRemoveConnection(nullptr);
            break;
        default:
            break;
    }
}

void StartConfiguredServices(CBtComIf& m) {
    CBTServiceCfgIterator services;
    char sub[kCfgPathSize];
    for (int n = 0; n < kMaxServiceRecords && services.Next(sub); ++n) {
        CBTServiceCfg cfg(sub);
        if (cfg.Read() != 0 || cfg.m_auto == 0)
            continue;
        StartConfiguredService(m, cfg);
    }
}
