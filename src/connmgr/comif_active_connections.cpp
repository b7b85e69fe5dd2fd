// The generic access client's view of the links that are up: one connection record per link of
// a local service or a client application, and the statistics of one link.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "connmgr/rem_dev_info.h"
#include "common/service_class.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace {

constexpr WORD kLanClientPortBase = 128;

// Appends connection records up to the caller's capacity.
class ConnectionList {
  public:
    ConnectionList(BtConnectionRecord* records, DWORD capacity)
        : m_records(records), m_capacity(capacity) {}

    bool Full() const { return m_count >= m_capacity; }
    DWORD Count() const { return m_count; }

    void Add(const char* serviceName, const BYTE* uuid, const BYTE* peer, BYTE server, WORD port) {
        if (Full())
            return;
        BtConnectionRecord& r = m_records[m_count++];
        std::memset(&r, 0, sizeof r);
        CopyTextField(r.serviceName, sizeof r.serviceName, serviceName);
        std::memcpy(r.uuid, uuid, sizeof r.uuid);
        std::memcpy(r.peerAddr, peer, sizeof r.peerAddr);
        if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) {
            std::memcpy(r.peerClass, rec->m_class, sizeof r.peerClass);
            CopyTextField(r.peerName, sizeof r.peerName, rec->m_name);
        }
        r.server = server;
        r.port = port;
    }
    // A connected service with a configuration, as a server record with its own GUID and name.
    void AddServer(const CBtService* s, WORD port = 0) {
        if (s && s->m_pCfg && s->m_bConnected)
            Add(s->m_pCfg->m_name, reinterpret_cast<const BYTE*>(&s->m_pCfg->m_guid), s->m_BdAddr,
                1, port);
    }
    void AddServerAs(const CBtService* s, WORD uuid16, const BYTE* peer, WORD port = 0) {
        BYTE uuid[16];
        SetShortServiceClass(uuid, uuid16);
        Add(s->m_pCfg ? s->m_pCfg->m_name : "", uuid, peer, 1, port);
    }
    void AddClient(const CBtApp* app, WORD port = 0) {
        if (app && app->m_pCfg)
            Add(app->m_ServiceName, reinterpret_cast<const BYTE*>(&app->m_pCfg->m_guid),
                app->m_BdAddr, 0, port);
    }
    void AddLink(const CBtAudioLinkService* s, WORD uuid16) {
        BYTE uuid[16];
        SetShortServiceClass(uuid, uuid16);
        if (s->m_pPeerApp)
            Add(s->m_pPeerApp->m_ServiceName, uuid, s->m_pPeerApp->m_BdAddr, 0, 0);
    }

  private:
    BtConnectionRecord* m_records;
    DWORD m_capacity;
    DWORD m_count = 0;
};

bool Connected(const CBtService* s) {
    return s && s->m_bConnected;
}

// An audio service whose link object is active.
bool HasActiveLink(const CBtAudioLinkService* s) {
    return s && s->m_bOutgoing != 0;
}

// The first connected of the print servers.
CBtService* ConnectedPrintServer(CBtComIf& m) {
    for (CBtService* s : {static_cast<CBtService*>(m.m_hcrpServer.object.get()),
                          static_cast<CBtService*>(m.m_printImagingServer.get()),
                          static_cast<CBtService*>(m.m_bppServer.get())})
        if (Connected(s))
            return s;
    return nullptr;
}

}  // namespace

BtResult CBtComIf::GAPGetActiveConnections(DWORD* count, DWORD maximum,
                                           BtConnectionRecord* records) {
    CBtComIfLock lock;
    ConnectionList list(records, maximum);
    for (const PortTableEntry& e : m_portTable) {
        if (e.kind == kPortSerialServer && Connected(e.server.get()))
            list.AddServer(e.server.get(), e.server->ComPort());
        else if (e.kind != kPortEmpty && e.client && e.client->m_bConnected)
            list.AddClient(e.client.get(), e.client->m_ComPort);
    }
    // Links that outside programs reported.
    for (const auto& ext : m_extApps)
        if (ext)
            list.Add("", reinterpret_cast<const BYTE*>(&ext->m_ServiceGuid), ext->m_BdAddr, 0, 0);
    list.AddServer(m_oppServer.object.get());
    list.AddServer(m_imagingServer.object.get());
    list.AddServer(m_dialupServer.object.get());
    list.AddServer(ConnectedPrintServer(*this));
    list.AddServer(m_faxServer.object.get());
    if (CBtLanAccessService* lan = m_lanAccess.object.get(); Connected(lan) && lan->m_pCfg) {
        BYTE peer[6];
        for (DWORD slot = 0; slot < CBtLanAccessService::kSlots; ++slot)
            if (lan->GetConnectionAddress(slot, peer))
                list.Add(lan->m_pCfg->m_name, reinterpret_cast<const BYTE*>(&lan->m_pCfg->m_guid),
                         peer, 1, static_cast<WORD>(kLanClientPortBase + slot));
    }
    list.AddServer(m_syncServer.object.get());
    for (const CBtService* s : {static_cast<const CBtService*>(m_audioSink.get()),
                                static_cast<const CBtService*>(m_handsFree.object.get()),
                                static_cast<const CBtService*>(m_headset.object.get())}) {
        if (Connected(s)) {
            list.AddServerAs(s, UUID_HEADSET, s->m_BdAddr);
            break;
        }
    }
    if (HasActiveLink(m_handsFree.object.get()))
        list.AddLink(m_handsFree.object.get(), UUID_HEADSET_GATEWAY);
    else if (HasActiveLink(m_headset.object.get()))
        list.AddLink(m_headset.object.get(), UUID_HEADSET_GATEWAY);
    if (Connected(m_audioGateway.object.get())) {
        list.AddServerAs(m_audioGateway.object.get(), UUID_HEADSET_GATEWAY,
                         m_audioGateway.object->m_BdAddr);
        if (HasActiveLink(m_audioGateway.object.get()))
            list.AddLink(m_audioGateway.object.get(), UUID_HEADSET);
    }
    list.AddServer(m_ftpServer.object.get());
    list.AddClient(m_oppClient.get());
    if (m_syncClient.get() && m_syncClient->m_bConnected)
        list.AddClient(m_syncClient.get());
    for (const auto& f : m_ftpClients)
        list.AddClient(f.get());
    for (const auto& h : m_hidApps) {
        if (!h)
            continue;
        BYTE hid[16];
        SetShortServiceClass(hid, UUID_HID);
        list.Add(h->m_ServiceName, hid, h->m_BdAddr, 0, 0);
    }
    for (const void* entry : m_avApps) {
        const auto* av = static_cast<const CBtAvApp*>(entry);
        if (!av)
            continue;
        BYTE headset[16];
        SetShortServiceClass(headset, UUID_HEADSET);
        list.Add(av->m_ServiceName, headset, av->m_BdAddr, 0, 0);
    }
    *count = list.Count();
    return BT_SUCCESS;
}

BtResult CBtComIf::GAPGetConnectionStats(const BYTE* peer, GUID uuid, const char* name, DWORD local,
                                         BtConnectionStats* stats) {
    CBtComIfLock lock;
    const BYTE* uuidBytes = reinterpret_cast<const BYTE*>(&uuid);
    const WORD uuid16 = ShortServiceClass(uuidBytes);
    if (local) {
        CBtService* found = FindService(uuid16, name);
        if (!found || !found->m_pCfg)
            return BT_SUCCESS;
        CBtService* asked = found;
        switch (found->m_pCfg->m_uuid) {
            case UUID_LAN_ACCESS:
            case UUID_PANU:
            case UUID_NAP:
            case UUID_GN:
                asked = m_lanAccess.object.get();
                break;
            case UUID_OBJECT_PUSH:
                asked = m_oppServer.object.get();
                break;
            case UUID_FILE_TRANSFER:
                asked = m_ftpServer.object.get();
                break;
            case UUID_HEADSET:
                asked = Connected(m_audioSink.get()) ? m_audioSink.get()
                        : Connected(m_handsFree.object.get())
                            ? static_cast<CBtService*>(m_handsFree.object.get())
                            : m_headset.object.get();
                break;
            case UUID_IMAGING_RESPONDER:
                asked = m_imagingServer.object.get();
                break;
            case UUID_HCRP_PRINT:
                asked = ConnectedPrintServer(*this);
                break;
            default:
                break;
        }
        if (asked)
            asked->GetConnectionStats(peer, stats);
        return BT_SUCCESS;
    }
    auto firstOf = [](std::initializer_list<CBtService*> services) -> CBtService* {
        for (CBtService* s : services)
            if (s)
                return s;
        return nullptr;
    };
    switch (uuid16) {
        case UUID_HEADSET:
            if (!CBtAvApp::GetConnectionStats(peer, stats) && m_audioGateway.object)
                m_audioGateway.object->GetConnectionStats(peer, stats);
            break;
        case UUID_HEADSET_GATEWAY:
        case UUID_HANDSFREE_GATEWAY:
            if (CBtService* s =
                    firstOf({m_audioSink.get(), m_handsFree.object.get(), m_headset.object.get()}))
                s->GetConnectionStats(peer, stats);
            break;
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN:
            if (m_lanAccess.object)
                m_lanAccess.object->GetConnectionStats(peer, stats);
            break;
        case UUID_HID:
            CBtHidApp::GetConnectionStats(peer, stats);
            break;
        case UUID_FILE_TRANSFER:
            // The file transfer engine, not the application, holds the session's port.
            for (const auto& f : m_ftpClients)
                if (f && std::memcmp(f->m_BdAddr, peer, 6) == 0) {
                    f->GetConnectionStats(peer, stats);
                    break;
                }
            break;
        default:
            if (CBtApp* app = FindApplication(uuid16, name, peer))
                app->GetConnectionStats(peer, stats);
            else if (CBtExtApp* ext = CBtExtApp::Find(peer, uuidBytes))
                ext->GetConnectionStats(peer, stats);
            break;
    }
    // The link's state as the application reports it, whatever the driver said.
    stats->words[0] = GetApplicationState(peer, uuidBytes, name, nullptr) == 2 ? 1 : 0;
    return BT_SUCCESS;
}
