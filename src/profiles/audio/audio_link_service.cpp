#include "profiles/audio/audio_link_service.h"

#include "config/bt_cfg.h"
#include "config/connection_info_cfg.h"
#include "config/service_cache_cfg.h"
#include "common/comif_lock.h"
#include "connmgr/rem_dev_info.h"
#include "profiles/audio/audio_device_library.h"
#include "profiles/audio/audio_device_setup.h"
#include "profiles/base/service_record.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/stack_trace.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"
#include "win32/clock.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr BtResult kNoChannel = 0x81000003;
constexpr BtResult kNoSdpRecord = 0x81000004;
constexpr BtResult kNoPort = 0x81000005;
constexpr BtResult kEFail = 0x80004005;
constexpr WORD kMtu = 127;
constexpr DWORD kPortEvents = 0x8001;  // data received, connection error
constexpr BYTE kPurgeBoth = 3;
constexpr BYTE kCarrierDetectOff = 8;
constexpr BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Link outcomes: never up (driver reason 15 apart), and ended after it was up.
DWORD LinkOutcome(DWORD code, bool wasUp) {
    if (!wasUp)
        return code == 15 ? 0x810001A3 : 0x810001A2;
    return code == 21 ? 0x810001A4 : code == 22 ? 0x810001A5 : 0x810001A1;
}

}  // namespace

CBtAudioLinkService::CBtAudioLinkService(void* owner, AudioStateCallback stateCallback,
                                         const Profile& profile)
    : CBtService(owner, nullptr, nullptr), m_pfnStateCallback(stateCallback), m_profile(profile) {
    TimerList::InitEntry(&m_Timer);
}

CBtAudioLinkService::~CBtAudioLinkService() {
    Deactivate();
    delete m_pCfg;
    m_pCfg = nullptr;
}

void CBtAudioLinkService::TearDown() {
    {
        CBtComIfLock lock;
        m_bRelisten = 0;
        BTU_TimerStop(&m_Timer);
        VoiceConnectionState(0);
        RemoveSco();
        ReleasePort(false);
        if (m_Scn) {
            RFCOMM_FreeSCN(m_Scn);
            m_Scn = 0;
        }
        delete m_pPeerApp;
        m_pPeerApp = nullptr;
    }
}

GUID CBtAudioLinkService::ServiceGuid() const {
    GUID guid{};
    if (m_pCfg)
        guid = m_pCfg->m_guid;
    if (guid == GUID{} && m_pCfg)
        MakeBaseUuid16(static_cast<WORD>(m_pCfg->m_uuid), &guid);
    return guid;
}

BtResult CBtAudioLinkService::Start() {
    const GUID guid = ServiceGuid();
    m_Scn = RFCOMM_AllocateSCN(&guid, m_pCfg->m_name);
    if (!m_Scn) {
        APP_TRACE(1, "%s::Start Alloc SCN failed", m_profile.className);
        return kNoChannel;
    }
    if (!CreateSdpRecord()) {
        RFCOMM_FreeSCN(m_Scn);
        m_Scn = 0;
        APP_TRACE(1, "%s::Start Create SDP record failed", m_profile.className);
        return kNoSdpRecord;
    }
    Activate(kCodAudio, kServiceAvailable);
    RegisterIncomingSecurity();
    Listen();
    if (!m_hRfcomPort) {
        RFCOMM_FreeSCN(m_Scn);
        m_Scn = 0;
        APP_TRACE(2, "%s::Start RFCOMM create connection failed", m_profile.className);
        return kNoPort;
    }
    return BT_SUCCESS;
}

void CBtAudioLinkService::ReadConfig() {
    if (!m_pCfg)
        return;
    std::unique_ptr<CBTServiceCfg> fresh = NewConfig();
    fresh->Read();
    if (*fresh == *m_pCfg)
        return;
    *m_pCfg = *fresh;
    if (m_Scn)
        RegisterIncomingSecurity();
    if (m_bStarted) {
        if (m_hSdpRecord) {
            SDP_DeleteRecord(m_hSdpRecord);
            m_hSdpRecord = 0;
        }
        if (!CreateSdpRecord() && m_Scn) {
            RFCOMM_FreeSCN(m_Scn);
            m_Scn = 0;
        }
    }
}

bool CBtAudioLinkService::PublishRecord(WORD serviceClass, WORD profileClass,
                                        const WORD* features) {
    constexpr WORD kGenericAudio = 0x1203;       // generic audio
    constexpr WORD kAttrSupportedFeatures = 0x0311;
    constexpr BYTE kSdpUnsignedInt = 1;
    m_hSdpRecord = SDP_CreateRecord();
    if (!m_hSdpRecord)
        return false;
    const SdpProtocolElem protocols[2] = {{kSdpProtocolL2cap, 0, 0}, {kSdpProtocolRfcomm, 1, m_Scn}};
    SDP_AddProtocolList(m_hSdpRecord, 2, protocols);
    const WORD classes[2] = {serviceClass, kGenericAudio};
    SDP_AddServiceClassIdList(m_hSdpRecord, 2, classes);
    SetServiceName(0, nullptr);
    AddBrowseGroupAndLanguage(m_hSdpRecord);
    if (features) {
        const BYTE value[2] = {static_cast<BYTE>(*features >> 8), static_cast<BYTE>(*features)};
        SDP_AddAttribute(m_hSdpRecord, kAttrSupportedFeatures, kSdpUnsignedInt, 2, value);
    }
    SDP_AddProfileDescriptorList(m_hSdpRecord, profileClass, kSdpVersion10);
    return true;
}

void CBtAudioLinkService::RegisterSecurity(BYTE originator, const char* name, DWORD securityId,
                                           WORD level, BYTE channel) {
    BTM_SetSecurityLevel(originator, name, securityId, level, kSecurityPsmRfcomm,
                         kSecurityMuxRfcomm, channel);
}

void CBtAudioLinkService::Listen() {
    WORD port = 0;
    if (RFCOMM_CreateConnection(m_profile.listenUuid, m_Scn, 1, kMtu, kAnyPeer, &port,
                                MgmtCallbackFn()) != PORT_SUCCESS ||
        !port)
        return;
    m_hRfcomPort = port;
    SetServiceAvailability(kServiceAvailable);
    PORT_Purge(port, kPurgeBoth);
    // The callback goes first: an event the mask lets through (a peer's early bytes are
    // announced as soon as it is set) must find someone to hear it.
    PORT_SetEventCallback(port, PortCallbackFn());
    PORT_SetEventMask(port, kPortEvents);
    OnListening();
}

void CBtAudioLinkService::PauseService() {
    SetServiceAvailability(kServiceBusy);
    OnPause();
    ReleasePort(false);
    APP_TRACE(4, "%s::PauseService suspended", m_profile.className);
}

void CBtAudioLinkService::ReleasePort(bool carrierOff) {
    const WORD port = m_hRfcomPort;
    if (!port)
        return;
    m_hRfcomPort = 0;
    PORT_SetEventMask(port, 0);
    PORT_SetEventCallback(port, nullptr);
    if (carrierOff)
        PORT_Control(port, kCarrierDetectOff);
    // The port's reader may be waiting for the lock in one of our callbacks; closing waits for
    // that reader, so the close comes once the lock is left (the callback then finds the handle
    // is no longer ours), and listening again waits for it. The pause lets the carrier signal
    // reach the peer before the link goes.
    ++m_portsClosing;
    CallAfterComIfLock([port, carrierOff, slot = SlotFn(), self = this] {
        if (carrierOff)
            Sleep(1000);
        RFCOMM_RemoveConnection(port);
        CBtComIfLock lock;
        CBtAudioLinkService* s = slot();
        if (s != self || --s->m_portsClosing > 0 || !s->m_listenWanted)
            return;
        s->m_listenWanted = false;
        if (!s->m_hRfcomPort && s->m_bRelisten && !s->m_bDeleteWhenDone)
            s->Listen();
    });
}

void CBtAudioLinkService::RequestListen() {
    if (m_portsClosing > 0)
        m_listenWanted = true;
    else
        Listen();
}

BtResult CBtAudioLinkService::Connect(void* owner, AudioStateCallback requestCallback,
                                      const BYTE* peer, const BYTE* remoteGuid,
                                      const char* connectionName) {
    if (m_bConnected)
        return BT_ERR_BUSY;
    GUID remote;
    std::memcpy(&remote, remoteGuid, sizeof remote);
    m_pPeerApp = new (std::nothrow) CBtApp(owner, peer, remoteGuid);
    if (!m_pPeerApp)
        return 1;
    m_pPeerApp->m_Scn = 0;
    auto dropPeer = [this] {
        delete m_pPeerApp;
        m_pPeerApp = nullptr;
    };

    DWORD securityId = m_pCfg->m_securityId;
    DWORD authentication = m_pCfg->m_authentication;
    DWORD encryption = m_pCfg->m_encryption;
    char name[kCfgTextSize] = {};
    CopyTextField(name, sizeof name, connectionName ? connectionName : "");
    bool found = false;
    if (connectionName && connectionName[0]) {
        CBTConnectionInfoCfg info(connectionName);
        if (info.Read() == 0 && std::memcmp(info.m_bdAddr, peer, 6) == 0 && info.App()) {
            const CBTAppCfg* app = info.App();
            securityId = app->m_securityId;
            authentication = app->m_authentication;
            encryption = app->m_encryption;
            CopyTextField(name, sizeof name, app->m_name);
            found = true;
        }
    }
    if (!found) {
        std::unique_ptr<CBTAppCfg> fallback = FallbackAppRecord();
        if (fallback->Read() == 0) {
            securityId = fallback->m_securityId;
            authentication = fallback->m_authentication;
            encryption = fallback->m_encryption;
            found = true;
        }
    }
    if (!found) {
        dropPeer();
        return kEFail;
    }
    char serviceName[kServiceNameSize] = {};
    FindCachedServiceName(peer, SdpUuidShortValue(remote), name, serviceName);

    if (CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer))
        m_pPeerApp->m_Scn = rec->FindServiceScn(remoteGuid, nullptr);
    if (!m_pPeerApp->m_Scn) {
        APP_TRACE(1, "%s::Connect: Service Not Found", m_profile.className);
        dropPeer();
        return BT_ERR_SERVICE_NOT_OFFERED;
    }
    const BYTE channel = m_pPeerApp->m_Scn;
    PauseService();
    auto listenAgain = [this] {
        if (!m_bDeleteWhenDone)
            RequestListen();
    };
    if (!PrepareOutgoing(peer)) {
        dropPeer();
        listenAgain();
        return kEFail;
    }
    m_bOutgoing = 1;
    m_pfnRequestCallback = requestCallback;
    RegisterOutgoingSecurity(serviceName, securityId, authentication, encryption, channel);
    std::memcpy(m_BdAddr, peer, sizeof m_BdAddr);
    WORD port = 0;
    if (RFCOMM_CreateConnection(m_profile.connectUuid, channel, 0, kMtu, peer, &port,
                                MgmtCallbackFn()) != PORT_SUCCESS ||
        !port) {
        APP_TRACE(2, "%s::Connect failed to create RFCOMM connection", m_profile.className);
        dropPeer();
        m_bOutgoing = 0;
        m_pfnRequestCallback = nullptr;
        listenAgain();
        return kNoPort;
    }
    m_hRfcomPort = port;
    PORT_SetEventCallback(port, PortCallbackFn());
    PORT_SetEventMask(port, kPortEvents);
    OnClientPortOpen();
    m_State = 1;  // WaitRfcUp in every state machine of the family
    return BT_SUCCESS;
}

BtResult CBtAudioLinkService::Disconnect(DWORD reason, DWORD relisten) {
    BTU_TimerStop(&m_Timer);
    VoiceConnectionState(0);
    RemoveSco();
    ReleasePort(m_profile.carrierOffOnDrop);
    OnLinkEnded();
    ReportLink(reason ? reason : 1);
    delete m_pPeerApp;
    m_pPeerApp = nullptr;
    m_State = 0;
    m_pfnRequestCallback = nullptr;
    m_bOutgoing = 0;
    m_bConnected = 0;
    if (relisten && m_bRelisten && !m_bDeleteWhenDone)
        RequestListen();
    return BT_SUCCESS;
}

void CBtAudioLinkService::RemoveSco() {
    if (m_ScoIndex != kNoScoIndex) {
        BTM_RemoveSco(m_ScoIndex);
        m_ScoIndex = kNoScoIndex;
    }
}

void CBtAudioLinkService::OpenPcVoicePath() {
    audio_device::EnableMultimediaTimer();
    audio_device::FindBtAudioDevice(&m_BtWaveIn, &m_BtWaveOut, kVoiceAudioDevice);
    audio_device::GetPreferredWaveInDevice(&m_SavedWaveIn);
    audio_device::GetPreferredWaveOutDevice(&m_SavedWaveOut);
    if (m_BtWaveOut != m_SavedWaveOut) {
        APP_TRACE(4, "%s::OpenSpeakerConnection", m_profile.className);
        m_speakerOpen = audio_device::OpenSpeakerConnection(m_BtWaveIn, m_SavedWaveOut);
    }
    if (m_BtWaveIn != m_SavedWaveIn) {
        APP_TRACE(4, "%s::OpenMicrophoneConnection", m_profile.className);
        m_micOpen = audio_device::OpenMicrophoneConnection(m_SavedWaveIn, m_BtWaveOut);
    }
    m_bVolumeKnown = audio_device::GetSpeakerVolume(&m_SpeakerVolume) ? 1 : 0;
    if (m_bVolumeKnown) {
        char text[24];
        std::snprintf(text, sizeof text, "AT+VGS=%d\r", m_SpeakerVolume);
        Send(text);
    }
}

void CBtAudioLinkService::ClosePcVoicePath() {
    audio_device::DisableMultimediaTimer();
    if (m_micOpen)
        audio_device::CloseMicrophoneConnection();
    if (m_speakerOpen)
        audio_device::CloseSpeakerConnection();
    m_micOpen = m_speakerOpen = false;
}

void CBtAudioLinkService::DisconnectAndRelease(DWORD reason, DWORD relisten) {
    Disconnect(reason, relisten);
    if (m_bDeleteWhenDone && InSlot()) {
        // Deleted once the lock is left: its port close and the stack's readers take the lock.
        CallAfterComIfLock([self = std::shared_ptr<CBtAudioLinkService>(TakeFromSlot())]() mutable {
            self.reset();
        });
    }
}

void CBtAudioLinkService::ReportLink(DWORD result) {
    struct Report {
        BYTE peer[6];
        BYTE devClass[3];
        char name[kDevNameSize];
    } r;
    std::memcpy(r.peer, m_BdAddr, sizeof r.peer);
    std::memcpy(r.devClass, m_DevClass, sizeof r.devClass);
    std::memcpy(r.name, m_DevName, sizeof r.name);
    AudioStateCallback cb = nullptr;
    void* owner = nullptr;
    if (!m_bOutgoing) {
        cb = m_pfnStateCallback;
        owner = m_pOwner;
    } else if (m_pPeerApp) {
        cb = m_pfnRequestCallback;
        owner = m_pPeerApp->m_pOwner;
    }
    if (!cb)
        return;
    const DWORD value = m_profile.reportValue;
    CallAfterComIfLock(
        [cb, owner, r, value, result] { cb(owner, r.peer, r.devClass, r.name, value, result); });
}

void CBtAudioLinkService::OnMgmtEvent(DWORD code, WORD handle) {
    APP_TRACE(4, "%s::MgmtCallback event:%u port handles %u:%u", m_profile.className,
              static_cast<unsigned>(code), handle, m_hRfcomPort);
    if (handle != m_hRfcomPort)
        return;
    if (code == 0) {
        WORD mtu = 0;
        PORT_CheckConnection(handle, m_BdAddr, &mtu);
        TakePeerIdentity();
        if (!m_pPeerApp) {
            BYTE uuid[16];
            GUID guid;
            MakeBaseUuid16(m_profile.peerRecordClass, &guid);
            std::memcpy(uuid, &guid, sizeof uuid);
            m_pPeerApp = new (std::nothrow) CBtApp(nullptr, m_BdAddr, uuid);
        }
        if (m_pPeerApp)
            m_pPeerApp->m_bConnected = 1;
        m_bConnected = 1;
        APP_TRACE(4, "%s::RFCOMM connection up", m_profile.className);
        ReportLink(0);
        SetServiceAvailability(kServiceBusy);
        ReportServiceState(2);
        OnLinkUp();
        return;
    }
    const DWORD outcome = LinkOutcome(code, m_bConnected != 0);
    APP_TRACE(4, "%s::RFCOMM connection down, code: 0x%08x", m_profile.className,
              static_cast<unsigned>(outcome));
    TakePeerIdentity();
    // The report is made now: the release below may delete the service.
    ReportServiceState(0);
    m_bConnected = 0;
    DisconnectAndRelease(outcome, 1);
}

void CBtAudioLinkService::OnPortEvent(DWORD events, WORD handle) {
    if (handle != m_hRfcomPort) {
        APP_TRACE(4, "%s::PortEventCB wrong handle", m_profile.className);
        return;
    }
    if (events & 0x8000) {
        APP_TRACE(4, "%s::PortEventCB connect error", m_profile.className);
        m_bConnected = 0;
        DisconnectAndRelease(0x810001A1, 1);
        return;
    }
    if (!(events & 0x0001))
        return;
    BYTE buffer[1024];
    WORD count = 0;
    PORT_ReadData(handle, buffer, sizeof buffer - 1, &count);
    if (count)
        OnReceived(std::string_view(reinterpret_cast<const char*>(buffer), count));
}

void CBtAudioLinkService::Send(std::string_view text) {
    if (!m_hRfcomPort)
        return;
    WORD written = 0;
    PORT_WriteData(m_hRfcomPort, reinterpret_cast<const BYTE*>(text.data()),
                   static_cast<WORD>(text.size()), &written);
}

void CBtAudioLinkService::StartTimer(DWORD seconds) {
    BTU_SetTimerCallback(&m_Timer, TimerFn());
    BTU_TimerStart(&m_Timer, BTU_TTYPE_CALLBACK, seconds);
}

void CBtAudioLinkService::StopTimer() {
    BTU_TimerStop(&m_Timer);
}
