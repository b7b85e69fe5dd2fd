// The responding side over the OBEX engine, with the test as the peer that connects to it:
// targets, refusals, the requests that need no PIM store, the sync command and the owner's card.
#include "responder_fixture.h"

namespace sync_test {
namespace {

TEST_F(ResponderTest, AnIrmcSessionGetsDeviceInformationAndTheClock) {
    Start();
    const WORD port = Listening();
    const std::vector<Reply> open = Send(port, 0x80, ConnectFields(0x2000) + HTarget(Irmc()));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].code, kOk);
    EXPECT_EQ(sync_ClientState(), 2);  // PROCESS: busy
    EXPECT_TRUE(SYNC_IsClientBusy());

    const Reply devinfo = Get(port, "telecom/devinfo.txt");
    EXPECT_EQ(devinfo.code, kOk);
    const std::string text(devinfo.body.begin(), devinfo.body.end());
    EXPECT_NE(text.find("\r\nSN:"), std::string::npos) << text;
    EXPECT_EQ(text.find("OEM:"), std::string::npos);

    const Reply clock = Get(port, "telecom/rtc.txt");
    EXPECT_EQ(clock.code, kOk);
    const std::string when(clock.body.begin(), clock.body.end());
    EXPECT_EQ(when.size(), 18u) << when;
    EXPECT_EQ(when.substr(8, 1) + when.substr(15), "TZ\r\n");

    // Names this side cannot take, a store it does not offer, and folders.
    EXPECT_EQ(Get(port, "telecom/pb/other/1.vcf").code, kBadRequest);
    EXPECT_EQ(Get(port, "telecom/msg/in/info.log").code, kNotImplemented);
    EXPECT_EQ(Code(port, 0x85, Bytes{0x02, 0x00} + HName("telecom")), kForbidden);

    EXPECT_EQ(Code(port, 0x81, {}), kOk);
    EXPECT_EQ(sync_ClientState(), 1);
    EXPECT_EQ(app_.opened, 1);
    EXPECT_EQ(app_.closed, 1);
}

TEST_F(ResponderTest, SessionsAreRefusedForAWrongTargetARefusingHostOrABusySide) {
    Start();
    Connect(HTarget(Text("OTHER-ONE")), kUnavailable);
    app_.acceptSession = FALSE;
    Connect(HTarget(Irmc()), kForbidden);
    EXPECT_EQ(sync_ClientState(), 1);  // still waiting for a peer
    app_.acceptSession = TRUE;
    const WORD first = Connect(HTarget(Irmc()));
    Connect(HTarget(Irmc()), kUnavailable);  // one session at a time
    EXPECT_EQ(Get(first, "telecom/devinfo.txt").code, kOk);
}

// A peer that connects without a Target may only send a sync command; the command reaches the
// application once the session ends, with the stores it names that this host knows.
TEST_F(ResponderTest, ASyncCommandSessionTakesOnlyTheCommand) {
    Start();
    const WORD port = Connect({});
    EXPECT_EQ(Get(port, "telecom/devinfo.txt").code, kBadRequest);
    EXPECT_EQ(Code(port, 0x82, HName("telecom/pb/luid/.vcf") + HEndBody(Text("x"))), kBadRequest);
    EXPECT_EQ(Code(port, 0x02, HName("telecom/push.txt") + HBody(Text("SYNC:telecom/pb.vcf\r\n"))),
              kContinue);
    EXPECT_EQ(Code(port, 0x82, HEndBody(Text("SYNC:telecom/unknown.vcf\r\nGO:now\r\n"))), kOk);
    EXPECT_TRUE(app_.commands.empty());
    EXPECT_EQ(Code(port, 0x81, {}), kOk);
    EXPECT_EQ(app_.commands, std::vector<BYTE>{0x01});

    // Both names of the notes store; a command naming nothing known is refused.
    const WORD again = Connect({});
    EXPECT_EQ(Code(again, 0x82,
                   HName("telecom/push.txt") +
                       HEndBody(Text("SYNC:telecom/note.vnt\r\nSYNC:telecom/sentmsg.vmg\r\n"))),
              kOk);
    EXPECT_EQ(Code(again, 0x81, {}), kOk);
    EXPECT_EQ(app_.commands.back(), 0x30);
    const WORD third = Connect({});
    EXPECT_EQ(Code(third, 0x82, HName("telecom/push.txt") + HEndBody(Text("SYNC:x\r\n"))),
              kBadRequest);
    EXPECT_EQ(Code(third, 0x81, {}), kOk);
    EXPECT_EQ(app_.commands.size(), 2u);
}

TEST_F(ResponderTest, TheOwnersCardIsTheBuiltInOneAndCannotBeWritten) {
    Start();
    const WORD port = Connect(HTarget(Irmc()));
    const Reply card = Get(port, "telecom/pb/luid/0.vcf");
    EXPECT_EQ(card.code, kOk);
    EXPECT_EQ(std::string(card.body.begin(), card.body.end()),
              "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nTEL:\r\nEND:VCARD\r\n");
    EXPECT_EQ(Code(port, 0x82, HName("telecom/pb/luid/0.vcf") + HEndBody(Text("BEGIN:VCARD"))),
              kNotAllowed);
}

// The application answers the owner's-card question later, from its own thread; a card larger
// than one packet goes out in pieces, and an abort in the middle leaves the session usable.
TEST_F(ResponderTest, TheApplicationsOwnersCardArrivesLaterAndInPieces) {
    Start(OwnerCard);
    const std::string big = "BEGIN:VCARD\r\nNOTE:" + std::string(40000, 'n') + "\r\nEND:VCARD\r\n";
    WriteFile(work_.File("owner.vcf"), big);
    const WORD port = Connect(HTarget(Irmc()));
    EXPECT_TRUE(Send(port, 0x83, HName("telecom/pb/luid/0.vcf")).empty());
    EXPECT_EQ(app_.ownerRequests, std::vector<BYTE>{SYNC_0VCF_REQ_GET});
    SYNC_HandleOwnerRequest(SYNC_0VCF_REQ_GET, SYNC_0VCF_RSP_OK,
                            work_.WideFile("owner.vcf").c_str());
    Tick();
    std::vector<Reply> next = Replies(port);
    Bytes body;
    size_t pieces = 0;
    while (next.size() == 1 && next[0].code == kContinue) {
        ++pieces;
        body.insert(body.end(), next[0].body.begin(), next[0].body.end());
        next = Send(port, 0x83, {});
    }
    EXPECT_GT(pieces, 1u);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].code, kOk);
    body.insert(body.end(), next[0].body.begin(), next[0].body.end());
    EXPECT_EQ(std::string(body.begin(), body.end()), big);

    // Again, cut short by an abort.
    EXPECT_TRUE(Send(port, 0x83, HName("telecom/pb/luid/0.vcf")).empty());
    SYNC_HandleOwnerRequest(SYNC_0VCF_REQ_GET, SYNC_0VCF_RSP_REJECT, nullptr);
    Tick();
    const std::vector<Bytes> answer = SplitPackets(TakeTx(port));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].at(0), kOk);  // rejected: the built-in empty card
    EXPECT_EQ(Get(port, "telecom/devinfo.txt").code, kOk);
}

}  // namespace
}  // namespace sync_test
