// CBtAudioLinkService: what the audio gateway, headset unit and hands-free unit services share.
// Each publishes an SDP record, listens on an RFCOMM server channel or connects out to one peer,
// runs its AT state machine over that link under the connection manager's lock, and reports
// every link change to its owner (incoming links) or requester (outgoing links) and to the
// local-service-state report. The subclasses give the profile's constants and state machine.
//
// Every entry point takes the manager's lock and reaches the service only through the manager's
// slot (a deleted service is never reached). Ports are closed and one-shot services deleted once
// the lock is left: closing a port waits for its reader, which may itself wait for the lock.
#pragma once

#include "config/service_cfg.h"
#include "common/requester_callbacks.h"
#include "profiles/base/bt_app.h"
#include "profiles/base/bt_service.h"
#include "stack/btu/btu.h"
#include "stack/rfcomm/port.h"

#include <memory>
#include <string_view>

inline constexpr WORD kNoScoIndex = 0xFFFF;

class CBtAudioLinkService : public CBtService {
  public:
    ~CBtAudioLinkService() override;

    // Channel, SDP record, class-of-device bit, security registration, listening.
    BtResult Start();
    // Re-reads the configuration and applies a change.
    void ReadConfig();
    // Connects out to `peer`'s service `remoteGuid`; the outcome comes through `requestCallback`.
    BtResult Connect(void* owner, AudioStateCallback requestCallback, const BYTE* peer,
                     const BYTE* remoteGuid, const char* connectionName);
    // Ends the link (reason 0 becomes 1) and reports it; listens again when asked.
    BtResult Disconnect(DWORD reason, DWORD relisten);
    // Disconnect, then a one-shot service leaves the manager's slot and is deleted once the lock
    // is left.
    void DisconnectAndRelease(DWORD reason, DWORD relisten);

    DWORD m_bOutgoing = 0;         // the current link was made by Connect
    CBtApp* m_pPeerApp = nullptr;  // the current peer's record; owned
    DWORD m_bRelisten = 1;         // listen again after a link ends
    DWORD m_bDeleteWhenDone = 0;   // made for one outgoing connection
    WORD m_ScoIndex = kNoScoIndex;
    AudioStateCallback m_pfnStateCallback;              // owner's, for incoming links
    AudioStateCallback m_pfnRequestCallback = nullptr;  // requester's, for the outgoing link
    TimerListEntry m_Timer{};
    DWORD m_bAudioOn = 0;
    DWORD m_BtWaveIn = 0, m_BtWaveOut = 0;
    DWORD m_SavedWaveIn = 0, m_SavedWaveOut = 0;
    DWORD m_State = 0;
    // The PC speaker's volume, as the units last told the peer.
    BYTE m_SpeakerVolume = 0;
    DWORD m_bVolumeKnown = 0;

    // The profile's constants.
    struct Profile {
        const char* className;  // log prefix
        WORD reportValue;       // value of every state callback
        WORD listenUuid;        // service UUID of the server port
        WORD connectUuid;       // service UUID of the client port
        WORD peerRecordClass;   // service class of an incoming peer's record (the gateway and
                                // the headset: their configuration's own class)
        BYTE linkUpEvent;       // the state machine's link-up event
        bool carrierOffOnDrop;  // signal carrier detect off and wait before the port goes
    };

  protected:
    // Every subclass's destructor runs this first (it calls the subclass's VoiceConnectionState):
    // under the lock, no more listening, timer, SCO, port, channel and peer record go.
    void TearDown();
    // The subclass's constructor sets m_pCfg and then reads the configuration (ReadConfig).
    CBtAudioLinkService(void* owner, AudioStateCallback stateCallback, const Profile& profile);

    // The stack's entry points of the subclass (statics that find the service in its slot).
    virtual PortMgmtCallback MgmtCallbackFn() const = 0;
    virtual PortEventCallback PortCallbackFn() const = 0;
    virtual BtuTimerHandler TimerFn() const = 0;
    // The service in the manager's slot; taking it out of the slot (the slot owns it);
    // whether the slot holds this service.
    using SlotReader = CBtAudioLinkService* (*)();
    virtual SlotReader SlotFn() const = 0;
    virtual std::unique_ptr<CBtAudioLinkService> TakeFromSlot() = 0;
    bool InSlot() const { return SlotFn()() == this; }

    // A fresh configuration record of the service's kind, and the UUID its channel is for.
    virtual std::unique_ptr<CBTServiceCfg> NewConfig() const = 0;
    virtual GUID ServiceGuid() const;
    virtual bool CreateSdpRecord() = 0;
    // Registers the incoming link's security (Start and configuration changes).
    virtual void RegisterIncomingSecurity() = 0;
    // Security for the outgoing link to `channel`, from the chosen settings.
    virtual void RegisterOutgoingSecurity(const char* serviceName, DWORD securityId,
                                          DWORD authentication, DWORD encryption, BYTE channel) = 0;
    // The application record read when no connection record names the peer.
    virtual std::unique_ptr<CBTAppCfg> FallbackAppRecord() const = 0;
    // Connect: before the port opens (the gateway's device set-up); false fails with E_FAIL.
    virtual bool PrepareOutgoing(const BYTE*) { return true; }
    // After a server or client port opened, and when listening stops.
    virtual void OnListening() {}
    virtual void OnClientPortOpen() {}
    virtual void OnPause() {}
    // The link is gone: what waited on it (the user's answer) waits no more.
    virtual void OnLinkEnded() {}
    virtual void VoiceConnectionState(DWORD on) = 0;
    // Received bytes of the current link.
    virtual void OnReceived(std::string_view chunk) = 0;
    virtual void OnLinkUp() = 0;

    // The family's SDP record: RFCOMM on m_Scn, the two service classes, the name, the public
    // browse group, SupportedFeatures when `features` is given, English, the profile version
    // 1.0. TRUE when it exists.
    bool PublishRecord(WORD serviceClass, WORD profileClass, const WORD* features);
    // Registers the security of a link: `originator` 0 incoming on m_Scn, 1 outgoing.
    void RegisterSecurity(BYTE originator, const char* name, DWORD securityId, WORD level,
                          BYTE channel);
    // The level bits of an outgoing link from the chosen settings.
    static WORD OutgoingSecurityLevel(DWORD authentication, DWORD encryption) {
        return (encryption ? 0x20 : 0) | (authentication ? 0x10 : 0);
    }
    // Drops the SCO link or the wait for one.
    void RemoveSco();
    // The units (headset, hands-free) while their voice link is up: the PC speaker and
    // microphone are opened onto the Bluetooth audio device and the peer is told the speaker's
    // volume; closing closes only what was opened.
    void OpenPcVoicePath();
    void ClosePcVoicePath();

    // Calls for the state machines.
    void Send(std::string_view text);
    void StartTimer(DWORD seconds);
    void StopTimer();
    void Listen();
    // Listens once no port of this service is still being closed: a closing server port may
    // take a connection meant for the new one.
    void RequestListen();
    void PauseService();
    // Under the lock: stops the port's events, marks it closed and closes it once the lock is
    // left (with `carrierOff`, after signalling carrier detect off and a second's pause).
    void ReleasePort(bool carrierOff);
    // The manager's lock is held and the handle is the current port.
    void OnMgmtEvent(DWORD code, WORD handle);
    void OnPortEvent(DWORD events, WORD handle);
    const Profile& profile() const { return m_profile; }

  private:
    void ReportLink(DWORD result);

    int m_portsClosing = 0;
    bool m_listenWanted = false;
    bool m_speakerOpen = false;
    bool m_micOpen = false;

    Profile m_profile;
};
