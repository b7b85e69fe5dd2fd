#include "profiles/audio/headset_ag_service.h"

#include "config/app_cfg.h"
#include "connmgr/bt_comif.h"
#include "drivers/interface/service_class.h"
#include "common/comif_lock.h"
#include "profiles/audio/audio_device_library.h"
#include "profiles/audio/audio_device_setup.h"
#include "profiles/audio/headset_at.h"
#include "profiles/base/service_record.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/stack_trace.h"
#include "win32/clock.h"

namespace {

constexpr char kRing[] = "\r\nRING\r\n";
constexpr char kOk[] = "\r\nOK\r\n";
constexpr char kError[] = "\r\nERROR\r\n";
constexpr WORD kScoPacketTypes = 0x00E0;  // HV1, HV2, HV3
constexpr DWORD kButtonHoldOffMs = 2000;

const CBtAudioLinkService::Profile kGateway = {
    "CBtHeadsetAGService",
    UUID_HEADSET,
    UUID_HEADSET_GATEWAY,
    UUID_HEADSET,
    UUID_HEADSET_GATEWAY,
    CBtHeadsetAGService::kLinkUp,
    true,
};

CBtHeadsetAGService* Current() {
    return g_btComIf.m_audioGateway.object.get();
}

void WriteDword(HKEY key, const char* name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace

CBtHeadsetAGService::CBtHeadsetAGService(void* owner, AudioStateCallback stateCallback, const BYTE*,
                                         const char*)
    : CBtAudioLinkService(owner, stateCallback, kGateway) {
    m_pCfg = new CBTHAGServiceCfg;
    ReadConfig();
}

CBtHeadsetAGService::~CBtHeadsetAGService() {
    TearDown();
}

CBtAudioLinkService::SlotReader CBtHeadsetAGService::SlotFn() const {
    return [] { return static_cast<CBtAudioLinkService*>(Current()); };
}
std::unique_ptr<CBtAudioLinkService> CBtHeadsetAGService::TakeFromSlot() {
    return std::move(g_btComIf.m_audioGateway.object);
}
std::unique_ptr<CBTServiceCfg> CBtHeadsetAGService::NewConfig() const {
    return std::make_unique<CBTHAGServiceCfg>();
}
bool CBtHeadsetAGService::CreateSdpRecord() {
    return PublishRecord(UUID_HEADSET_GATEWAY, UUID_HEADSET_GATEWAY, nullptr);
}

void CBtHeadsetAGService::RegisterIncomingSecurity() {
    if (!m_pCfg->m_securityId)
        return;
    const WORD level = 0x200 | IncomingSecurityLevel(*m_pCfg);
    RegisterSecurity(0, m_pCfg->m_name, m_pCfg->m_securityId, level, m_Scn);
}

void CBtHeadsetAGService::RegisterOutgoingSecurity(const char* serviceName, DWORD securityId,
                                                   DWORD authentication, DWORD encryption,
                                                   BYTE channel) {
    if (!securityId)
        return;
    const WORD level = 0x200 | OutgoingSecurityLevel(authentication, encryption);
    RegisterSecurity(1, serviceName, securityId, level, channel);
}

std::unique_ptr<CBTAppCfg> CBtHeadsetAGService::FallbackAppRecord() const {
    return std::make_unique<CBTHSPAppCfg>();
}

// Without the voice device, the settings it reads are written with the headset's address and
// the device is installed before the link is made.
bool CBtHeadsetAGService::PrepareOutgoing(const BYTE* peer) {
    if (IsBtAudioDeviceInstalled(kVoiceAudioDevice))
        return true;
    HKEY key = OpenAudioSettingsKey();
    if (!key) {
        APP_TRACE(4, "CBtHeadsetAGService::failed to setup registry");
        return false;
    }
    RegSetValueExA(key, "BDAddr", 0, REG_BINARY, peer, 6);
    WriteDword(key, "SinkPresent", 1);
    WriteDword(key, "SourcePresent", 1);
    WriteDword(key, "BitsPerSample", 16);
    WriteDword(key, "Channels", 1);
    WriteDword(key, "SamplesPerSec", 8000);
    RegCloseKey(key);
    InstallBluetoothAudioDevice(kVoiceAudioDevice);
    return true;
}

void CBtHeadsetAGService::OnListening() {
    m_bButtonPending = 0;
    m_lines.Reset();
}

void CBtHeadsetAGService::VoiceConnectionState(DWORD on) {
    APP_TRACE(5, "CBtHeadsetAGService::VoiceConnectionState old:%u, new:%u",
              static_cast<unsigned>(m_bAudioOn), static_cast<unsigned>(on));
    if (m_bAudioOn == on)
        return;
    m_bAudioOn = on;
    if (on) {
        audio_device::EnableMultimediaTimer();
        audio_device::SetupDefaultAudio();
        audio_device::FindBtAudioDevice(&m_BtWaveIn, &m_BtWaveOut, kVoiceAudioDevice);
        audio_device::GetPreferredWaveInDevice(&m_SavedWaveIn);
        audio_device::GetPreferredWaveOutDevice(&m_SavedWaveOut);
        if (m_SavedWaveIn != m_BtWaveIn)
            audio_device::SetPreferredWaveInDevice(m_BtWaveIn);
        if (m_SavedWaveOut != m_BtWaveOut)
            audio_device::SetPreferredWaveOutDevice(m_BtWaveOut);
    } else {
        audio_device::DisableMultimediaTimer();
        if (m_SavedWaveIn != m_BtWaveIn)
            audio_device::SetPreferredWaveInDevice(m_SavedWaveIn);
        if (m_SavedWaveOut != m_BtWaveOut)
            audio_device::SetPreferredWaveOutDevice(m_SavedWaveOut);
    }
}

void CBtHeadsetAGService::OnReceived(std::string_view chunk) {
    m_lines.Feed(chunk, [this](std::string_view line) {
        BYTE gain = 0;
        ProcessEvent(static_cast<BYTE>(ParseHeadsetCommand(line, &gain)));
    });
}

void CBtHeadsetAGService::Answer(bool fromRinging) {
    StopTimer();
    m_State = kUp;
    if (fromRinging)
        m_AnswerTick = GetTickCount();
    Send(kOk);
    BTM_CreateSco(m_BdAddr, 1, kScoPacketTypes, &m_ScoIndex, nullptr, ScoCallback);
    VoiceConnectionState(1);
}

BtResult CBtHeadsetAGService::HangUp() {
    if (m_State == kUp && m_ScoIndex != kNoScoIndex) {
        StartTimer(4);
        m_State = kClosing;
        BTM_RemoveSco(m_ScoIndex);
    } else {
        DisconnectAndRelease(0, 1);
    }
    return BT_SUCCESS;
}

void CBtHeadsetAGService::ProcessEvent(BYTE event) {
    static const char* const kHandlers[] = {
        "IdleProcessEvent",    "WaitRfcUpProcessEvent", "WaitCkpdProcessEvent",
        "RingingProcessEvent", "UpProcessEvent",        "WaitScoDownProcessEvent",
        "ClosingProcessEvent",
    };
    if (m_State <= kClosing)
        APP_TRACE(4, "CBtHeadsetAGService::%s %u", kHandlers[m_State], event);
    const bool gainOrOther = event == kMicGain || event == kSpeakerGain || event == kOtherText;
    auto answerText = [&] { Send(event == kOtherText ? kError : kOk); };
    switch (m_State) {
        case kIdle:
            if (event == kLinkUp) {
                m_State = kWaitCkpd;
                if (m_bButtonPending) {
                    m_bButtonPending = 0;
                    Answer(false);
                }
                return;
            }
            if (event == kButton) {
                m_bButtonPending = 1;
                return;
            }
            break;
        case kWaitRfcUp:
            if (event == kLinkUp) {
                Send(kRing);
                StartTimer(4);
                m_State = kRinging;
                return;
            }
            break;
        case kWaitCkpd:
            if (event == kButton)
                return Answer(false);
            if (gainOrOther)
                return answerText();
            break;
        case kRinging:
            if (event == kButton)
                return Answer(true);
            if (gainOrOther)
                return answerText();
            if (event == kTimer) {
                Send(kRing);
                StartTimer(5);
                return;
            }
            break;
        case kUp:
            if (event == kButton) {
                Send(kOk);
                if (GetTickCount() - m_AnswerTick < kButtonHoldOffMs) {
                    APP_TRACE(4, "Button ignored");
                    return;
                }
                StartTimer(4);
                m_State = kWaitScoDown;
                BTM_RemoveSco(m_ScoIndex);
                return;
            }
            if (gainOrOther)
                return answerText();
            break;
        case kWaitScoDown:
            if (event == kButton) {
                Send(kOk);
                return;
            }
            if (event == kTimer) {
                VoiceConnectionState(0);
                DisconnectAndRelease(0, 1);
                return;
            }
            if (event == kScoDown) {
                StopTimer();
                VoiceConnectionState(0);
                m_State = kWaitCkpd;
                return;
            }
            break;
        case kClosing:
            if (event == kTimer || event == kScoDown) {
                StopTimer();
                DisconnectAndRelease(0, 1);
                return;
            }
            break;
    }
    APP_TRACE(4, "Event ignored");
}

void CBtHeadsetAGService::MgmtCallback(DWORD code, WORD handle) {
    CBtComIfLock lock;
    if (CBtHeadsetAGService* s = Current())
        s->OnMgmtEvent(code, handle);
}

void CBtHeadsetAGService::PortEventCB(DWORD events, WORD handle) {
    CBtComIfLock lock;
    if (CBtHeadsetAGService* s = Current())
        s->OnPortEvent(events, handle);
}

// Takes the manager's lock like every other link callback, so the SCO-down event never runs
// beside another event of the state machine.
void CBtHeadsetAGService::ScoCallback(WORD scoIndex) {
    CBtComIfLock lock;
    CBtHeadsetAGService* s = Current();
    if (!s || scoIndex != s->m_ScoIndex)
        return;
    s->m_ScoIndex = kNoScoIndex;
    s->ProcessEvent(kScoDown);
}

void CBtHeadsetAGService::TimerCallback(TimerListEntry*) {
    CBtComIfLock lock;
    if (CBtHeadsetAGService* s = Current())
        s->ProcessEvent(kTimer);
}
