// CBtHandsFreeService: the PC as the hands-free unit of the hands-free profile. Once the RFCOMM
// link to a phone is up it runs the service-level set-up (features, indicator list and values,
// indicator reporting, hold capabilities, call waiting and caller id), then follows the phone's
// indicators and calls, tells the user through the security callback object, sends the user's
// answer, and opens the PC speaker and microphone onto the Bluetooth audio device while the
// phone's SCO link is up.
#pragma once

#include "profiles/audio/at_line_assembler.h"
#include "profiles/audio/audio_link_service.h"
#include "profiles/audio/hf_results.h"

#include <string>

class CBtHandsFreeService : public CBtAudioLinkService {
  public:
    enum State : DWORD {
        kIdle = 0,
        kWaitRfcUp = 1,
        kWaitBrsf = 2,
        kWaitCind = 3,
        kWaitCindRead = 4,
        kWaitCmer = 5,
        kWaitChld = 6,
        kWaitCcwaOk = 7,
        kWaitClipOk = 8,
        kUp = 9,
    };
    // Events beyond the result codes (0 to 18, HfResult).
    enum Event : BYTE {
        kTimer = 20,
        kLinkUp = 21,
        kAccepted = 24,
        kRefused = 25,
    };

    CBtHandsFreeService(void* owner, AudioStateCallback stateCallback, const BYTE* serviceGuid,
                        const char* name = nullptr);
    ~CBtHandsFreeService() override;

    void ProcessEvent(BYTE event);

    HfIndicators m_Indicators;

    static void MgmtCallback(DWORD code, WORD handle);
    static void PortEventCB(DWORD events, WORD handle);
    static void SCOConnectionUp(WORD scoIndex);
    static void SCOConnectionDown(WORD scoIndex);
    static void TimerCallback(TimerListEntry* entry);
    static void AnswerReply(const BYTE* peer, BYTE answer);

  private:
    PortMgmtCallback MgmtCallbackFn() const override { return MgmtCallback; }
    PortEventCallback PortCallbackFn() const override { return PortEventCB; }
    BtuTimerHandler TimerFn() const override { return TimerCallback; }
    std::unique_ptr<CBtAudioLinkService> TakeFromSlot() override;
    SlotReader SlotFn() const override;
    std::unique_ptr<CBTServiceCfg> NewConfig() const override;
    GUID ServiceGuid() const override;
    bool CreateSdpRecord() override;
    void RegisterIncomingSecurity() override;
    void RegisterOutgoingSecurity(const char* serviceName, DWORD securityId, DWORD authentication,
                                  DWORD encryption, BYTE channel) override;
    std::unique_ptr<CBTAppCfg> FallbackAppRecord() const override;
    void OnListening() override { m_lines.Reset(); }
    void OnClientPortOpen() override { m_lines.Reset(); }
    void OnPause() override { RemoveSco(); }
    void VoiceConnectionState(DWORD on) override;
    void OnReceived(std::string_view chunk) override;
    void OnLinkEnded() override;
    void OnLinkUp() override { ProcessEvent(kLinkUp); }

    void AcceptSco();
    // Sends a set-up command and gives the phone 5 seconds to answer it.
    void SendSetup(const char* command, State next);
    // The line being handled (for the result handlers).
    void HandleResultLine(std::string_view line);
    // Tells the user, once the lock is left, with the current indicator values.
    void Notify(BYTE callValue, const std::string& text);
    void ReportIndicatorChange();

    AtLineAssembler m_lines;
    std::string m_Line;  // the result line being handled, without its CR LF framing
};
