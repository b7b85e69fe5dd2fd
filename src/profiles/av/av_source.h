// CBtAvApp: the PC as a stereo audio source towards remote sinks, and the target of their
// remote-control keys. The driver runs the audio and control channels; this class publishes the
// audio source and remote-control target records, asks the driver to connect a sink, keeps one
// application per connected sink (7 at most, in the manager's A/V table), makes the Bluetooth
// stereo audio device the preferred wave device while a sink is connected, and turns the sink's
// pass-through keys into media keys.
#pragma once

#include "common/requester_callbacks.h"
#include "profiles/base/bt_app.h"

class CBtAvApp : public CBtApp {
  public:
    // The creator stores the application in the manager's A/V table entry `slot`.
    CBtAvApp(void* owner, AudioStateCallback cb, const BYTE* peer, int slot);
    // Clears its table entry and gives the wave devices back.
    ~CBtAvApp() override;

    // Under the manager's lock: a new application in the first free entry, started. 0x8100000E
    // when all entries are taken.
    static BtResult connect(void* owner, AudioStateCallback cb, const BYTE* peer, const char* name);
    static void ShutdownAll();
    static void DisconnectDevice(const BYTE* peer);
    // 2 when an entry holds an application of the address (any for FF:FF:FF:FF:FF:FF), else 1.
    static DWORD GetConnectionState(const BYTE* peer);
    static BOOL GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
    // The driver's A/V event for the source slot, on the BTM reader thread: link up (0), link
    // down (any other byte outside the keys) or a remote-control key.
    static void AvMgmtCallback(const BYTE* peer, WORD handle, WORD identifier, BYTE event);

    BtResult Start();
    void VoiceConnectionState(DWORD on);

    DWORD m_Slot;
    WORD m_AvHandle = 0;
    WORD m_AvCid = 0;
    AudioStateCallback m_pfnStateCallback;
    DWORD m_bPeerHasSource = 1;
    DWORD m_bPeerHasSink = 1;
    DWORD m_bAudioOn = 0;
    DWORD m_BtWaveIn = 0, m_BtWaveOut = 0;
    DWORD m_SavedWaveIn = 0, m_SavedWaveOut = 0;
};

// Publishes the audio source and remote-control target records; TRUE when both exist.
BOOL CreateAvSourceSdpRecords();
void RegisterAvSourceCallback();
// The records (made when missing) and the incoming security of the A/V channels, as the audio
// gateway's configuration sets it.
void RegisterAvSecurity();
void DeleteAvSdpRecords();
