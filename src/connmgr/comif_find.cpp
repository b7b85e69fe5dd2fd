// The local service and the client application that serve a service class.
#include "connmgr/bt_comif.h"

#include "connmgr/service_class.h"
#include "profiles/profile_classes.h"

#include <cstring>

CBtService* CBtComIf::FindService(WORD uuid16, const char* name) {
    switch (uuid16) {
        case 0x1101:
            for (PortTableEntry& e : m_portTable)
                if (e.kind == kPortSerialServer && e.server && e.server->m_pCfg &&
                    std::strcmp(e.server->m_pCfg->m_name, name ? name : "") == 0)
                    return e.server;
            return nullptr;
        case 0x1102:
        case 0x1115:
        case 0x1116:
        case 0x1117:
            return m_lanAccess.object;
        case 0x1103:
            return m_dialupServer.object;
        case 0x1104:
            return m_syncServer.object;
        case 0x1105:
            return m_oppServer.object;
        case 0x1106:
            return m_ftpServer.object;
        case 0x1108:
            return m_headset.object;
        case 0x1111:
            return m_faxServer.object;
        case 0x1112:
            return m_audioGateway.object;
        case 0x1118:
            return m_bppServer;
        case 0x111B:
            return m_imagingServer.object;
        case 0x1126:
            return m_hcrpServer.object;
        default:
            return nullptr;
    }
}

CBtApp* CBtComIf::FindApplication(WORD uuid16, const char* name, const BYTE* peer) {
    const DWORD kind = AppKindFromUuid(uuid16);
    if (kind != kPortEmpty) {
        CBtApp* other = nullptr;
        for (PortTableEntry& e : m_portTable) {
            if (e.kind != kind || !e.client)
                continue;
            if (name && name[0] && std::strcmp(e.client->m_ServiceName, name) != 0)
                continue;
            if (uuid16 != 0x1101 || PeerMatches(e.client->m_BdAddr, peer))
                return e.client;
            other = e.client;
        }
        return other;
    }
    switch (uuid16) {
        case 0x1104:
            return m_syncClient;
        case 0x1105:
            return m_oppClient;
        case 0x1106:
            for (CBtFtpApp* f : m_ftpClients)
                if (f && PeerMatches(f->m_BdAddr, peer))
                    return f;
            return nullptr;
        case 0x1124:
            for (CBtHidApp* h : m_hidApps)
                if (h && PeerMatches(h->m_BdAddr, peer))
                    return h;
            return nullptr;
        default:
            return nullptr;
    }
}
