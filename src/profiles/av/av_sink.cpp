#include "profiles/av/av_sink.h"

#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_info.h"
#include "drivers/interface/profile_link_records.h"
#include "profiles/audio/audio_device_library.h"
#include "profiles/audio/audio_device_setup.h"
#include "profiles/av/av_records.h"
#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"
#include "stack/l2cap/l2cap_api.h"
#include "stack/sdp/sdp_api.h"

#include <array>
#include <cstring>

namespace {

constexpr BtResult kNoRecord = 0x81000004;
constexpr BYTE kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr AvStreamFormat kFormats[] = {
    {16000, 2}, {32000, 2}, {44100, 2}, {48000, 2}, {16000, 1}, {32000, 1}, {44100, 1}, {48000, 1},
};

}  // namespace

std::optional<AvStreamFormat> AvStreamFormatOf(BYTE event) {
    if (event >= std::size(kFormats))
        return std::nullopt;
    return kFormats[event];
}

CBtAvSnk::CBtAvSnk(void* owner, AudioStateCallback cb, const BYTE* serviceGuid)
    : CBtService(owner, serviceGuid, nullptr), m_pfnStateCallback(cb) {
    m_pCfg = &m_cfg;
    m_cfg.Read();
    BTM_RegisterAvMgmtCallback(&CBtAvSnk::AvSnkMgmtCallback, 1);
}

CBtAvSnk::~CBtAvSnk() {
    if (m_hSdpRecord) {
        APP_TRACE(4, "CBtAvSnk::Removing record");
        SDP_DeleteRecord(m_hSdpRecord);
        m_hSdpRecord = 0;
    }
    VoiceConnectionState(0, false);
    m_pCfg = nullptr;
}

bool CBtAvSnk::CreateSdpRecord() {
    m_hSdpRecord = SDP_CreateRecord();
    if (!m_hSdpRecord)
        return false;
    PublishAvRecord(m_hSdpRecord, UUID_AUDIO_SINK, PSM_AVDTP, UUID_AUDIO_SINK, std::nullopt);
    SetServiceName(0, nullptr);
    AddLanguageBase(m_hSdpRecord);
    return true;
}

void CBtAvSnk::RegisterSecurity() {
    if (m_cfg.m_securityId != 0)
        SetAvSecurity(0, m_cfg.m_name, IncomingSecurityLevel(m_cfg));
}

BtResult CBtAvSnk::Start() {
    if (!CreateSdpRecord()) {
        APP_TRACE(1, "CBtAvSnk::Start Create SDP record failed");
        return kNoRecord;
    }
    Activate(0x20, 0xFF);
    RegisterSecurity();
    SetServiceAvailability(0xFF);
    return BT_SUCCESS;
}

void CBtAvSnk::ReadConfig() {
    CBTHSPServiceCfg fresh;
    fresh.Read();
    if (!(fresh != m_cfg))
        return;
    m_cfg.Copy(fresh);
    RegisterSecurity();
    if (m_bStarted) {
        if (m_hSdpRecord)
            SDP_DeleteRecord(m_hSdpRecord);
        CreateSdpRecord();
    }
}

void CBtAvSnk::DisconnectDevice(const BYTE* peer) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (g_btComIf.m_audioSink.get() != this)
        return;
    if (std::memcmp(peer, kAny, 6) != 0 && std::memcmp(peer, m_BdAddr, 6) != 0)
        return;
    BTM_AvDisconnect(m_BdAddr, 0);
    DetachSlot(g_btComIf.m_audioSink, doomed);
}

void CBtAvSnk::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    if (std::memcmp(peer, kAny, 6) == 0 || std::memcmp(peer, m_BdAddr, 6) == 0)
        L2CAP_GetConnectionStats(m_AvHandle, m_AvCid, stats);
}

void CBtAvSnk::AvSnkMgmtCallback(const BYTE* peer, WORD handle, WORD identifier, BYTE event) {
    const std::optional<AvStreamFormat> format = AvStreamFormatOf(event);
    CBtComIfLock lock;
    CBtAvSnk* sink = g_btComIf.m_audioSink.get();
    if (!sink) {
        APP_TRACE(1, "AvSnkMgmtCallback lost handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                  handle, peer[1], peer[2], peer[3], peer[4], peer[5]);
        return;
    }
    std::array<BYTE, 6> addr;
    std::array<BYTE, 3> devClass{};
    std::array<char, kPeerNameField> name{};
    std::memcpy(addr.data(), peer, 6);
    if (CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) {
        std::memcpy(devClass.data(), rec->m_class, 3);
        std::memcpy(name.data(), rec->m_name, name.size());
    }
    AudioStateCallback cb = sink->m_pfnStateCallback;
    void* owner = sink->m_pOwner;
    if (!format) {
        if (cb)
            CallAfterComIfLock([=] {
                cb(owner, addr.data(), devClass.data(), name.data(), 1, event);
            });
        sink->VoiceConnectionState(0, false);
        APP_TRACE(4, "AV Disconnected: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", handle,
                  peer[1], peer[2], peer[3], peer[4], peer[5]);
        sink->RegisterSecurity();
    } else {
        APP_TRACE(4, "AV Connected: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", handle,
                  peer[1], peer[2], peer[3], peer[4], peer[5]);
        sink->VoiceConnectionState(format->sampleRate, format->channels == 1);
        std::memcpy(sink->m_BdAddr, peer, 6);
        sink->m_AvHandle = handle;
        sink->m_AvCid = identifier;
        if (cb)
            CallAfterComIfLock([=] {
                cb(owner, addr.data(), devClass.data(), name.data(), handle, 0);
            });
    }
    sink->m_bConnected = format ? 1 : 0;
    ReportAvServiceState(UUID_AUDIO_SOURCE, format ? 2 : 0, peer, name.data());
}

void CBtAvSnk::VoiceConnectionState(DWORD rate, bool mono) {
    const WORD channels = rate == 0 ? 0 : (mono ? 1 : 2);
    APP_TRACE(5, "CBtAvSnk::VoiceConnectionState old:%d, new:%d", static_cast<int>(m_SampleRate),
              static_cast<int>(rate));
    if (m_SampleRate == rate && m_Channels == channels)
        return;
    if (m_SampleRate != 0)
        audio_device::CloseSpeakerConnection();
    m_SampleRate = rate;
    m_Channels = channels;
    if (rate == 0) {
        audio_device::DisableMultimediaTimer();
        audio_device::CloseSpeakerConnection();
        return;
    }
    audio_device::EnableMultimediaTimer();
    audio_device::FindBtAudioDevice(&m_BtWaveIn, &m_BtWaveOut, kStereoAudioDevice);
    audio_device::GetPreferredWaveInDevice(&m_SavedWaveIn);
    audio_device::GetPreferredWaveOutDevice(&m_SavedWaveOut);
    const WAVEFORMATEX format = Pcm16Format(rate, channels);
    audio_device::OpenSpeakerConnection(m_BtWaveIn, m_SavedWaveOut, &format);
}
