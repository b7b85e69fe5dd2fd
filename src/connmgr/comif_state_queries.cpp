// Whether a local service or a client application of a service class runs and whether it is
// connected, to which peer and on which COM port; and the GAP client's forms of these queries.
#include "connmgr/bt_comif.h"
#include "platform/sdp_uuid.h"
#include "profiles/standin_profiles.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr DWORD kStarted = 1;
constexpr DWORD kConnected = 2;
constexpr size_t kPortTextSize = 8;

WORD ShortUuid(const BYTE* uuid) {
    GUID g;
    std::memcpy(&g, uuid, sizeof g);
    return static_cast<WORD>(SdpUuidShortValue(g));
}

bool SameGuid(const GUID& cfg, const BYTE* uuid) {
    return std::memcmp(&cfg, uuid, sizeof cfg) == 0;
}

void PortText(char* text, DWORD comPort) {
    if (text)
        std::snprintf(text, kPortTextSize, "COM%u", static_cast<unsigned>(comPort));
}

// State of one service object: 0 absent, else 1 or 2 with its peer.
DWORD StateOf(const CBtService* s, BYTE* peer) {
    if (!s)
        return 0;
    if (!s->m_connected)
        return kStarted;
    if (peer)
        std::memcpy(peer, s->m_peer, 6);
    return kConnected;
}

// The first connected of several services gives its peer; else started when any exists.
DWORD FirstConnected(std::initializer_list<const CBtService*> services, BYTE* peer) {
    DWORD state = 0;
    for (const CBtService* s : services) {
        if (s && s->m_connected)
            return StateOf(s, peer);
        if (s)
            state = kStarted;
    }
    return state;
}

DWORD KindForUuid(WORD uuid) {
    switch (uuid) {
        case 0x1101:
            return kPortSerialClient;
        case 0x1102:
            return kPortLanClient;
        case 0x1103:
            return kPortDialupClient;
        case 0x1111:
            return kPortFaxClient;
        default:
            return kPortEmpty;
    }
}

// The any-peer address matches every peer.
bool PeerMatches(const BYTE* have, const BYTE* asked) {
    return std::memcmp(asked, kAnyPeer, 6) == 0 || std::memcmp(have, asked, 6) == 0;
}

bool NamesDiffer(const char* a, const char* b) {
    return a && b && a[0] && b[0] && std::strcmp(a, b) != 0;
}

// The local service of a service class (and name, for serial servers).
CBtService* FindService(CBtComIf& m, WORD uuid, const char* name) {
    switch (uuid) {
        case 0x1101:
            for (PortTableEntry& e : m.m_portTable)
                if (e.kind == kPortSerialServer && e.server && e.server->m_pCfg &&
                    std::strcmp(e.server->m_pCfg->m_name, name ? name : "") == 0)
                    return e.server;
            return nullptr;
        case 0x1102:
        case 0x1115:
        case 0x1116:
        case 0x1117:
            return m.m_lanAccess.object;
        case 0x1103:
            return m.m_dialupServer.object;
        case 0x1104:
            return m.m_syncServer.object;
        case 0x1105:
            return m.m_oppServer.object;
        case 0x1106:
            return m.m_ftpServer.object;
        case 0x1108:
            return m.m_headset.object;
        case 0x1111:
            return m.m_faxServer.object;
        case 0x1112:
            return m.m_audioGateway.object;
        case 0x1118:
            return m.m_bppServer;
        case 0x111B:
            return m.m_imagingServer.object;
        case 0x1126:
            return m.m_hcrpServer.object;
        default:
            return nullptr;
    }
}

// The client application of a service class with a peer, or null.
CBtApp* FindApplication(CBtComIf& m, WORD uuid, const char* name, const BYTE* peer) {
    const DWORD kind = KindForUuid(uuid);
    if (kind != kPortEmpty) {
        CBtApp* other = nullptr;
        for (PortTableEntry& e : m.m_portTable) {
            if (e.kind != kind || !e.client)
                continue;
            if (name && name[0] && std::strcmp(e.client->m_serviceName, name) != 0)
                continue;
            if (uuid != 0x1101 || PeerMatches(e.client->m_peer, peer))
                return e.client;
            other = e.client;
        }
        return other;
    }
    switch (uuid) {
        case 0x1104:
            return m.m_syncClient;
        case 0x1105:
            return m.m_oppClient;
        case 0x1106:
            for (CBtFtpApp* f : m.m_ftpClients)
                if (f && PeerMatches(f->m_peer, peer))
                    return f;
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

DWORD CBtComIf::GetServiceState(BYTE* peer, const BYTE* uuid, const char* name, char* portText) {
    CBtComIfLock lock;
    const WORD shortUuid = ShortUuid(uuid);
    auto singleton = [&](const CBtService* s) -> DWORD {
        return s && s->m_pCfg && SameGuid(s->m_pCfg->m_guid, uuid) ? StateOf(s, peer) : 0;
    };
    switch (shortUuid) {
        case 0x1101:
            for (const PortTableEntry& e : m_portTable) {
                const auto* s = static_cast<const CBtSerialService*>(e.server);
                if (e.kind != kPortSerialServer || !s || !s->m_pCfg ||
                    !SameGuid(s->m_pCfg->m_guid, uuid) ||
                    std::strcmp(s->m_pCfg->m_name, name ? name : "") != 0)
                    continue;
                PortText(portText, s->ComPort());
                return StateOf(s, peer);
            }
            return 0;
        case 0x1102:
        case 0x1115:
        case 0x1116:
        case 0x1117:
            return singleton(m_lanAccess.object);
        case 0x1103:
            return singleton(m_dialupServer.object);
        case 0x1104:
            return singleton(m_syncServer.object);
        case 0x1105:
            return singleton(m_oppServer.object);
        case 0x1106:
            return singleton(m_ftpServer.object);
        case 0x1111:
            return singleton(m_faxServer.object);
        case 0x111B:
            return singleton(m_imagingServer.object);
        case 0x1126:
            return FirstConnected({m_hcrpServer.object, m_printImagingServer, m_bppServer}, peer);
        case 0x1108:
        case 0x111E:
            return FirstConnected({m_audioSink, m_handsFree.object, m_headset.object}, peer);
        case 0x1112:
            return StateOf(m_audioGateway.object, peer);
        default:
            return 0;
    }
}

DWORD CBtComIf::GetApplicationState(const BYTE* peer, const BYTE* uuid, const char* name,
                                    char* portText) {
    CBtComIfLock lock;
    const WORD shortUuid = ShortUuid(uuid);
    const DWORD kind = KindForUuid(shortUuid);
    if (kind != kPortEmpty) {
        for (const PortTableEntry& e : m_portTable) {
            const CBtApp* app = e.client;
            if (e.kind == kPortEmpty || e.kind == kPortSerialServer || !app || !app->m_pCfg ||
                !SameGuid(app->m_pCfg->m_guid, uuid) || std::memcmp(app->m_peer, peer, 6) != 0 ||
                NamesDiffer(name, app->m_serviceName))
                continue;
            PortText(portText, app->m_comPort);
            return app->m_connected ? kConnected : kStarted;
        }
        return 0;
    }
    auto connectedTo = [&](const CBtApp* app) {
        return app && app->m_connected && std::memcmp(app->m_peer, peer, 6) == 0;
    };
    switch (shortUuid) {
        case 0x1104:
            return connectedTo(m_syncClient) ? kConnected : kStarted;
        case 0x1105:
            return connectedTo(m_oppClient) ? kConnected : kStarted;
        case 0x1106:
            for (const CBtFtpApp* f : m_ftpClients)
                if (f && std::memcmp(f->m_peer, peer, 6) == 0)
                    return kConnected;
            return kStarted;
        case 0x110A:
        case 0x1112:
        case 0x111F:
            for (const CBtService* s : {static_cast<const CBtService*>(m_audioSink),
                                        static_cast<const CBtService*>(m_handsFree.object),
                                        static_cast<const CBtService*>(m_headset.object)})
                if (s && s->m_connected && std::memcmp(s->m_peer, peer, 6) == 0)
                    return kConnected;
            return kStarted;
        default:
            return 0;
    }
}

BtResult CBtComIf::GAPGetServiceState(BYTE* peer, GUID uuid, const char* name, DWORD* state,
                                      DWORD* extra) {
    CBtComIfLock lock;
    *extra = 0;
    *state = 0;
    const WORD shortUuid = static_cast<WORD>(SdpUuidShortValue(uuid));
    CBtService* s = FindService(*this, shortUuid, name);
    if (shortUuid == 0x1126 && (!s || !s->m_connected)) {
        if (m_printImagingServer && m_printImagingServer->m_connected)
            s = m_printImagingServer;
        else if (m_bppServer && m_bppServer->m_connected)
            s = m_bppServer;
    }
    if (!s || !s->m_connected)
        return BT_SUCCESS;
    if (std::memcmp(peer, kAnyPeer, 6) == 0) {
        std::memcpy(peer, s->m_peer, 6);
        *state = kConnected;
    } else {
        *state = std::memcmp(peer, s->m_peer, 6) == 0 ? kConnected : 0;
    }
    return BT_SUCCESS;
}

BtResult CBtComIf::GAPGetApplicationState(const BYTE* peer, GUID uuid, const char* name,
                                          DWORD* state, DWORD* extra) {
    CBtComIfLock lock;
    *extra = 0;
    *state = kStarted;
    const WORD shortUuid = static_cast<WORD>(SdpUuidShortValue(uuid));
    CBtApp* app = FindApplication(*this, shortUuid, name, peer);
    if (!app || !app->m_connected)
        return BT_SUCCESS;
    if (std::memcmp(peer, kAnyPeer, 6) == 0 || std::memcmp(peer, app->m_peer, 6) == 0) {
        *state = kConnected;
        *extra = app->m_comPort;
    }
    return BT_SUCCESS;
}
