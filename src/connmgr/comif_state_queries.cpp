// Whether a local service or a client application of a service class runs and whether it is
// connected, to which peer and on which COM port; and the GAP client's forms of these queries.
#include "connmgr/bt_comif.h"
#include "drivers/interface/service_class.h"
#include "common/service_class.h"
#include "connmgr/app_kind.h"
#include "platform/sdp_uuid.h"
#include "profiles/profile_classes.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kStarted = 1;
constexpr DWORD kConnected = 2;
constexpr size_t kPortTextSize = 8;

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
    if (!s->m_bConnected)
        return kStarted;
    if (peer)
        std::memcpy(peer, s->m_BdAddr, 6);
    return kConnected;
}

// The first connected of several services gives its peer; else started when any exists.
DWORD FirstConnected(std::initializer_list<const CBtService*> services, BYTE* peer) {
    DWORD state = 0;
    for (const CBtService* s : services) {
        if (s && s->m_bConnected)
            return StateOf(s, peer);
        if (s)
            state = kStarted;
    }
    return state;
}

bool NamesDiffer(const char* a, const char* b) {
    return a && b && a[0] && b[0] && std::strcmp(a, b) != 0;
}

// An audio service's link with the peer: its link object, while the link is active or up.
bool AudioLinkWith(const CBtAudioLinkService* s, const BYTE* peer) {
    return s && s->m_pPeerApp && std::memcmp(s->m_pPeerApp->m_BdAddr, peer, 6) == 0 &&
           (s->m_bOutgoing != 0 || s->m_pPeerApp->m_bConnected != 0);
}

// What links a headset peer has with this host: bit 0 the audio gateway's link, bit 1 an A/V
// link.
DWORD HeadsetLinkBits(const CBtAudioLinkService* gateway, const BYTE* peer) {
    return (AudioLinkWith(gateway, peer) ? 1u : 0u) |
           (CBtAvApp::GetConnectionState(peer) == kConnected ? 2u : 0u);
}

}  // namespace

DWORD CBtComIf::GetServiceState(BYTE* peer, const BYTE* uuid, const char* name, char* portText) {
    CBtComIfLock lock;
    const WORD shortUuid = ShortServiceClass(uuid);
    auto singleton = [&](const CBtService* s) -> DWORD {
        return s && s->m_pCfg && SameGuid(s->m_pCfg->m_guid, uuid) ? StateOf(s, peer) : 0;
    };
    switch (shortUuid) {
        case UUID_SERIAL_PORT:
            for (const PortTableEntry& e : m_portTable) {
                const auto* s = static_cast<const CBtSerialService*>(e.server.get());
                if (e.kind != kPortSerialServer || !s || !s->m_pCfg ||
                    !SameGuid(s->m_pCfg->m_guid, uuid) ||
                    std::strcmp(s->m_pCfg->m_name, name ? name : "") != 0)
                    continue;
                PortText(portText, s->ComPort());
                return StateOf(s, peer);
            }
            return 0;
        case UUID_LAN_ACCESS:
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN:
            return singleton(m_lanAccess.object.get());
        case UUID_DIALUP:
            return singleton(m_dialupServer.object.get());
        case UUID_IRMC_SYNC:
            return singleton(m_syncServer.object.get());
        case UUID_OBJECT_PUSH:
            return singleton(m_oppServer.object.get());
        case UUID_FILE_TRANSFER:
            return singleton(m_ftpServer.object.get());
        case UUID_FAX:
            return singleton(m_faxServer.object.get());
        case UUID_IMAGING_RESPONDER:
            return singleton(m_imagingServer.object.get());
        case UUID_HCRP_PRINT:
            return FirstConnected(
                {m_hcrpServer.object.get(), m_printImagingServer.get(), m_bppServer.get()}, peer);
        case UUID_HEADSET:
        case UUID_HANDSFREE:
            return FirstConnected(
                {m_audioSink.get(), m_handsFree.object.get(), m_headset.object.get()}, peer);
        case UUID_HEADSET_GATEWAY:
            return StateOf(m_audioGateway.object.get(), peer);
        default:
            return 0;
    }
}

DWORD CBtComIf::GetApplicationState(const BYTE* peer, const BYTE* uuid, const char* name,
                                    char* portText) {
    CBtComIfLock lock;
    const WORD shortUuid = ShortServiceClass(uuid);
    const DWORD kind = AppKindFromUuid(shortUuid);
    if (kind != kPortEmpty) {
        for (const PortTableEntry& e : m_portTable) {
            const CBtSerialApp* app = e.client.get();
            if (e.kind == kPortEmpty || e.kind == kPortSerialServer || !app || !app->m_pCfg ||
                !SameGuid(app->m_pCfg->m_guid, uuid) || std::memcmp(app->m_BdAddr, peer, 6) != 0 ||
                NamesDiffer(name, app->m_ServiceName))
                continue;
            PortText(portText, app->m_ComPort);
            return app->m_bConnected ? kConnected : kStarted;
        }
        return 0;
    }
    auto connectedTo = [&](const CBtApp* app) {
        return app && app->m_bConnected && std::memcmp(app->m_BdAddr, peer, 6) == 0;
    };
    switch (shortUuid) {
        case UUID_IRMC_SYNC:
            return connectedTo(m_syncClient.get()) ? kConnected : kStarted;
        case UUID_OBJECT_PUSH:
            return connectedTo(m_oppClient.get()) ? kConnected : kStarted;
        case UUID_FILE_TRANSFER:
            for (const auto& f : m_ftpClients)
                if (f && std::memcmp(f->m_BdAddr, peer, 6) == 0)
                    return kConnected;
            return kStarted;
        case UUID_AUDIO_SOURCE:
        case UUID_HEADSET_GATEWAY:
        case UUID_HANDSFREE_GATEWAY:
            for (const CBtService* s : {static_cast<const CBtService*>(m_audioSink.get()),
                                        static_cast<const CBtService*>(m_handsFree.object.get()),
                                        static_cast<const CBtService*>(m_headset.object.get())})
                if (s && s->m_bConnected && std::memcmp(s->m_BdAddr, peer, 6) == 0)
                    return kConnected;
            return kStarted;
        case UUID_HEADSET:
        case UUID_AUDIO_SINK: {
            // The port text carries the links as a digit: "0" none, "1" the gateway's, "2" an
            // A/V link, "3" both.
            const DWORD bits = HeadsetLinkBits(m_audioGateway.object.get(), peer);
            if (portText) {
                portText[0] = static_cast<char>('0' + bits);
                portText[1] = '\0';
            }
            return bits ? kConnected : kStarted;
        }
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN:
            return m_lanAccess.object ? m_lanAccess.object->GetConnectionState(peer, uuid, name)
                                      : kStarted;
        case UUID_HID:
            return CBtHidApp::GetConnectionState(peer);
        case UUID_IMAGING_RESPONDER:
        case UUID_HCRP_PRINT:
            return CBtExtApp::Find(peer, uuid) ? kConnected : kStarted;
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
    CBtService* s = FindService(shortUuid, name);
    if (shortUuid == UUID_HCRP_PRINT && (!s || !s->m_bConnected)) {
        if (m_printImagingServer.get() && m_printImagingServer->m_bConnected)
            s = m_printImagingServer.get();
        else if (m_bppServer.get() && m_bppServer->m_bConnected)
            s = m_bppServer.get();
    }
    if (!s || !s->m_bConnected)
        return BT_SUCCESS;
    if (std::memcmp(peer, kAnyPeer, 6) == 0) {
        std::memcpy(peer, s->m_BdAddr, 6);
        *state = kConnected;
    } else {
        *state = std::memcmp(peer, s->m_BdAddr, 6) == 0 ? kConnected : 0;
    }
    if (*state == kConnected && (shortUuid == UUID_HEADSET || shortUuid == UUID_HEADSET_GATEWAY))
        *extra = static_cast<const CBtAudioLinkService*>(s)->m_bOutgoing;
    return BT_SUCCESS;
}

BtResult CBtComIf::GAPGetApplicationState(BYTE* peer, GUID uuid, const char* name, DWORD* state,
                                          DWORD* extra) {
    CBtComIfLock lock;
    *extra = 0;
    *state = kStarted;
    const WORD shortUuid = static_cast<WORD>(SdpUuidShortValue(uuid));
    switch (shortUuid) {
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN:
            if (m_lanAccess.object)
                *state = m_lanAccess.object->GetConnectionState(
                    peer, reinterpret_cast<const BYTE*>(&uuid), name);
            if (*state == kConnected)
                *extra = shortUuid;
            return BT_SUCCESS;
        case UUID_HEADSET:
            *extra = HeadsetLinkBits(m_audioGateway.object.get(), peer);
            *state = *extra ? kConnected : kStarted;
            return BT_SUCCESS;
        case UUID_HEADSET_GATEWAY: {
            const CBtAudioLinkService* unit =
                m_headset.object ? static_cast<const CBtAudioLinkService*>(m_headset.object.get())
                                 : m_handsFree.object.get();
            *state = AudioLinkWith(unit, peer) ? kConnected : kStarted;
            return BT_SUCCESS;
        }
        case UUID_HID:
            *state = CBtHidApp::GetConnectionState(peer);
            return BT_SUCCESS;
        default:
            break;
    }
    CBtApp* app = FindApplication(shortUuid, name, peer);
    if (!app) {
        if (CBtExtApp::Find(peer, reinterpret_cast<const BYTE*>(&uuid)))
            *state = kConnected;
        return BT_SUCCESS;
    }
    if (app->m_bConnected && PeerMatches(app->m_BdAddr, peer)) {
        *state = kConnected;
        // Asked for any peer: the answer names the one connected.
        std::memcpy(peer, app->m_BdAddr, 6);
        // Serial-type applications give their COM port; the others have none.
        if (const auto* serial = dynamic_cast<const CBtSerialApp*>(app))
            *extra = serial->m_ComPort;
    }
    return BT_SUCCESS;
}
