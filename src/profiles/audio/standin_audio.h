// STAND-IN for the voice audio services (see profiles/base/standin.h): audio gateway, headset
// unit, hands-free unit, and the audio device checks.
#pragma once

#include "connmgr/requester_callbacks.h"
#include "profiles/base/standin.h"

// What the manager reads of an audio service's link: the link state word (non-zero while a link
// is active), the link object, and whether the service was made for one outgoing connection.
class CBtAudioLinkService : public StandinService {
  public:
    using StandinService::StandinService;
    // The link goes down ("disconnect <class> <a> <b>").
    void Disconnect(DWORD a, DWORD b);

    struct LinkObject {
        BYTE peer[6];
        DWORD connected;
        char serviceName[100];
        BYTE comPort;
    };
    DWORD m_temporary = 0;  // created for one outgoing connection
    DWORD m_outgoing = 0;   // an outgoing connection is being set up or up
    DWORD m_linkState = 0;
    LinkObject m_link{};
};

class CBtHandsFreeService : public CBtAudioLinkService {
  public:
    CBtHandsFreeService(void* owner, AudioStateCallback cb, const BYTE* uuid);
    BtResult Connect(void* owner, AudioStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name);
};
class CBtHeadsetService : public CBtAudioLinkService {
  public:
    CBtHeadsetService(void* owner, AudioStateCallback cb, const BYTE* uuid);
    BtResult Connect(void* owner, AudioStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name);
};
class CBtHeadsetAGService : public CBtAudioLinkService {
  public:
    CBtHeadsetAGService(void* owner, AudioStateCallback cb, const BYTE* uuid);
    BtResult Connect(void* owner, AudioStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name);
    void HangUp();
};

BOOL IsBtAudioDevicePresent(int kind);
void InstallBluetoothAudioDevice(int kind);
