// STAND-IN for the audio sink and the audio source with remote control (see
// profiles/base/standin.h).
#pragma once

#include "connmgr/requester_callbacks.h"
#include "profiles/base/standin.h"

class CBtAvSnk : public StandinService {
  public:
    CBtAvSnk(void* owner, AudioStateCallback cb, const BYTE* uuid);
    void DisconnectDevice(const BYTE* peer);
};

// Class-wide operations of the audio source.
class CBtAvApp {
  public:
    static BtResult connect(void* owner, AudioStateCallback cb, const BYTE* peer, const char* name);
    static void ShutdownAll();
    static void DisconnectDevice(const BYTE* peer);
    // 2 when an audio source link to the address (any for FF:FF:FF:FF:FF:FF) is up, else 1.
    static DWORD GetConnectionState(const BYTE* peer);
    static BOOL GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
    // The stand-in's links: the peers a test says are connected.
    static void SetConnected(const BYTE* peer, bool connected);
};

void RegisterAvSourceCallback();
void RegisterAvSecurity();
void DeleteAvSdpRecords();
