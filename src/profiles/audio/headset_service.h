// CBtHeadsetService: the PC as the headset of the headset profile. A gateway (a phone) connects
// or the PC connects to one; the PC answers the gateway's ring with the button command, opens
// the PC speaker and microphone onto the Bluetooth audio device while the gateway's SCO link is
// up, and follows the gateway's speaker gain. With the General setting UseRFCOMMAuth off, the
// user is asked first, and audio opens only once the user accepts.
#pragma once

#include "profiles/audio/at_line_assembler.h"
#include "profiles/audio/audio_link_service.h"

class CBtHeadsetService : public CBtAudioLinkService {
  public:
    enum State : DWORD {
        kIdle = 0,
        kWaitRfcUp = 1,
        kWaitRing = 2,
        kWaitAuth = 3,
        kUpWaitCkpdOk = 4,
        kUp = 5,
    };
    enum Event : BYTE {
        kOtherText = 0,
        kLinkUp = 2,
        kRing = 3,
        kScoUp = 4,
        kScoDown = 5,
        kOk = 6,
        kError = 7,
        kAccepted = 8,
        kRefused = 9,
        kMicGain = 10,
        kSpeakerGain = 11,
        kTimer = 12,
    };

    CBtHeadsetService(void* owner, AudioStateCallback stateCallback, const BYTE* serviceGuid,
                      const char* name = nullptr);
    ~CBtHeadsetService() override;

    void ProcessEvent(BYTE event, BYTE value);


    static void MgmtCallback(DWORD code, WORD handle);
    static void PortEventCB(DWORD events, WORD handle);
    static void ScoConnectedCallback(WORD scoIndex);
    static void ScoDisconnectedCallback(WORD scoIndex);
    static void TimerCallback(TimerListEntry* entry);
    static void AuthorizationReply(const BYTE* peer, BYTE answer);

  private:
    PortMgmtCallback MgmtCallbackFn() const override { return MgmtCallback; }
    PortEventCallback PortCallbackFn() const override { return PortEventCB; }
    BtuTimerHandler TimerFn() const override { return TimerCallback; }
    std::unique_ptr<CBtAudioLinkService> TakeFromSlot() override;
    SlotReader SlotFn() const override;
    std::unique_ptr<CBTServiceCfg> NewConfig() const override;
    bool CreateSdpRecord() override;
    void RegisterIncomingSecurity() override;
    void RegisterOutgoingSecurity(const char* serviceName, DWORD securityId, DWORD authentication,
                                  DWORD encryption, BYTE channel) override;
    std::unique_ptr<CBTAppCfg> FallbackAppRecord() const override;
    void OnListening() override;
    void OnClientPortOpen() override;
    void OnPause() override { RemoveSco(); }
    void VoiceConnectionState(DWORD on) override;
    void OnReceived(std::string_view chunk) override;
    void OnLinkEnded() override;
    void OnLinkUp() override { ProcessEvent(kLinkUp, 0); }

    // Accepts a SCO link from `peer` (any peer when null).
    void AcceptSco(const BYTE* peer);
    void PressButton();
    void RequestAuthorization();

    AtLineAssembler m_lines;
};
