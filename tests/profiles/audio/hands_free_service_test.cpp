// The hands-free unit against a scripted phone on the radio: the service-level set-up as a
// dialogue table, an incoming call with caller id, call waiting, the user's answer, indicator
// changes reaching the user, SCO audio, set-up failures, and the link the PC opens.
#include "audio_fixture.h"

#include "automation/security_callback.h"
#include "connmgr/bt_security.h"
#include "support/security_handler.h"

namespace audio_test {
namespace {

using State = CBtHandsFreeService::State;

// What the user was told: service, call and call-setup values and the text.
struct Notification {
    LONG service, call, callSetup;
    std::string text;
    bool operator==(const Notification&) const = default;
};

constexpr char kIndicatorList[] =
    "\r\n+CIND: (\"service\",(0,1)),(\"call\",(0,1)),(\"call_setup\",(0-3)),"
    "(\"signal\",(0-5))\r\n\r\nOK\r\n";

class HandsFreeTest : public AudioTest {
  protected:
    void SetUp() override {
        AudioTest::SetUp();
        handler = std::make_unique<test_security::TestSecurityHandler>(
            [this](DISPID id, const std::vector<VARIANT>& args) -> LONG {
                if (id == DISPID_BTHFPNotificationCallback && args.size() >= 7) {
                    std::lock_guard g(lock);
                    notes.push_back({args[3].lVal, args[4].lVal, args[5].lVal,
                                     test_security::StringOf(args[6])});
                }
                return 0;
            });
        ASSERT_EQ(handler->get()->RegisterSecurity(1), S_OK);
    }
    void TearDown() override {
        handler->get()->UnregisterSecurity(1);
        handler.reset();
        AudioTest::TearDown();
    }
    void StartUnit() {
        // The unit always registers its security: without authentication or encryption here,
        // so that the phone needs no pairing.
        CBTServiceCfg cfg(nullptr);
        cfg.m_uuid = 0x1108;
        cfg.m_guid = ShortGuid(0x1108);
        CopyTextField(cfg.m_name, sizeof cfg.m_name, "Headset");
        cfg.m_authentication = cfg.m_encryption = 0;
        ASSERT_EQ(cfg.Write(), 0);
        AddAppRecord(0x1112, "Audio Gateway");
        Up();
        ASSERT_EQ(g_btComIf.HandsFreeCreateServer(nullptr, RecordReport), BT_SUCCESS);
    }
    CBtHandsFreeService* Unit() { return g_btComIf.m_handsFree.object.get(); }
    DWORD UnitState() {
        return Locked([&] { return Unit() ? Unit()->m_State : 0xFFu; });
    }
    std::vector<Notification> Notes() {
        std::lock_guard g(lock);
        return notes;
    }
    void PhoneConnects() {
        const BYTE channel = Locked([&] { return Unit()->m_Scn; });
        ASSERT_NE(channel, 0);
        port->Open(false, channel, kA);
        ASSERT_TRUE(Air([&] { return !port->Results().empty(); }));
        ASSERT_EQ(port->Results().front(), 0u);
    }

    struct Step {
        const char* line;   // what the phone sends (nullptr: nothing)
        const char* reply;  // what the unit sends back
        DWORD state;        // the unit's state afterwards
    };
    void Play(std::initializer_list<Step> steps) {
        for (const Step& s : steps) {
            if (s.line)
                port->Write(s.line);
            if (*s.reply) {
                EXPECT_EQ(ReplyHolding(s.reply), s.reply) << (s.line ? s.line : "(link up)");
            }
            EXPECT_TRUE(Air([&] { return UnitState() == s.state; }))
                << (s.line ? s.line : "(link up)") << " state " << UnitState();
        }
    }
    // The phone's side of the set-up, to Up.
    void SetUpLink(const char* features) {
        Play({
            {nullptr, features, State::kWaitBrsf},
            {"\r\n+BRSF: 871\r\n\r\nOK\r\n", "AT+CIND=?\r", State::kWaitCind},
            {kIndicatorList, "AT+CIND?\r", State::kWaitCindRead},
            {"\r\n+CIND: 1,0,0,4\r\n\r\nOK\r\n", "AT+CMER=3,0,0,1\r", State::kWaitCmer},
            {"\r\nOK\r\n", "AT+CHLD=?\r", State::kWaitChld},
            {"\r\n+CHLD: (0,1,2,3)\r\n\r\nOK\r\n", "AT+CCWA=1\r", State::kWaitCcwaOk},
            {"\r\nOK\r\n", "AT+CLIP=1\r", State::kWaitClipOk},
            {"\r\nOK\r\n", "", State::kUp},
        });
    }
    // The user's answer to the call, through the answer the unit left with security.
    // The user answers through the registered security object, as a client does.
    void UserAnswers(BYTE accept) {
        ASSERT_EQ(g_btSecurity.AnswerAuthorizeRequest(handler->get(), kB, 0, 0, accept),
                  BT_SUCCESS);
    }

    std::unique_ptr<test_security::TestSecurityHandler> handler;
    std::mutex lock;
    std::vector<Notification> notes;
};

TEST_F(HandsFreeTest, IncomingCallWithCallerIdAnsweredThenWaitingThenHungUp) {
    StartUnit();
    PhoneConnects();
    SetUpLink("AT+BRSF=22\r");
    EXPECT_EQ(ReportsAfter(1), (std::vector<LinkReport>{{0x111E, 0}}));
    // The values read in the set-up reach the user once.
    ASSERT_TRUE(Air([&] { return Notes().size() == 1; }));
    EXPECT_EQ(Notes()[0], (Notification{1, 0, 0, ""}));

    // RING is not the call: the caller id is. Both in one read.
    port->Write("\r\nRING\r\n\r\n+CLIP: \"5551234\",129,,,\"Ada\"\r\n");
    ASSERT_TRUE(Air([&] { return Notes().size() == 2; }));
    EXPECT_EQ(Notes()[1], (Notification{1, 0, 0, "Ada"}));
    port->Write("\r\n+CIEV: 3,1\r\n");  // call setup: incoming
    ASSERT_TRUE(Air([&] { return Notes().size() == 3; }));
    EXPECT_EQ(Notes()[2], (Notification{1, 0, 1, ""}));
    UserAnswers(1);
    EXPECT_EQ(ReplyHolding("ATA\r"), "ATA\r");
    port->Write("\r\n+CIEV: 2,1\r\n\r\n+CIEV: 3,0\r\n");
    ASSERT_TRUE(Air([&] { return Notes().size() == 5; }));
    EXPECT_EQ(Notes()[4], (Notification{1, 1, 0, ""}));
    port->Write("\r\n+CIEV: 9,1\r\n");  // an indicator the unit does not follow
    EXPECT_EQ(Quiet(), "");
    EXPECT_EQ(Notes().size(), 5u);

    // A second caller while in the call: told with the waiting bit, no answer left.
    port->Write("\r\n+CCWA: \"5550000\",129,1\r\n");
    ASSERT_TRUE(Air([&] { return Notes().size() == 6; }));
    EXPECT_EQ(Notes()[5], (Notification{1, 0x81, 0, "5550000"}));
    EXPECT_EQ(Locked([] { return g_btSecurity.FindPendingReply(kB); }), nullptr);

    // An answer about another device is not the phone's.
    const BYTE other[6] = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};
    CBtHandsFreeService::AnswerReply(other, 0);
    EXPECT_EQ(Quiet(), "");

    // Accepting while a call is up sends nothing; refusing hangs up.
    port->Write("\r\n+CLIP: \"\",128\r\n");
    ASSERT_TRUE(Air([&] { return Notes().size() == 7; }));
    EXPECT_EQ(Notes()[6].text, " ");
    UserAnswers(1);
    EXPECT_EQ(Quiet(), "");
    port->Write("\r\n+CLIP: \"5559999\",129\r\n");
    ASSERT_TRUE(Air([&] { return Notes().size() == 8; }));
    UserAnswers(0);
    EXPECT_EQ(ReplyHolding("AT+CHUP\r"), "AT+CHUP\r");
    port->Write("\r\n+CIEV: 2,0\r\n");
    ASSERT_TRUE(Air([&] { return Notes().size() == 9; }));
    EXPECT_EQ(Notes()[8], (Notification{1, 0, 0, ""}));
}

// A phone repeats the caller id with every ring: the user's one answer takes the call, and an
// answer once nothing waits for one reaches neither the phone nor the driver.
TEST_F(HandsFreeTest, RingingCallerIdWaitsForOneAnswerAndALateAnswerIsRefused) {
    StartUnit();
    PhoneConnects();
    SetUpLink("AT+BRSF=22\r");
    ASSERT_TRUE(Air([&] { return Notes().size() == 1; }));
    for (size_t ring = 2; ring <= 6; ++ring) {
        port->Write("\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n");
        ASSERT_TRUE(Air([&] { return Notes().size() == ring; }));
    }
    UserAnswers(1);
    EXPECT_EQ(ReplyHolding("ATA\r"), "ATA\r");
    EXPECT_EQ(Locked([] { return g_btSecurity.FindPendingReply(kB); }), nullptr);
    EXPECT_EQ(g_btSecurity.AnswerAuthorizeRequest(handler->get(), kB, 0, 0, TRUE), BT_ERR_BUSY);
    EXPECT_EQ(Quiet(), "");

    // The phone rings again and drops the link before the user answers: the answer is refused.
    port->Write("\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n");
    ASSERT_TRUE(Air([&] { return Notes().size() == 7; }));
    port.reset();
    ASSERT_TRUE(Air([&] { return Locked([&] { return !Unit()->m_bConnected; }); }));
    EXPECT_EQ(g_btSecurity.AnswerAuthorizeRequest(handler->get(), kB, 0, 0, TRUE), BT_ERR_BUSY);
}

TEST_F(HandsFreeTest, ScoFromThePhoneOpensAudioAndFollowsItsGain) {
    StartUnit();
    ASSERT_TRUE(audio_device::SetSpeakerVolume(10));
    PhoneConnects();
    SetUpLink("AT+BRSF=22\r");
    const WORD sco = PeerSco(1);
    EXPECT_EQ(ReplyHolding("AT+VGS=10\r"), "AT+VGS=10\r");
    EXPECT_EQ(Locked([&] { return Unit()->m_bAudioOn; }), 1u);
    port->Write("\r\n+VGS:9\r\n");
    ASSERT_TRUE(Air([&] {
        BYTE v = 0;
        return audio_device::GetSpeakerVolume(&v) && v == 9;
    }));
    PeerRemoveSco(sco);
    ASSERT_TRUE(Air([&] { return Locked([&] { return Unit()->m_bAudioOn == 0; }); }));
    PeerSco(1);  // the next SCO link is accepted
    EXPECT_TRUE(Air([&] { return Locked([&] { return Unit()->m_bAudioOn == 1; }); }));
}

TEST_F(HandsFreeTest, SetUpAnswersAndSilences) {
    StartUnit();
    PhoneConnects();
    // An ERROR to the features still moves on; a line without its CR LF in front is taken.
    Play({
        {nullptr, "AT+BRSF=22\r", State::kWaitBrsf},
        {"\r\nERROR\r\n", "AT+CIND=?\r", State::kWaitCind},
        {"\r\nERROR\r\n", "", State::kWaitCind},  // the set-up then ends by the timer
    });
    Seconds(6);  // one tick more: the timer may have started just after a tick
    ASSERT_TRUE(Air([&] { return Reports().size() == 2; }));
    EXPECT_EQ(Reports()[1], (LinkReport{0x111E, 1}));
    EXPECT_TRUE(Air([&] { return UnitState() == State::kIdle; }));
}

TEST_F(HandsFreeTest, HeldTextWaitsForItsEndAndOverflowIsDropped) {
    StartUnit();
    PhoneConnects();
    EXPECT_EQ(ReplyHolding("AT+BRSF=22\r"), "AT+BRSF=22\r");
    port->Write("\r\n+BRSF: 8");
    port->Write("71\r\n\r\nO");
    EXPECT_EQ(Quiet(), "");
    port->Write(std::string(1500, 'x'));  // a runaway line: dropped, the link goes on
    port->Write("\r\nOK\r\n");
    EXPECT_EQ(ReplyHolding("AT+CIND=?\r"), "AT+CIND=?\r");
    EXPECT_EQ(UnitState(), State::kWaitCind);
}

TEST_F(HandsFreeTest, OutgoingLinkSendsItsFeaturesAndRemoteDisconnectEndsIt) {
    AddAppRecord(0x1112, "Audio Gateway");
    ClassesOnB({0x111F}, 7);
    Up();
    port->Open(true, 7, kA);
    ASSERT_EQ(g_btComIf.HandsFreeConnect(nullptr, RecordReport, kB, ""), BT_SUCCESS);
    ASSERT_TRUE(AirUntilIdle());
    EXPECT_EQ(Locked([&] { return Unit() ? Unit()->m_bDeleteWhenDone : 0xFFu; }), 1u);
    SetUpLink("AT+BRSF=6\r");
    EXPECT_EQ(g_btComIf.HandsFreeDisconnect(nullptr), BT_SUCCESS);
    ASSERT_TRUE(Air([&] { return Reports().size() == 2; }));
    EXPECT_EQ(Reports()[1], (LinkReport{0x111E, 1}));
    EXPECT_EQ(UnitState(), State::kIdle);
}

}  // namespace
}  // namespace audio_test
