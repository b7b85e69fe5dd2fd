// The responding side over the OBEX engine, with the test as the peer that connects to it:
// targets, refusals, the requests that need no PIM store, the sync command and the owner's card.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "stack/obex/engine_fixture.h"
#include "support/temp_home.h"
#include "sync/sync_responder.h"
#include "sync_files.h"

namespace sync_test {
namespace {

using namespace obex_engine_test;

constexpr BYTE kOk = 0xA0, kContinue = 0x90, kBadRequest = 0xC0, kForbidden = 0xC3,
               kNotAllowed = 0xC5, kNotImplemented = 0xD1, kUnavailable = 0xD3;

Bytes Irmc() {
    return Text("IRMC-SYNC");
}

struct AppLog {
    BOOL acceptSession = TRUE;
    std::vector<BYTE> commands;
    std::vector<BYTE> ownerRequests;
    int opened = 0;
    int closed = 0;
};
AppLog* g_app = nullptr;

BOOL SessionOpen(const BYTE*, WORD) {
    ++g_app->opened;
    return g_app->acceptSession;
}
void SessionClose(DWORD) {
    ++g_app->closed;
}
void Command(BYTE types) {
    g_app->commands.push_back(types);
}
DWORD OwnerCard(BYTE request, DWORD) {
    g_app->ownerRequests.push_back(request);
    return 0;
}

struct Reply {
    BYTE code = 0;
    Bytes body;  // Body or End of Body
};

class ResponderTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_app = &app_;
    }
    void Start(SyncOwnerCardCallback owner = nullptr, BYTE types = 0x05) {
        ASSERT_EQ(SYNC_StartClient(20, 9, work_.WidePath().c_str(), work_.WidePath().c_str(), types,
                                   SessionOpen, SessionClose, Command, owner),
                  0u);
        Settle();
        ASSERT_EQ(sync_ClientState(), 1);  // WAIT
    }
    void TearDown() override {
        SYNC_StopClient();
        Settle();
        EXPECT_EQ(sync_ClientState(), 0);
        ExpectPoolsBack();
        g_app = nullptr;
        EngineTest::TearDown();
    }
    WORD Listening() {
        WORD last = 0;
        for (auto& [h, p] : ports_.ports) {
            if (p.open && p.is_server) {
                last = h;
            }
        }
        return last;
    }
    // One request; a session that connected with a Target names itself by its Connection ID.
    std::vector<Reply> Send(WORD port, BYTE opcode, const Bytes& rest) {
        const bool connect = (opcode & 0x7F) == 0;
        const auto id = connIds_.find(port);
        Feed(port, Packet(opcode,
                          !connect && id != connIds_.end() && opcode != 0x85
                              ? HConnId(id->second) + rest
                              : (opcode == 0x85 && id != connIds_.end()
                                     ? Bytes(rest.begin(), rest.begin() + 2) + HConnId(id->second) +
                                           Bytes(rest.begin() + 2, rest.end())
                                     : rest)));
        Settle();
        return Replies(port, connect);
    }
    std::vector<Reply> Replies(WORD port, bool connect = false) {
        std::vector<Reply> replies;
        for (const Bytes& p : SplitPackets(TakeTx(port))) {
            Reply r{p.at(0), {}};
            const size_t skip = connect ? 7 : 3;
            if (!FindHeader(p, skip, 0x48, &r.body)) {
                FindHeader(p, skip, 0x49, &r.body);
            }
            Bytes id;
            if (connect && r.code == kOk && FindHeader(p, skip, 0xCB, &id) && id.size() == 4) {
                connIds_[port] = (DWORD{id[0]} << 24) | (id[1] << 16) | (id[2] << 8) | id[3];
            }
            replies.push_back(r);
        }
        return replies;
    }
    BYTE Code(WORD port, BYTE opcode, const Bytes& rest) {
        const std::vector<Reply> r = Send(port, opcode, rest);
        return r.size() == 1 ? r[0].code : 0;
    }
    // A GET answered in as many packets as it takes; the code of the last and the whole body.
    Reply Get(WORD port, const std::string& name) {
        Reply whole;
        std::vector<Reply> r = Send(port, 0x83, HName(name));
        while (r.size() == 1 && r[0].code == kContinue) {
            whole.body.insert(whole.body.end(), r[0].body.begin(), r[0].body.end());
            r = Send(port, 0x83, {});
        }
        if (r.size() == 1) {
            whole.code = r[0].code;
            whole.body.insert(whole.body.end(), r[0].body.begin(), r[0].body.end());
        }
        return whole;
    }
    WORD Connect(const Bytes& headers, BYTE expected = kOk) {
        const WORD port = Listening();
        EXPECT_EQ(Code(port, 0x80, ConnectFields(0x2000) + headers), expected);
        return port;
    }

    std::map<WORD, DWORD> connIds_;
    TempHome home_;
    WorkFolder work_;
    AppLog app_;
};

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
