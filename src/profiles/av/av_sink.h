// CBtAvSnk: the PC as an audio sink. A stereo source (a phone, a music player) connects its
// stream; the driver carries it, and while it is up the service plays it through the Bluetooth
// audio device's speaker connection in the rate and channel count the link-up event announces.
// One instance at most, in the manager's audio-sink slot.
#pragma once

#include "config/service_cfg.h"
#include "common/requester_callbacks.h"
#include "profiles/base/bt_service.h"

#include <optional>

// The stream formats a link-up event can announce (event bytes 0 to 7); any other byte ends the
// link.
struct AvStreamFormat {
    DWORD sampleRate;
    WORD channels;
};
std::optional<AvStreamFormat> AvStreamFormatOf(BYTE event);

class CBtAvSnk : public CBtService {
  public:
    CBtAvSnk(void* owner, AudioStateCallback cb, const BYTE* serviceGuid);
    // Clears the manager's slot, removes the record, closes the speaker connection.
    ~CBtAvSnk() override;

    BtResult Start();
    void ReadConfig();
    // Drops the link when the address is the peer's (or FF:FF:FF:FF:FF:FF) and deletes the
    // service.
    void DisconnectDevice(const BYTE* peer);
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) override;

    // The driver's A/V event for the sink slot, on the BTM reader thread.
    static void AvSnkMgmtCallback(const BYTE* peer, WORD handle, WORD identifier, BYTE event);

    AudioStateCallback m_pfnStateCallback;
    WORD m_AvHandle = 0;
    WORD m_AvCid = 0;
    DWORD m_SampleRate = 0;
    WORD m_Channels = 0;
    DWORD m_BtWaveIn = 0, m_BtWaveOut = 0;
    DWORD m_SavedWaveIn = 0, m_SavedWaveOut = 0;

  private:
    bool CreateSdpRecord();
    void RegisterSecurity();
    void VoiceConnectionState(DWORD rate, bool mono);

    CBTHSPServiceCfg m_cfg;
};
