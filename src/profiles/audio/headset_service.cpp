#include "profiles/audio/headset_service.h"

#include "config/app_cfg.h"
#include "config/general_cfg.h"
#include "connmgr/bt_comif.h"
#include "drivers/interface/service_class.h"
#include "connmgr/bt_security.h"
#include "common/comif_lock.h"
#include "profiles/audio/audio_device_library.h"
#include "profiles/audio/audio_device_setup.h"
#include "profiles/audio/headset_at.h"
#include "profiles/base/service_record.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/stack_trace.h"

#include <cstring>

namespace {

constexpr char kButton[] = "AT+CKPD=200\r";
constexpr WORD kScoPacketTypes = 0x00E0;

const CBtAudioLinkService::Profile kHeadset = {
    "CBtHeadsetService", UUID_HEADSET_GATEWAY,       UUID_HEADSET, UUID_HEADSET_GATEWAY,
    UUID_HEADSET,        CBtHeadsetService::kLinkUp, false,
};

CBtHeadsetService* Current() {
    return g_btComIf.m_headset.object.get();
}

// The General setting; 1 when missing.
bool UseRfcommAuth() {
    CBTGeneralCfg general;
    if (general.Read() != 0)
        return true;
    return general.m_useRfcommAuth == 1;
}

}  // namespace

CBtHeadsetService::CBtHeadsetService(void* owner, AudioStateCallback stateCallback, const BYTE*,
                                     const char*)
    : CBtAudioLinkService(owner, stateCallback, kHeadset) {
    m_pCfg = new CBTHSPServiceCfg;
    ReadConfig();
}

CBtHeadsetService::~CBtHeadsetService() {
    TearDown();
}

CBtAudioLinkService::SlotReader CBtHeadsetService::SlotFn() const {
    return [] { return static_cast<CBtAudioLinkService*>(Current()); };
}
std::unique_ptr<CBtAudioLinkService> CBtHeadsetService::TakeFromSlot() {
    return std::move(g_btComIf.m_headset.object);
}
std::unique_ptr<CBTServiceCfg> CBtHeadsetService::NewConfig() const {
    return std::make_unique<CBTHSPServiceCfg>();
}
bool CBtHeadsetService::CreateSdpRecord() {
    return PublishRecord(UUID_HEADSET, UUID_HEADSET, nullptr);
}

void CBtHeadsetService::RegisterIncomingSecurity() {
    if (!m_pCfg->m_securityId)
        return;
    RegisterSecurity(0, m_pCfg->m_name, m_pCfg->m_securityId, IncomingSecurityLevel(*m_pCfg),
                     m_Scn);
}

void CBtHeadsetService::RegisterOutgoingSecurity(const char* serviceName, DWORD securityId,
                                                 DWORD authentication, DWORD encryption,
                                                 BYTE channel) {
    if (!securityId)
        return;
    RegisterSecurity(1, serviceName, securityId,
                     OutgoingSecurityLevel(authentication, encryption), channel);
}

std::unique_ptr<CBTAppCfg> CBtHeadsetService::FallbackAppRecord() const {
    return std::make_unique<CBTHAGAppCfg>();
}

void CBtHeadsetService::AcceptSco(const BYTE* peer) {
    static constexpr BYTE kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BTM_CreateSco(peer ? peer : kAny, 0, kScoPacketTypes, &m_ScoIndex, ScoConnectedCallback,
                  ScoDisconnectedCallback);
}

void CBtHeadsetService::OnListening() {
    m_lines.Reset();
    AcceptSco(nullptr);
}

void CBtHeadsetService::OnClientPortOpen() {
    m_lines.Reset();
    AcceptSco(m_BdAddr);
}

void CBtHeadsetService::VoiceConnectionState(DWORD on) {
    APP_TRACE(4, "CBtHeadsetService::VoiceConnectionState old:%u, new:%u",
              static_cast<unsigned>(m_bAudioOn), static_cast<unsigned>(on));
    if (m_bAudioOn == on)
        return;
    m_bAudioOn = on;
    if (on) {
        OpenPcVoicePath();
    } else {
        ClosePcVoicePath();
    }
}

void CBtHeadsetService::OnReceived(std::string_view chunk) {
    m_lines.Feed(chunk, [this](std::string_view line) {
        BYTE value = 0;
        const GatewayResult result = ParseGatewayResult(line, &value);
        ProcessEvent(static_cast<BYTE>(result), value);
    });
}

void CBtHeadsetService::PressButton() {
    Send(kButton);
    VoiceConnectionState(1);
    StartTimer(5);
    m_State = kUpWaitCkpdOk;
}

// The question goes to the user once the lock is left (it calls out to the client); a question
// that cannot be put refuses the link as the user would.
void CBtHeadsetService::RequestAuthorization() {
    m_State = kWaitAuth;
    g_btSecurity.AddPendingReply(m_BdAddr, AuthorizationReply);
    bool unnamed = true;
    for (char c : m_DevName)
        unnamed = unnamed && c == 0;
    if (unnamed)
        TakePeerIdentity();
    struct Question {
        BYTE peer[6];
        BYTE devClass[3];
        char name[kDevNameSize];
        char service[kCfgTextSize];
        BYTE securityId;
    };
    auto q = std::make_shared<Question>();
    std::memcpy(q->peer, m_BdAddr, sizeof q->peer);
    std::memcpy(q->devClass, m_DevClass, sizeof q->devClass);
    std::memcpy(q->name, m_DevName, sizeof q->name);
    std::memcpy(q->service, m_pCfg->m_name, sizeof q->service);
    q->securityId = static_cast<BYTE>(m_pCfg->m_securityId);
    CallAfterComIfLock([q] {
        if (CBtSecurity::OnAuthorizeRequest(q->peer, q->devClass, q->name, q->service,
                                            q->securityId, 0) == 1)
            return;
        CBtComIfLock lock;
        CBtHeadsetService* s = Current();
        if (s && s->m_State == kWaitAuth && std::memcmp(s->m_BdAddr, q->peer, 6) == 0) {
            g_btSecurity.RemovePendingReply(q->peer, AuthorizationReply);
            s->DisconnectAndRelease(1, 1);
        }
    });
}

void CBtHeadsetService::ProcessEvent(BYTE event, BYTE value) {
    static const char* const kHandlers[] = {
        "IdleProcessEvent",     "WaitRfcUpProcessEvent",    "WaitRingProcessEvent",
        "WaitAuthProcessEvent", "UpWaitCkpdOkProcessEvent", "UpProcessEvent",
    };
    if (m_State <= kUp)
        APP_TRACE(4, "CBtHeadsetService::%s %u", kHandlers[m_State], event);
    switch (m_State) {
        case kIdle:
            if (event == kLinkUp) {
                StartTimer(5);
                m_State = kWaitRing;
                return;
            }
            break;
        case kWaitRfcUp:
            if (event == kLinkUp)
                return PressButton();
            break;
        case kWaitRing:
            if (event == kRing) {
                StopTimer();
                if (UseRfcommAuth())
                    return PressButton();
                return RequestAuthorization();
            }
            if (event == kScoUp) {
                StopTimer();
                // Audio opens now only when no question is put to the user; otherwise it
                // opens when the user accepts.
                if (UseRfcommAuth()) {
                    VoiceConnectionState(1);
                    m_State = kUp;
                    return;
                }
                return RequestAuthorization();
            }
            if (event == kTimer)
                return DisconnectAndRelease(1, 1);
            break;
        case kWaitAuth:
            if (event == kAccepted)
                return PressButton();
            if (event == kRefused)
                return DisconnectAndRelease(1, 1);
            break;
        case kUpWaitCkpdOk:
            if (event == kRing) {
                Send(kButton);
                return;
            }
            if (event == kOk) {
                StopTimer();
                m_State = kUp;
                return;
            }
            if (event == kError || event == kTimer)
                return DisconnectAndRelease(1, 1);
            break;
        case kUp:
            if (event == kRing) {
                Send(kButton);
                return;
            }
            if (event == kScoUp)
                return VoiceConnectionState(1);
            if (event == kScoDown) {
                AcceptSco(m_BdAddr);
                VoiceConnectionState(0);
                return;
            }
            if (event == kSpeakerGain) {
                if (m_bVolumeKnown && value != m_SpeakerVolume) {
                    m_SpeakerVolume = value;
                    audio_device::SetSpeakerVolume(value);
                }
                return;
            }
            break;
    }
    APP_TRACE(4, "Event ignored");
}

void CBtHeadsetService::MgmtCallback(DWORD code, WORD handle) {
    CBtComIfLock lock;
    if (CBtHeadsetService* s = Current())
        s->OnMgmtEvent(code, handle);
}

void CBtHeadsetService::PortEventCB(DWORD events, WORD handle) {
    CBtComIfLock lock;
    APP_TRACE(4, "CBtHeadsetService::PortEventCB 0x%08x", static_cast<unsigned>(events));
    if (CBtHeadsetService* s = Current())
        s->OnPortEvent(events, handle);
}

void CBtHeadsetService::ScoConnectedCallback(WORD) {
    CBtComIfLock lock;
    if (CBtHeadsetService* s = Current())
        s->ProcessEvent(kScoUp, 0);
}

void CBtHeadsetService::ScoDisconnectedCallback(WORD scoIndex) {
    CBtComIfLock lock;
    CBtHeadsetService* s = Current();
    if (s && scoIndex == s->m_ScoIndex)
        s->ProcessEvent(kScoDown, 0);
}

void CBtHeadsetService::TimerCallback(TimerListEntry*) {
    CBtComIfLock lock;
    if (CBtHeadsetService* s = Current())
        s->ProcessEvent(kTimer, 0);
}

// A question the user has not answered when the link ends is over: its entry is freed, so that
// abandoned questions never fill the table of waiting answers.
void CBtHeadsetService::OnLinkEnded() {
    g_btSecurity.RemovePendingReply(m_BdAddr, AuthorizationReply);
}

// Runs under the manager's lock like the other entry points, so the answer never interleaves
// with a link event. An answer about another device than the one asked about is not ours.
void CBtHeadsetService::AuthorizationReply(const BYTE* peer, BYTE answer) {
    CBtComIfLock lock;
    CBtHeadsetService* s = Current();
    if (s && peer && std::memcmp(peer, s->m_BdAddr, 6) == 0)
        s->ProcessEvent(answer ? kAccepted : kRefused, 0);
}
