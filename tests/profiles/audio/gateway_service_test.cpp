// The audio gateway against a scripted headset on the radio: a headset that connects and
// presses its button, one the gateway connects to and rings, gain commands, unknown text, the
// hang-up paths and the one-shot object that goes with its link.
#include "audio_fixture.h"

namespace audio_test {
namespace {

using State = CBtHeadsetAGService::State;

class GatewayTest : public AudioTest {
  protected:
    void StartGateway() {
        AddServiceRecord(0x1112, "Audio Gateway", 0);
        AddAppRecord(0x1108, "Headset");
        Up();
        ASSERT_EQ(g_btComIf.HAGCreateServerConnection(nullptr, RecordReport), BT_SUCCESS);
    }
    CBtHeadsetAGService* Gateway() { return g_btComIf.m_audioGateway.object.get(); }
    DWORD GatewayState() {
        return Locked([&] { return Gateway() ? Gateway()->m_State : 0xFFu; });
    }
    // The headset connects to the gateway's channel.
    void HeadsetConnects() {
        const BYTE channel = Locked([&] { return Gateway()->m_Scn; });
        ASSERT_NE(channel, 0);
        port->Open(false, channel, kA);
        ASSERT_TRUE(Air([&] { return !port->Results().empty(); }));
        ASSERT_EQ(port->Results().front(), 0u);
        ASSERT_TRUE(Air([&] { return GatewayState() == State::kWaitCkpd; }));
    }

    struct Step {
        const char* line;   // what the headset sends
        const char* reply;  // what it gets back
        DWORD state;        // the gateway's state afterwards
    };
    void Play(std::initializer_list<Step> steps) {
        for (const Step& s : steps) {
            port->Write(s.line);
            EXPECT_EQ(ReplyHolding(s.reply), s.reply) << s.line;
            EXPECT_TRUE(Air([&] { return GatewayState() == s.state; }))
                << s.line << " state " << GatewayState();
        }
    }
};

TEST_F(GatewayTest, IncomingHeadsetAnswersAndHangsUpWithItsButton) {
    StartGateway();
    {
        CBtComIfLock lock;
        EXPECT_EQ(Gateway()->m_bStarted, 1u);
        EXPECT_EQ(ServiceCodBitCount(kCodAudio), 1);
    }
    const WORD accepting = PeerSco(0);
    HeadsetConnects();
    EXPECT_EQ(ReportsAfter(1), (std::vector<LinkReport>{{0x1108, 0}}));
    Play({
        {"AT+VGS=7\r", "\r\nOK\r\n", State::kWaitCkpd},  // a gain changes no volume
        {"AT+NOPE\r", "\r\nERROR\r\n", State::kWaitCkpd},
        // Split across reads, and a gain command merged with the button: the button wins.
        {"AT+VGM=5;AT+CKPD", "", State::kWaitCkpd},
        {"=200\r", "\r\nOK\r\n", State::kUp},
    });
    ASSERT_TRUE(Air([&] { return Locked([&] { return Gateway()->m_ScoIndex; }) != kNoScoIndex; }));
    EXPECT_EQ(Locked([&] { return Gateway()->m_bAudioOn; }), 1u);
    Play({
        {"AT+VGS=9\r", "\r\nOK\r\n", State::kUp},
        {"AT+XYZ\r", "\r\nERROR\r\n", State::kUp},
    });
    // The button again, pressed twice in one read: the first takes the SCO link down, the second
    // meets the gateway waiting for that (the SCO event waits for the same lock) and is only
    // acknowledged; then the headset can open audio again.
    port->Write("AT+CKPD=200\rAT+CKPD=200\r");
    EXPECT_EQ(ReplyHolding("\r\nOK\r\n\r\nOK\r\n"), "\r\nOK\r\n\r\nOK\r\n");
    ASSERT_TRUE(Air([&] { return GatewayState() == State::kWaitCkpd; }));
    EXPECT_EQ(Locked([&] { return Gateway()->m_ScoIndex; }), kNoScoIndex);
    EXPECT_EQ(Locked([&] { return Gateway()->m_bAudioOn; }), 0u);
    (void)accepting;
}

TEST_F(GatewayTest, AButtonBeforeTheLinkIsUpIsAnsweredAtOnce) {
    StartGateway();
    {
        CBtComIfLock lock;
        Gateway()->ProcessEvent(CBtHeadsetAGService::kButton);  // still Idle
        EXPECT_EQ(Gateway()->m_bButtonPending, 1u);
        EXPECT_EQ(Gateway()->m_State, State::kIdle);
        Gateway()->ProcessEvent(CBtHeadsetAGService::kLinkUp);
        EXPECT_EQ(Gateway()->m_State, State::kUp);
        EXPECT_EQ(Gateway()->m_bButtonPending, 0u);
    }
}

TEST_F(GatewayTest, HangUpDropsTheLinkAndListensAgain) {
    StartGateway();
    HeadsetConnects();
    // Not in a call: the link goes at once (the gateway pauses a second for the carrier signal).
    WhileAdvancing([] { EXPECT_EQ(g_btComIf.HAGDisconnectHeadset(nullptr, kB, 0), BT_SUCCESS); });
    ASSERT_TRUE(Air([&] { return Reports().size() == 2; }));
    EXPECT_EQ(Reports()[1], (LinkReport{0x1108, 1}));
    ASSERT_TRUE(Air([&] { return port->Results().size() >= 2; }));  // the headset saw it go
    CBtComIfLock lock;
    EXPECT_EQ(Gateway()->m_bConnected, 0u);
    EXPECT_NE(Gateway()->m_hRfcomPort, 0);  // listening again
    EXPECT_EQ(Gateway()->m_State, State::kIdle);
}

TEST_F(GatewayTest, HangUpInACallTakesTheScoLinkFirst) {
    StartGateway();
    PeerSco(0);
    HeadsetConnects();
    port->Write("AT+CKPD=200\r");
    ASSERT_TRUE(Air([&] {
        return Locked([&] {
            return Gateway()->m_State == State::kUp && Gateway()->m_ScoIndex != kNoScoIndex;
        });
    }));
    ASSERT_EQ(g_btComIf.HAGDisconnectHeadset(nullptr, kB, 0), BT_SUCCESS);
    // The SCO link goes; its down event ends the link without waiting for the timer.
    ASSERT_TRUE(Air([&] { return Reports().size() == 2; }));
    EXPECT_EQ(Reports()[1].result, 1u);
    EXPECT_EQ(GatewayState(), State::kIdle);
}

TEST_F(GatewayTest, LinkLossReportsItsOutcome) {
    StartGateway();
    HeadsetConnects();
    port->Close();
    ASSERT_TRUE(Air([&] { return Reports().size() == 2; }));
    // Ended by the peer after it was up.
    EXPECT_EQ(Reports()[1].value, 0x1108u);
    EXPECT_GE(Reports()[1].result, 0x810001A1u);
    EXPECT_LE(Reports()[1].result, 0x810001A5u);
    EXPECT_TRUE(Air([&] {
        return Locked([&] { return Gateway()->m_hRfcomPort != 0 && !Gateway()->m_bConnected; });
    }));
}

TEST_F(GatewayTest, OutgoingCallRingsUntilTheButton) {
    AddAppRecord(0x1108, "Headset");
    // B is a headset with its record and a server port.
    ClassesOnB({0x1108, 0x110B, 0x110C, 0x110E}, 5);
    Up();
    port->Open(true, 5, kA);
    ASSERT_EQ(g_btComIf.HAGConnectHeadset(nullptr, RecordReport, kB, "", 0x1108), BT_SUCCESS);
    ASSERT_TRUE(AirUntilIdle());
    EXPECT_EQ(ReplyHolding("\r\nRING\r\n"), "\r\nRING\r\n");
    {
        CBtComIfLock lock;
        ASSERT_NE(Gateway(), nullptr);
        EXPECT_EQ(Gateway()->m_bDeleteWhenDone, 1u);  // made for this connection
        EXPECT_EQ(Gateway()->m_bOutgoing, 1u);
        EXPECT_EQ(Gateway()->m_State, State::kRinging);
    }
    EXPECT_EQ(ReportsAfter(1), (std::vector<LinkReport>{{0x1108, 0}}));
    // RING again 4 seconds later, then every 5.
    Seconds(4);
    EXPECT_EQ(ReplyHolding("\r\nRING\r\n"), "\r\nRING\r\n");
    Seconds(4);
    EXPECT_EQ(Quiet(), "");
    Seconds(1);
    EXPECT_EQ(ReplyHolding("\r\nRING\r\n"), "\r\nRING\r\n");
    PeerSco(0);
    port->Write("AT+CKPD=200\r");
    EXPECT_EQ(ReplyHolding("\r\nOK\r\n"), "\r\nOK\r\n");
    ASSERT_TRUE(Air([&] { return GatewayState() == State::kUp; }));
    // A second press within 2000 ms of answering is only acknowledged.
    port->Write("AT+CKPD=200\r");
    EXPECT_EQ(ReplyHolding("\r\nOK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(GatewayState(), State::kUp);
    // The headset goes away: the one-shot gateway goes with its link.
    port->Close();
    ASSERT_TRUE(Air([&] { return Reports().size() == 2; }));
    EXPECT_TRUE(Air([&] { return Locked([&] { return Gateway() == nullptr; }); }));
    EXPECT_NE(Reports()[1].result, 0u);
}

TEST_F(GatewayTest, OutgoingWithoutTheVoiceDeviceWritesItsSettingsFirst) {
    AddAppRecord(0x1108, "Headset");
    ClassesOnB({0x1108, 0x110B, 0x110C, 0x110E}, 5);
    Up();
    ASSERT_TRUE(installer::Update([](installer::State& s) { s.drivers.clear(); }));
    port->Open(true, 5, kA);
    ASSERT_EQ(g_btComIf.HAGConnectHeadset(nullptr, RecordReport, kB, "", 0x1108), BT_SUCCESS);
    ASSERT_TRUE(AirUntilIdle());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAudioSettingsKey, 0, KEY_READ, &key), 0);
    BYTE addr[6] = {};
    DWORD size = sizeof addr;
    EXPECT_EQ(RegQueryValueExA(key, "BDAddr", nullptr, nullptr, addr, &size), 0);
    EXPECT_EQ(std::memcmp(addr, kB, 6), 0);
    for (auto [name, want] : {std::pair{"SinkPresent", 1u},
                              {"SourcePresent", 1u},
                              {"BitsPerSample", 16u},
                              {"Channels", 1u},
                              {"SamplesPerSec", 8000u}}) {
        DWORD value = 0;
        size = sizeof value;
        EXPECT_EQ(
            RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            0)
            << name;
        EXPECT_EQ(value, want) << name;
    }
    RegCloseKey(key);
    // The link goes on after the installation request.
    EXPECT_EQ(ReplyHolding("\r\nRING\r\n"), "\r\nRING\r\n");
}

TEST_F(GatewayTest, ConnectRefusals) {
    StartGateway();
    // No record of the peer's headset service: not found, and the server listens again.
    {
        CBtComIfLock lock;
        const GUID headset = ShortGuid(0x1108);
        EXPECT_EQ(Gateway()->Connect(nullptr, RecordReport, kB,
                                     reinterpret_cast<const BYTE*>(&headset), ""),
                  BT_ERR_SERVICE_NOT_OFFERED);
        EXPECT_EQ(Gateway()->m_pPeerApp, nullptr);
        EXPECT_NE(Gateway()->m_hRfcomPort, 0);
        Gateway()->m_bConnected = 1;
        EXPECT_EQ(Gateway()->Connect(nullptr, RecordReport, kB,
                                     reinterpret_cast<const BYTE*>(&headset), ""),
                  BT_ERR_BUSY);
        Gateway()->m_bConnected = 0;
    }
    // A second create makes nothing new.
    EXPECT_EQ(g_btComIf.HAGCreateServerConnection(nullptr, RecordReport), BT_ERR_BUSY);
    WhileAdvancing([] { EXPECT_EQ(g_btComIf.HAGRemoveServerConnection(nullptr), BT_SUCCESS); });
    CBtComIfLock lock;
    EXPECT_EQ(Gateway(), nullptr);
    EXPECT_EQ(ServiceCodBitCount(kCodAudio), 0);
}

}  // namespace
}  // namespace audio_test
