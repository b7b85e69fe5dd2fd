#include "profiles/av/av_source.h"

#include "config/app_cfg.h"
#include "config/connection_info_cfg.h"
#include "config/service_cfg.h"
#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_info.h"
#include "common/service_class.h"
#include "drivers/interface/profile_link_records.h"
#include "profiles/audio/audio_device_library.h"
#include "profiles/audio/audio_device_setup.h"
#include "profiles/av/av_records.h"
#include "profiles/av/media_keys.h"
#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"
#include "stack/l2cap/l2cap_api.h"
#include "stack/sdp/sdp_api.h"

#include <array>
#include <cstring>
#include <memory>

namespace {

constexpr BtResult kNoSlot = 0x8100000E;
constexpr BtResult kNoService = 0x81000006;
constexpr BtResult kConnectRefused = 0x81000015;
constexpr BYTE kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Class data, under the manager's lock.
DWORD s_hAvrcpTargetRecord = 0;
DWORD s_hAudioSourceRecord = 0;
AudioStateCallback s_pfnLastStateCallback = nullptr;

CBtAvApp*& Entry(int slot) {
    return reinterpret_cast<CBtAvApp*&>(g_btComIf.m_avApps[slot]);
}

bool Matches(const CBtAvApp* app, const BYTE* peer) {
    return app && (std::memcmp(peer, kAny, 6) == 0 || std::memcmp(app->m_BdAddr, peer, 6) == 0);
}

int SlotOf(const BYTE* peer) {
    for (int slot = 0; slot < kAvSlots; ++slot)
        if (Matches(Entry(slot), peer))
            return slot;
    return -1;
}

// The 16-bit SupportedFeatures of the peer's record of the class; present says whether a record
// was found.
WORD FeaturesOf(CBtRemDevInfo& rec, WORD serviceClass, bool* present = nullptr) {
    BYTE uuid[16];
    SetShortServiceClass(uuid, serviceClass);
    const SdpDiscRecord* r = rec.FindServiceRecord(uuid, nullptr);
    if (present)
        *present = r != nullptr;
    const SdpDiscAttr* a = r ? SDP_DbFindAttribute(r, kAttrSupportedFeatures) : nullptr;
    return a && a->Size() == 2 ? static_cast<WORD>(a->Number()) : 0;
}

struct PeerInfo {
    std::array<BYTE, 6> addr{};
    std::array<BYTE, 3> devClass{};
    std::array<char, kPeerNameField> name{};
};

PeerInfo InfoOf(const BYTE* peer) {
    PeerInfo info;
    std::memcpy(info.addr.data(), peer, 6);
    if (CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) {
        std::memcpy(info.devClass.data(), rec->m_class, 3);
        std::memcpy(info.name.data(), rec->m_name, info.name.size());
    }
    return info;
}

void Report(AudioStateCallback cb, void* owner, const PeerInfo& info, DWORD result) {
    if (!cb)
        return;
    CallAfterComIfLock([cb, owner, info, result] {
        cb(owner, info.addr.data(), info.devClass.data(), info.name.data(), UUID_AUDIO_SINK,
           result);
    });
}

}  // namespace

BOOL CreateAvSourceSdpRecords() {
    s_hAvrcpTargetRecord = SDP_CreateRecord();
    if (!s_hAvrcpTargetRecord)
        return FALSE;
    PublishAvRecord(s_hAvrcpTargetRecord, UUID_AV_REMOTE_TARGET, PSM_AVCTP, UUID_AV_REMOTE,
                    kTargetFeatures);
    s_hAudioSourceRecord = SDP_CreateRecord();
    if (!s_hAudioSourceRecord)
        return FALSE;
    PublishAvRecord(s_hAudioSourceRecord, UUID_AUDIO_SOURCE, PSM_AVDTP, UUID_ADVANCED_AUDIO,
                    std::nullopt);
    return TRUE;
}

void RegisterAvSourceCallback() {
    BTM_RegisterAvMgmtCallback(&CBtAvApp::AvMgmtCallback, 0);
}

void RegisterAvSecurity() {
    if (!s_hAvrcpTargetRecord)
        CreateAvSourceSdpRecords();
    CBTHAGServiceCfg cfg;
    cfg.Read();
    if (cfg.m_securityId != 0)
        SetAvSecurity(0, cfg.m_name, IncomingSecurityLevel(cfg));
}

void DeleteAvSdpRecords() {
    if (!s_hAvrcpTargetRecord)
        return;
    SDP_DeleteRecord(s_hAvrcpTargetRecord);
    if (s_hAudioSourceRecord)
        SDP_DeleteRecord(s_hAudioSourceRecord);
    s_hAvrcpTargetRecord = s_hAudioSourceRecord = 0;
}

CBtAvApp::CBtAvApp(void* owner, AudioStateCallback cb, const BYTE* peer, int slot)
    : CBtApp(owner, peer, nullptr), m_Slot(static_cast<DWORD>(slot)), m_pfnStateCallback(cb) {
    BYTE guid[16];
    SetShortServiceClass(guid, UUID_AUDIO_SINK);
    std::memcpy(&m_ServiceGuid, guid, sizeof m_ServiceGuid);
    if (cb)
        s_pfnLastStateCallback = cb;
    m_pCfg = new CBTHSPAppCfg;
    m_pCfg->Read();
}

CBtAvApp::~CBtAvApp() {
    {
        CBtComIfLock lock;
        if (m_Slot < kAvSlots && Entry(static_cast<int>(m_Slot)) == this)
            Entry(static_cast<int>(m_Slot)) = nullptr;
    }
    VoiceConnectionState(0);
    delete m_pCfg;
}

BtResult CBtAvApp::connect(void* owner, AudioStateCallback cb, const BYTE* peer, const char* name) {
    CBtComIfLock lock;
    int slot = 0;
    while (slot < kAvSlots && Entry(slot))
        ++slot;
    if (slot == kAvSlots) {
        APP_TRACE(4, "CBtAvApp::connect too many connections");
        return kNoSlot;
    }
    auto* app = new (std::nothrow) CBtAvApp(owner, cb, peer, slot);
    if (!app) {
        APP_TRACE(4, "CBtAvApp::memory full");
        return kNoSlot;
    }
    Entry(slot) = app;
    CopyTextField(app->m_ServiceName, sizeof app->m_ServiceName, name ? name : "");
    const BtResult result = app->Start();
    if (result != BT_SUCCESS) {
        APP_TRACE(4, "CBtAvApp::start failed:%d", static_cast<int>(result));
        Entry(slot) = nullptr;
        delete app;  // its audio never came on: nothing to give back
    }
    return result;
}

BtResult CBtAvApp::Start() {
    CBtComIfLock lock;
    CBtRemDevInfo* rec = CBtRemDevInfo::Find(m_BdAddr);
    if (!rec) {
        APP_TRACE(1, "CBtAvApp::Start no RDI");
        return static_cast<BtResult>(E_FAIL);
    }
    if (rec->m_state != kDiscoveryComplete) {
        APP_TRACE(1, "CBtAvApp::Discovery not complete");
        return static_cast<BtResult>(E_FAIL);
    }
    bool hasSource = false, hasSink = false;
    const WORD sourceFeatures = FeaturesOf(*rec, UUID_AUDIO_SOURCE, &hasSource);
    const WORD sinkFeatures = FeaturesOf(*rec, UUID_AUDIO_SINK, &hasSink);
    m_bPeerHasSource = hasSource ? 1 : 0;
    m_bPeerHasSink = hasSink ? 1 : 0;
    if (!hasSource && !hasSink) {
        APP_TRACE(4, "CBtAvApp::Start no services");
        return kNoService;
    }
    const WORD controllerFeatures = FeaturesOf(*rec, UUID_AV_REMOTE);
    const WORD targetFeatures = FeaturesOf(*rec, UUID_AV_REMOTE_TARGET);
    if (!IsBtAudioDeviceInstalled(kStereoAudioDevice)) {
        APP_TRACE(4, "CBtAvApp::Device is not installed");
        HKEY key = OpenAudioSettingsKey();
        if (!key) {
            APP_TRACE(4, "CBtAvApp::failed to setup registry");
            return static_cast<BtResult>(E_FAIL);
        }
        auto dword = [key](const char* name, DWORD value) {
            RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value);
        };
        RegSetValueExA(key, "BDAddr", 0, REG_BINARY, m_BdAddr, 6);
        dword("SinkPresent", m_bPeerHasSink);
        dword("SourcePresent", m_bPeerHasSource);
        dword("SinkFeatures", sinkFeatures);
        dword("SourceFeatures", sourceFeatures);
        dword("BitsPerSample", 16);
        dword("Channels", 2);
        dword("SamplesPerSec", 44100);
        RegCloseKey(key);
        InstallBluetoothAudioDevice(kStereoAudioDevice);
    }
    CBTConnectionInfoCfg info(m_ServiceName);
    if (info.Read() == ERROR_SUCCESS && std::memcmp(info.m_bdAddr, m_BdAddr, 6) == 0 &&
        info.App()) {
        m_pCfg->Copy(*info.App());
        CopyTextField(m_ServiceName, sizeof m_ServiceName, m_pCfg->m_name);
    } else {
        m_pCfg->Read();
    }
    ResolveServiceName();
    if (m_pCfg->m_securityId != 0)
        SetAvSecurity(1, m_pCfg->m_name, OutgoingSecurityLevel(*m_pCfg));
    APP_TRACE(5, "CBtAvApp::Start attempting AVConnect");
    if (BTM_AvConnect(m_BdAddr, (DWORD{controllerFeatures} << 16) | targetFeatures) != 0)
        return kConnectRefused;
    return BT_SUCCESS;
}

void CBtAvApp::ShutdownAll() {
    DoomedObjects doomed;
    CBtComIfLock lock;
    BTM_RegisterAvMgmtCallback(nullptr, 0);
    for (int slot = 0; slot < kAvSlots; ++slot)
        if (CBtAvApp* app = Entry(slot)) {
            Entry(slot) = nullptr;
            doomed.Add(std::unique_ptr<CBtApp>(app));
        }
    DeleteAvSdpRecords();
}

void CBtAvApp::DisconnectDevice(const BYTE* peer) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    const int slot = SlotOf(peer);
    if (slot < 0)
        return;
    CBtAvApp* app = Entry(slot);
    if (BTM_AvDisconnect(app->m_BdAddr, 0) != 0) {
        Entry(slot) = nullptr;
        doomed.Add(std::unique_ptr<CBtApp>(app));
    }
}

DWORD CBtAvApp::GetConnectionState(const BYTE* peer) {
    CBtComIfLock lock;
    return SlotOf(peer) >= 0 ? 2 : 1;
}

BOOL CBtAvApp::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    CBtComIfLock lock;
    const int slot = SlotOf(peer);
    if (slot < 0)
        return FALSE;
    L2CAP_GetConnectionStats(Entry(slot)->m_AvHandle, Entry(slot)->m_AvCid, stats);
    return TRUE;
}

void CBtAvApp::AvMgmtCallback(const BYTE* peer, WORD handle, WORD identifier, BYTE event) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    const PeerInfo info = InfoOf(peer);
    int slot = -1;
    for (int s = 0; s < kAvSlots && slot < 0; ++s)
        if (Entry(s) && std::memcmp(Entry(s)->m_BdAddr, peer, 6) == 0)
            slot = s;
    if (const BYTE key = MediaKeyOfOperation(event)) {
        // Only a sink we track and that is connected may press keys on this desktop.
        if (slot < 0 || !Entry(slot)->m_bConnected) {
            APP_TRACE(
                4, "AV key from an unknown device dropped: BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                peer[1], peer[2], peer[3], peer[4], peer[5]);
            return;
        }
        const bool down = (handle & 0x7FFF) == 0;
        CallAfterComIfLock([key, down] { SendMediaKey(key, down); });
        return;
    }
    if (slot < 0) {
        if (event != AV_EVENT_UP) {
            APP_TRACE(4, "AV Disconnected unknown: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                      handle, peer[1], peer[2], peer[3], peer[4], peer[5]);
            return;
        }
        for (slot = 0; slot < kAvSlots && Entry(slot); ++slot) {
        }
        if (slot == kAvSlots) {
            APP_TRACE(
                1, "Too many AV connections lost handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
                handle, peer[1], peer[2], peer[3], peer[4], peer[5]);
            return;
        }
        auto* app = new (std::nothrow) CBtAvApp(nullptr, s_pfnLastStateCallback, peer, slot);
        s_pfnLastStateCallback = nullptr;
        if (!app) {
            APP_TRACE(1, "No memory lost handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", handle,
                      peer[1], peer[2], peer[3], peer[4], peer[5]);
            return;
        }
        Entry(slot) = app;
    }
    CBtAvApp* app = Entry(slot);
    if (event == AV_EVENT_UP) {
        Report(app->m_pfnStateCallback, app->m_pOwner, info, 0);
        APP_TRACE(4, "AV Connected: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", handle,
                  peer[1], peer[2], peer[3], peer[4], peer[5]);
        app->VoiceConnectionState(1);
        app->m_AvHandle = handle;
        app->m_AvCid = identifier;
        app->m_bConnected = 1;
    } else {
        Report(app->m_pfnStateCallback, app->m_pOwner, info, event);
        Entry(slot) = nullptr;
        doomed.Add(std::unique_ptr<CBtApp>(app));  // its destructor gives the wave devices back
        APP_TRACE(4, "AV Disconnected: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", handle,
                  peer[1], peer[2], peer[3], peer[4], peer[5]);
    }
    ReportAvServiceState(UUID_AUDIO_SINK, event == AV_EVENT_UP ? 2 : 0, peer, info.name.data());
}

void CBtAvApp::VoiceConnectionState(DWORD on) {
    APP_TRACE(5, "CBtAvApp::VoiceConnectionState old:%d, new:%d", static_cast<int>(m_bAudioOn),
              static_cast<int>(on));
    if (m_bAudioOn == on)
        return;
    m_bAudioOn = on;
    if (on) {
        audio_device::EnableMultimediaTimer();
        audio_device::FindBtAudioDevice(&m_BtWaveIn, &m_BtWaveOut, kStereoAudioDevice);
        audio_device::GetPreferredWaveInDevice(&m_SavedWaveIn);
        audio_device::GetPreferredWaveOutDevice(&m_SavedWaveOut);
        if (m_bPeerHasSource && m_SavedWaveIn != m_BtWaveIn)
            audio_device::SetPreferredWaveInDevice(m_BtWaveIn);
        if (m_bPeerHasSink && m_SavedWaveOut != m_BtWaveOut)
            audio_device::SetPreferredWaveOutDevice(m_BtWaveOut);
    } else {
        audio_device::DisableMultimediaTimer();
        if (m_SavedWaveIn != m_BtWaveIn)
            audio_device::SetPreferredWaveInDevice(m_SavedWaveIn);
        if (m_SavedWaveOut != m_BtWaveOut)
            audio_device::SetPreferredWaveOutDevice(m_SavedWaveOut);
    }
}
