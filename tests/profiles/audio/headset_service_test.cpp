// The headset unit against a scripted gateway (a phone) on the radio: the gateway rings and the
// unit presses its button, a gateway that opens SCO at once, the user's question when RFCOMM
// authorization is on, speaker gain, and SCO coming and going.
#include "audio_fixture.h"

#include "connmgr/bt_security.h"
#include "support/security_handler.h"

#include <atomic>

namespace audio_test {
namespace {

using State = CBtHeadsetService::State;

class HeadsetTest : public AudioTest {
  protected:
    void StartHeadset() {
        AddServiceRecord(0x1108, "Headset", 0);
        AddAppRecord(0x1112, "Audio Gateway");
        Up();
        ASSERT_EQ(g_btComIf.HSPCreateServerConnection(nullptr, RecordReport), BT_SUCCESS);
    }
    CBtHeadsetService* Unit() { return g_btComIf.m_headset.object.get(); }
    DWORD UnitState() {
        return Locked([&] { return Unit() ? Unit()->m_State : 0xFFu; });
    }
    // The gateway connects to the unit's channel.
    void GatewayConnects() {
        const BYTE channel = Locked([&] { return Unit()->m_Scn; });
        ASSERT_NE(channel, 0);
        port->Open(false, channel, kA);
        ASSERT_TRUE(Air([&] { return !port->Results().empty(); }));
        ASSERT_EQ(port->Results().front(), 0u);
        ASSERT_TRUE(Air([&] { return UnitState() == State::kWaitRing; }));
    }
    // The user's General setting (the record never writes it: it is set by the suite).
    static void SetUseRfcommAuth(DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BTConfig\\General", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        RegSetValueExA(key, "UseRFCOMMAuth", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
        RegCloseKey(key);
    }
    static BYTE PcVolume() {
        BYTE volume = 0;
        EXPECT_TRUE(audio_device::GetSpeakerVolume(&volume));
        return volume;
    }
};

TEST_F(HeadsetTest, GatewayRingsAndTheUnitAnswers) {
    StartHeadset();
    ASSERT_TRUE(audio_device::SetSpeakerVolume(10));
    GatewayConnects();
    EXPECT_EQ(ReportsAfter(1), (std::vector<LinkReport>{{0x1112, 0}}));
    struct Step {
        const char* line;   // what the gateway sends
        const char* reply;  // what the unit answers
        DWORD state;
    };
    const Step steps[] = {
        // The button, then the PC's volume as audio opens.
        {"\r\nRING\r\n", "AT+CKPD=200\rAT+VGS=10\r", State::kUpWaitCkpdOk},
        {"\r\nRING\r\n", "AT+CKPD=200\r", State::kUpWaitCkpdOk},  // rings on: pressed again
        {"\r\nOK\r\n", "", State::kUp},
        {"\r\n+VGM=3\r\n", "", State::kUp},  // microphone gain changes nothing
        {"\r\nRING\r\n", "AT+CKPD=200\r", State::kUp},
    };
    for (const Step& s : steps) {
        port->Write(s.line);
        if (*s.reply) {
            EXPECT_EQ(ReplyHolding(s.reply), s.reply) << s.line;
        }
        EXPECT_TRUE(Air([&] { return UnitState() == s.state; })) << s.line;
    }
    EXPECT_EQ(Locked([&] { return Unit()->m_bAudioOn; }), 1u);
    // Speaker gain follows the gateway once the volume was read at audio start.
    port->Write("\r\n+VGS=7\r\n");
    EXPECT_TRUE(Air([&] { return PcVolume() == 7; }));
    EXPECT_EQ(Locked([&] { return Unit()->m_SpeakerVolume; }), 7);
}

TEST_F(HeadsetTest, GatewayThatOpensScoAtOnceBringsTheUnitUp) {
    StartHeadset();
    GatewayConnects();
    PeerSco(1);
    ASSERT_TRUE(Air([&] { return UnitState() == State::kUp; }));
    EXPECT_EQ(Locked([&] { return Unit()->m_bAudioOn; }), 1u);
}

TEST_F(HeadsetTest, ScoDownClosesAudioAndAcceptsTheNextLink) {
    StartHeadset();
    GatewayConnects();
    WORD sco = PeerSco(1);
    ASSERT_TRUE(Air([&] { return UnitState() == State::kUp; }));
    PeerRemoveSco(sco);
    ASSERT_TRUE(Air([&] { return Locked([&] { return Unit()->m_bAudioOn == 0; }); }));
    EXPECT_EQ(UnitState(), State::kUp);  // the RFCOMM link stays
    PeerSco(1);
    EXPECT_TRUE(Air([&] { return Locked([&] { return Unit()->m_bAudioOn == 1; }); }));
}

TEST_F(HeadsetTest, SetUpFailuresDropTheLink) {
    struct Case {
        const char* name;
        const char* line;  // nullptr: the gateway stays silent
        int seconds;       // time passing afterwards
    };
    const Case cases[] = {
        {"no ring and no audio", nullptr, 5},
        {"error to the button", "\r\nRING\r\n\r\nERROR\r\n", 0},
        {"no OK to the button", "\r\nRING\r\n", 5},
    };
    StartHeadset();
    size_t before = 0;
    for (const Case& c : cases) {
        GatewayConnects();
        ReportsAfter(before + 1);  // the link-up report
        if (c.line)
            port->Write(c.line);
        if (c.line)
            Air([&] { return UnitState() != State::kWaitRing; });
        // One tick more: the timer may have started just after a tick.
        Seconds(c.seconds ? c.seconds + 1 : 0);
        ASSERT_TRUE(Air([&] { return Reports().size() == before + 2; })) << c.name;
        before += 2;
        EXPECT_EQ(Reports().back(), (LinkReport{0x1112, 1})) << c.name;
        ASSERT_TRUE(Air([&] {
            return Locked([&] { return Unit()->m_hRfcomPort != 0 && !Unit()->m_bConnected; });
        })) << c.name;
        port = std::make_unique<PeerPort>(radio, *b);
    }
}

TEST_F(HeadsetTest, WithRfcommAuthorizationTheUserDecides) {
    SetUseRfcommAuth(0);
    std::atomic<int> asked{0};
    test_security::TestSecurityHandler handler([&](DISPID id, const std::vector<VARIANT>&) -> LONG {
        if (id == DISPID_BTAuthorizeRequest)
            ++asked;
        return 0;
    });
    ASSERT_EQ(handler.get()->RegisterSecurity(1), S_OK);
    StartHeadset();
    // The gateway opens audio before it rings: nothing opens until the user accepts.
    GatewayConnects();
    PeerSco(1);
    ASSERT_TRUE(Air([&] { return UnitState() == State::kWaitAuth; }));
    EXPECT_TRUE(Air([&] { return asked == 1; }));
    EXPECT_EQ(Locked([&] { return Unit()->m_bAudioOn; }), 0u);
    ASSERT_EQ(g_btSecurity.AnswerAuthorizeRequest(handler.get(), kB, 0, 0, TRUE), BT_SUCCESS);
    EXPECT_EQ(ReplyHolding("AT+CKPD=200\r").rfind("AT+CKPD=200\r", 0), 0u);
    EXPECT_EQ(UnitState(), State::kUpWaitCkpdOk);
    EXPECT_EQ(Locked([&] { return Unit()->m_bAudioOn; }), 1u);

    // Refused: the link drops and the unit listens again.
    port = std::make_unique<PeerPort>(radio, *b);
    ASSERT_TRUE(Air([&] {
        return Locked([&] { return Unit()->m_hRfcomPort != 0 && !Unit()->m_bConnected; });
    }));
    GatewayConnects();
    port->Write("\r\nRING\r\n");
    ASSERT_TRUE(Air([&] { return UnitState() == State::kWaitAuth; }));
    ASSERT_TRUE(Air([&] { return asked == 2; }));
    ASSERT_EQ(g_btSecurity.AnswerAuthorizeRequest(handler.get(), kB, 0, 0, FALSE), BT_SUCCESS);
    ASSERT_TRUE(Air([&] {
        return Locked([&] { return Unit()->m_hRfcomPort != 0 && !Unit()->m_bConnected; });
    }));
    EXPECT_EQ(Reports().back(), (LinkReport{0x1112, 1}));
    ASSERT_EQ(handler.get()->UnregisterSecurity(1), S_OK);
}

TEST_F(HeadsetTest, AQuestionNobodyCanAnswerRefusesTheLink) {
    SetUseRfcommAuth(0);
    StartHeadset();
    GatewayConnects();
    port->Write("\r\nRING\r\n");
    ASSERT_TRUE(Air([&] { return Reports().size() == 2; }));
    EXPECT_EQ(Reports().back(), (LinkReport{0x1112, 1}));
}

// A gateway that drops the link while the user is being asked ends the question: its waiting
// entry is freed (abandoned questions would fill the table) and a late answer is refused.
TEST_F(HeadsetTest, ALinkThatEndsWhileTheUserIsAskedEndsTheQuestion) {
    SetUseRfcommAuth(0);
    test_security::TestSecurityHandler handler(
        [](DISPID, const std::vector<VARIANT>&) { return 0L; });
    ASSERT_EQ(handler.get()->RegisterSecurity(1), S_OK);
    StartHeadset();
    GatewayConnects();
    port->Write("\r\nRING\r\n");
    ASSERT_TRUE(Air([&] { return UnitState() == State::kWaitAuth; }));
    port.reset();
    ASSERT_TRUE(Air([&] { return UnitState() == State::kIdle; }));
    EXPECT_EQ(Locked([] { return g_btSecurity.FindPendingReply(kB); }), nullptr);
    EXPECT_EQ(g_btSecurity.AnswerAuthorizeRequest(handler.get(), kB, 0, 0, TRUE), BT_ERR_BUSY);
    ASSERT_EQ(handler.get()->UnregisterSecurity(1), S_OK);
}

}  // namespace
}  // namespace audio_test
