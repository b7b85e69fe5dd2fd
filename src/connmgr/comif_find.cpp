// The local service and the client application that serve a service class.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "common/service_class.h"
#include "connmgr/app_kind.h"
#include "profiles/profile_classes.h"

#include <cstring>

CBtService* CBtComIf::FindService(WORD uuid16, const char* name) {
    switch (uuid16) {
        case UUID_SERIAL_PORT:
            for (PortTableEntry& e : m_portTable)
                if (e.kind == kPortSerialServer && e.server && e.server->m_pCfg &&
                    std::strcmp(e.server->m_pCfg->m_name, name ? name : "") == 0)
                    return e.server.get();
            return nullptr;
        case UUID_LAN_ACCESS:
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN:
            return m_lanAccess.object.get();
        case UUID_DIALUP:
            return m_dialupServer.object.get();
        case UUID_IRMC_SYNC:
            return m_syncServer.object.get();
        case UUID_OBJECT_PUSH:
            return m_oppServer.object.get();
        case UUID_FILE_TRANSFER:
            return m_ftpServer.object.get();
        case UUID_HEADSET:
            return m_headset.object.get();
        case UUID_FAX:
            return m_faxServer.object.get();
        case UUID_HEADSET_GATEWAY:
            return m_audioGateway.object.get();
        case UUID_DIRECT_PRINTING:
            return m_bppServer.get();
        case UUID_IMAGING_RESPONDER:
            return m_imagingServer.object.get();
        case UUID_HCRP_PRINT:
            return m_hcrpServer.object.get();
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
            if (uuid16 != UUID_SERIAL_PORT || PeerMatches(e.client->m_BdAddr, peer))
                return e.client.get();
            other = e.client.get();
        }
        return other;
    }
    switch (uuid16) {
        case UUID_IRMC_SYNC:
            return m_syncClient.get();
        case UUID_OBJECT_PUSH:
            return m_oppClient.get();
        case UUID_FILE_TRANSFER:
            for (const auto& f : m_ftpClients)
                if (f && PeerMatches(f->m_BdAddr, peer))
                    return f.get();
            return nullptr;
        case UUID_HID:
            for (const auto& h : m_hidApps)
                if (h && PeerMatches(h->m_BdAddr, peer))
                    return h.get();
            return nullptr;
        default:
            return nullptr;
    }
}
