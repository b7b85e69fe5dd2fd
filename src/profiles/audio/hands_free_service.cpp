#include "profiles/audio/hands_free_service.h"

#include "config/app_cfg.h"
#include "config/bt_cfg.h"
#include "connmgr/bt_comif.h"
#include "drivers/interface/service_class.h"
#include "connmgr/bt_security.h"
#include "common/comif_lock.h"
#include "profiles/audio/audio_device_library.h"
#include "profiles/audio/audio_device_setup.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/stack_trace.h"
#include "win32/codepage.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr WORD kScoPacketTypes = 0x00E0;
constexpr DWORD kSecurityId = 21;
constexpr WORD kSupportedFeatures = 0x0016;
// Three-way calling, caller id and remote volume for a link the phone opened; without remote
// volume for one the PC opened.
constexpr int kFeaturesIncoming = 22;
constexpr int kFeaturesOutgoing = 6;
constexpr size_t kMaxNotificationText = 32;

const CBtAudioLinkService::Profile kHandsFree = {
    "CBtHandsFreeService",
    UUID_HANDSFREE,
    UUID_HEADSET,
    UUID_HANDSFREE_GATEWAY,
    UUID_HANDSFREE_GATEWAY,
    CBtHandsFreeService::kLinkUp,
    false,
};

CBtHandsFreeService* Current() {
    return g_btComIf.m_handsFree.object.get();
}

// The text as the user's code page gives it, as a wide string of at most 32 characters.
std::vector<WCHAR> WideText(const std::string& text) {
    std::vector<WCHAR> wide(kMaxNotificationText + 1, 0);
    if (!text.empty()) {
        WCHAR buffer[256] = {};
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                          buffer, 255);
        for (int i = 0; i < n && i < static_cast<int>(kMaxNotificationText); ++i)
            wide[i] = buffer[i];
    }
    return wide;
}

}  // namespace

CBtHandsFreeService::CBtHandsFreeService(void* owner, AudioStateCallback stateCallback, const BYTE*,
                                         const char*)
    : CBtAudioLinkService(owner, stateCallback, kHandsFree) {
    m_pCfg = new CBTHSPServiceCfg;
    ReadConfig();
}

CBtHandsFreeService::~CBtHandsFreeService() {
    g_btSecurity.RemovePendingReply(m_BdAddr, AnswerReply);
    TearDown();
}

CBtAudioLinkService::SlotReader CBtHandsFreeService::SlotFn() const {
    return [] { return static_cast<CBtAudioLinkService*>(Current()); };
}
std::unique_ptr<CBtAudioLinkService> CBtHandsFreeService::TakeFromSlot() {
    return std::move(g_btComIf.m_handsFree.object);
}
std::unique_ptr<CBTServiceCfg> CBtHandsFreeService::NewConfig() const {
    return std::make_unique<CBTHSPServiceCfg>();
}
GUID CBtHandsFreeService::ServiceGuid() const {
    GUID guid;
    MakeBaseUuid16(UUID_HANDSFREE, &guid);
    return guid;
}
bool CBtHandsFreeService::CreateSdpRecord() {
    return PublishRecord(UUID_HANDSFREE, UUID_HANDSFREE, &kSupportedFeatures);
}

void CBtHandsFreeService::RegisterIncomingSecurity() {
    const WORD level = (m_pCfg->m_authentication ? 2 : 0) | (m_pCfg->m_encryption ? 4 : 0);
    RegisterSecurity(0, m_pCfg->m_name, kSecurityId, level, m_Scn);
}

void CBtHandsFreeService::RegisterOutgoingSecurity(const char* serviceName, DWORD,
                                                   DWORD authentication, DWORD encryption,
                                                   BYTE channel) {
    RegisterSecurity(1, serviceName, kSecurityId,
                     OutgoingSecurityLevel(authentication, encryption), channel);
}

std::unique_ptr<CBTAppCfg> CBtHandsFreeService::FallbackAppRecord() const {
    return std::make_unique<CBTHAGAppCfg>();
}

void CBtHandsFreeService::AcceptSco() {
    BTM_CreateSco(m_BdAddr, 0, kScoPacketTypes, &m_ScoIndex, SCOConnectionUp, SCOConnectionDown);
}

void CBtHandsFreeService::VoiceConnectionState(DWORD on) {
    APP_TRACE(4, "CBtHandsFreeService::VoiceConnectionState old:%u, new:%u",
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

// Lines are assembled across reads; each complete line that begins with a known result code is
// one event, in the order of the lines.
void CBtHandsFreeService::OnReceived(std::string_view chunk) {
    if (!m_lines.Feed(chunk, [this](std::string_view line) { HandleResultLine(line); }))
        APP_TRACE(2, "CBtHandsFreeService::ProcessData overflow, held text dropped");
}

void CBtHandsFreeService::HandleResultLine(std::string_view line) {
    const auto code = MatchHfResult(line);
    if (!code) {
        APP_TRACE(2, "Ignored incomming data %.*s", static_cast<int>(line.size()), line.data());
        return;
    }
    m_Line.assign(line);
    ProcessEvent(*code);
}

void CBtHandsFreeService::SendSetup(const char* command, State next) {
    Send(command);
    StartTimer(5);
    m_State = next;
}

void CBtHandsFreeService::Notify(BYTE callValue, const std::string& text) {
    struct Note {
        BYTE peer[6];
        BYTE devClass[3];
        char name[kDevNameSize];
        BYTE service, call, callSetup;
        std::vector<WCHAR> text;
    };
    auto n = std::make_shared<Note>();
    std::memcpy(n->peer, m_BdAddr, sizeof n->peer);
    std::memcpy(n->devClass, m_DevClass, sizeof n->devClass);
    std::memcpy(n->name, m_DevName, sizeof n->name);
    n->service = m_Indicators.service;
    n->call = callValue;
    n->callSetup = m_Indicators.callSetup;
    n->text = WideText(text);
    CallAfterComIfLock([n] {
        g_btSecurity.FireHeadsetIndication(n->peer, n->devClass, n->name, n->service, n->call,
                                           n->callSetup, n->text.data());
    });
}

void CBtHandsFreeService::ReportIndicatorChange() {
    if (m_Indicators.TakeChange())
        Notify(m_Indicators.call, "");
}

void CBtHandsFreeService::ProcessEvent(BYTE event) {
    static const char* const kHandlers[] = {
        "IdleProcessEvent",     "WaitRfcUpProcessEvent",    "WaitBrsfProcessEvent",
        "WaitCindProcessEvent", "WaitCindReadProcessEvent", "WaitCmerProcessEvent",
        "WaitChldProcessEvent", "WaitCcwaOkProcessEvent",   "WaitClipOkProcessEvent",
        "UpProcessEvent",
    };
    if (m_State <= kUp && m_State != kWaitCindRead && m_State != kWaitCmer)
        APP_TRACE(4, "CBtHandsFreeService::%s %u", kHandlers[m_State], event);
    const bool timer = event == kTimer;
    switch (m_State) {
        case kIdle:
        case kWaitRfcUp:
            if (event == kLinkUp) {
                AcceptSco();
                m_lines.Reset();
                char command[24];
                std::snprintf(command, sizeof command, "AT+BRSF=%d\r",
                              m_State == kIdle ? kFeaturesIncoming : kFeaturesOutgoing);
                return SendSetup(command, kWaitBrsf);
            }
            break;
        case kWaitBrsf:
            if (event == kHfOk || event == kHfError)
                return SendSetup("AT+CIND=?\r", kWaitCind);
            if (event == kHfBrsf)
                return;  // the phone's features are not used
            break;
        case kWaitCind:
            if (event == kHfOk)
                return SendSetup("AT+CIND?\r", kWaitCindRead);
            if (event == kHfCind) {
                ParseIndicatorList(m_Line, m_Indicators);
                return;
            }
            break;
        case kWaitCindRead:
            if (event == kHfOk)
                return SendSetup("AT+CMER=3,0,0,1\r", kWaitCmer);
            if (event == kHfCind) {
                if (ParseIndicatorValues(m_Line, m_Indicators))
                    ReportIndicatorChange();
                return;
            }
            break;
        case kWaitCmer:
            if (event == kHfOk)
                return SendSetup("AT+CHLD=?\r", kWaitChld);
            break;
        case kWaitChld:
            if (event == kHfOk || event == kHfError)
                return SendSetup("AT+CCWA=1\r", kWaitCcwaOk);
            if (event == kHfChld)
                return;  // the hold capabilities are not used
            break;
        case kWaitCcwaOk:
            if (event == kHfOk)
                return SendSetup("AT+CLIP=1\r", kWaitClipOk);
            break;
        case kWaitClipOk:
            if (event == kHfOk) {
                StopTimer();
                m_State = kUp;
                return;
            }
            if (timer)
                return DisconnectAndRelease(1, 1);
            return;  // this state logs nothing for what it ignores
        case kUp:
            switch (event) {
                case kHfVgs:
                    if (auto gain = ParseSpeakerGain(m_Line);
                        gain && m_bVolumeKnown && *gain != m_SpeakerVolume) {
                        m_SpeakerVolume = *gain;
                        audio_device::SetSpeakerVolume(*gain);
                    }
                    return;
                case kHfCcwa:
                    if (auto number = ParseCallWaiting(m_Line))
                        Notify(static_cast<BYTE>(m_Indicators.call | 0x80), *number);
                    return;
                case kHfClip:
                    if (auto text = ParseCallerId(m_Line)) {
                        g_btSecurity.AddPendingReply(m_BdAddr, AnswerReply);
                        bool unnamed = true;
                        for (char c : m_DevName)
                            unnamed = unnamed && c == 0;
                        if (unnamed)
                            TakePeerIdentity();
                        Notify(m_Indicators.call, *text);
                    }
                    return;
                case kHfCiev:
                    if (ParseIndicatorEvent(m_Line, m_Indicators))
                        ReportIndicatorChange();
                    return;
                case kAccepted:
                    if (m_Indicators.call == 0)
                        Send("ATA\r");
                    return;
                case kRefused:
                    Send("AT+CHUP\r");
                    return;
                default:
                    break;
            }
            break;
    }
    // Every set-up state drops a phone that does not answer in time.
    if (timer && m_State >= kWaitBrsf && m_State < kUp)
        return DisconnectAndRelease(1, 1);
    APP_TRACE(4, "Event ignored");
}

void CBtHandsFreeService::MgmtCallback(DWORD code, WORD handle) {
    CBtComIfLock lock;
    if (CBtHandsFreeService* s = Current())
        s->OnMgmtEvent(code, handle);
}

void CBtHandsFreeService::PortEventCB(DWORD events, WORD handle) {
    CBtComIfLock lock;
    APP_TRACE(4, "CBtHandsFreeService::PortEventCB 0x%08x", static_cast<unsigned>(events));
    if (CBtHandsFreeService* s = Current())
        s->OnPortEvent(events, handle);
}

void CBtHandsFreeService::SCOConnectionUp(WORD scoIndex) {
    CBtComIfLock lock;
    APP_TRACE(4, "CBtHandsFreeService::SCOConnectionUp:%u", scoIndex);
    if (CBtHandsFreeService* s = Current())
        s->VoiceConnectionState(1);
}

void CBtHandsFreeService::SCOConnectionDown(WORD scoIndex) {
    CBtComIfLock lock;
    APP_TRACE(4, "CBtHandsFreeService::SCOConnectionDown:%u", scoIndex);
    CBtHandsFreeService* s = Current();
    if (s && s->m_hRfcomPort) {
        s->AcceptSco();
        s->VoiceConnectionState(0);
    }
}

void CBtHandsFreeService::TimerCallback(TimerListEntry*) {
    CBtComIfLock lock;
    if (CBtHandsFreeService* s = Current())
        s->ProcessEvent(kTimer);
}

// A call the user has not answered yet ends with the link: a late answer goes nowhere.
void CBtHandsFreeService::OnLinkEnded() {
    g_btSecurity.RemovePendingReply(m_BdAddr, AnswerReply);
}

// An answer about another device than the phone that called is not ours.
void CBtHandsFreeService::AnswerReply(const BYTE* peer, BYTE answer) {
    CBtComIfLock lock;
    CBtHandsFreeService* s = Current();
    if (s && peer && std::memcmp(peer, s->m_BdAddr, 6) == 0) {
        s->ProcessEvent(answer ? kAccepted : kRefused);
        g_btSecurity.RemovePendingReply(peer, AnswerReply);
    }
}
