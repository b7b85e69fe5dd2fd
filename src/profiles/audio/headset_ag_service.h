// CBtHeadsetAGService: the PC as the audio gateway of the headset profile. A headset connects
// (or the PC connects to one and rings it); its button answers and ends the "call"; while the
// call is up a SCO link carries voice and the Bluetooth audio device is the preferred wave
// device.
#pragma once

#include "profiles/audio/at_line_assembler.h"
#include "profiles/audio/audio_link_service.h"

class CBtHeadsetAGService : public CBtAudioLinkService {
  public:
    enum State : DWORD {
        kIdle = 0,
        kWaitRfcUp = 1,
        kWaitCkpd = 2,
        kRinging = 3,
        kUp = 4,
        kWaitScoDown = 5,
        kClosing = 6,
    };
    enum Event : BYTE {
        kLinkUp = 2,
        kButton = 3,
        kMicGain = 4,
        kSpeakerGain = 5,
        kOtherText = 6,
        kTimer = 7,
        kScoDown = 8,
    };

    CBtHeadsetAGService(void* owner, AudioStateCallback stateCallback, const BYTE* serviceGuid,
                        const char* name = nullptr);
    ~CBtHeadsetAGService() override;

    // Ends the call: with audio up the SCO link goes first (the link follows when it is gone or
    // after 4 seconds); otherwise the link goes at once.
    BtResult HangUp();
    void ProcessEvent(BYTE event);

    DWORD m_bButtonPending = 0;  // a button press came while still Idle
    DWORD m_AnswerTick = 0;      // when a call was last answered from Ringing

    // Stack entry points.
    static void MgmtCallback(DWORD code, WORD handle);
    static void PortEventCB(DWORD events, WORD handle);
    static void ScoCallback(WORD scoIndex);
    static void TimerCallback(TimerListEntry* entry);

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
    bool PrepareOutgoing(const BYTE* peer) override;
    void OnListening() override;
    void VoiceConnectionState(DWORD on) override;
    void OnReceived(std::string_view chunk) override;
    void OnLinkUp() override { ProcessEvent(kLinkUp); }

    void Answer(bool fromRinging);

    AtLineAssembler m_lines;
};
