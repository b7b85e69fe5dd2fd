// The object push server over the OBEX engine and a fake port layer, with the real object store
// and PIM library behind it. The test plays the peers and the application.
#include <cstring>
#include <string>
#include <vector>

#include "config/service_cfg.h"
#include "obex_files.h"
#include "obexapps/opp_server.h"
#include "obexapps/opp_store.h"
#include "stack/obex/engine_fixture.h"
#include "support/temp_home.h"

namespace obexapps_test {
namespace {

using obex_engine_test::Bytes;
using obex_engine_test::ConnectFields;
using obex_engine_test::FindHeader;
using obex_engine_test::HBody;
using obex_engine_test::HEndBody;
using obex_engine_test::HSeq;
using obex_engine_test::HTarget;
using obex_engine_test::Packet;
using obex_engine_test::SplitPackets;
using obex_engine_test::Text;
using obex_engine_test::operator+;

struct AppLog {
    std::vector<DWORD> events;
    std::vector<std::u16string> paths;
} * g_app = nullptr;

AuthorizationResult App(DWORD event, const BYTE*, const BYTE*, const char*, tOBEX_HANDLE,
                        const WCHAR* path) {
    g_app->events.push_back(event);
    g_app->paths.push_back(path ? path : u"");
    return AUTHORIZED;
}

Bytes Name(const std::u16string& name) {
    Bytes units;
    for (char16_t c : name) {
        units.push_back(static_cast<BYTE>(c >> 8));
        units.push_back(static_cast<BYTE>(c));
    }
    units.insert(units.end(), {0, 0});
    return HSeq(0x01, units);
}
Bytes Type(const std::string& type) {
    Bytes value(type.begin(), type.end());
    value.push_back(0);
    return HSeq(0x42, value);
}

constexpr BYTE kOk = 0xA0, kContinue = 0x90, kBadRequest = 0xC0, kForbidden = 0xC3,
               kNotAllowed = 0xC5, kUnavailable = 0xD3;
using Codes = std::vector<BYTE>;

const char kCard[] = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada\r\nFN:Ada Quill\r\nEND:VCARD\r\n";

class OppServerTest : public obex_engine_test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_app = &app_;
        fs::create_directories(inbox_);
        CBTOPPServiceCfg cfg;
        cfg.m_acceptBusinessCards = kOppSaveToInbox;
        cfg.m_acceptOther = 1;
        cfg.m_sendBusinessCardOnRequest = 1;
        std::strcpy(cfg.m_inboxDirectory, inbox_.c_str());
        WriteFile(fs::path(home_.path()) / "me.vcf", kCard);
        std::snprintf(cfg.m_defaultBusinessCard, sizeof cfg.m_defaultBusinessCard, "FILE:%s/me.vcf",
                      home_.path().c_str());
        ASSERT_EQ(cfg.Write(), ERROR_SUCCESS);
        DWORD result = 1;
        OppServerRegister(Wide(inbox_.string()).c_str(), nullptr, kOppVCard21 | kOppVCard30, 9, 1,
                          App, &handle_, &result);
        ASSERT_EQ(result, 0u);
        Settle();
    }
    void TearDown() override {
        OPP_Server_Close(handle_);
        Settle();
        ExpectPoolsBack();
        g_app = nullptr;
        EngineTest::TearDown();
    }
    WORD Listening() {
        WORD last = 0;
        for (auto& [h, p] : ports_.ports)
            if (p.open && p.is_server) last = h;
        return last;
    }
    std::vector<Bytes> Send(WORD port, BYTE opcode, const Bytes& rest) {
        Feed(port, Packet(opcode, rest));
        return SplitPackets(TakeTx(port));
    }
    Codes Codes_(WORD port, BYTE opcode, const Bytes& rest) {
        Codes codes;
        for (const Bytes& p : Send(port, opcode, rest)) codes.push_back(p.at(0));
        return codes;
    }
    WORD Connect() {
        WORD port = Listening();
        EXPECT_EQ(Codes_(port, 0x80, ConnectFields(0x2000)), Codes{kOk});
        return port;
    }
    fs::path Transfer() const { return fs::path(home_.path()) / "tmp"; }

    TempHome home_;
    fs::path inbox_ = fs::path(home_.path()) / "Inbox";
    AppLog app_;
    DWORD handle_ = 0;
};

TEST_F(OppServerTest, APushedCardLandsInTheInboxAndASecondPeerWaits) {
    const WORD port = Connect();
    const WORD second = Listening();
    EXPECT_EQ(Codes_(second, 0x80, ConnectFields(0x2000)), Codes{kUnavailable});
    EXPECT_EQ(Codes_(port, 0x02, Name(u"card.vcf") + HBody(Text(std::string(kCard).substr(0, 20)))),
              Codes{kContinue});
    EXPECT_EQ(Codes_(port, 0x82, HEndBody(Text(std::string(kCard).substr(20)))), Codes{kOk});
    EXPECT_EQ(ReadFile(inbox_ / "Ada Quill.vcf"), kCard);
    EXPECT_EQ(app_.events, (std::vector<DWORD>{OPP_EVT_OPEN, OPP_EVT_PUT, OPP_EVT_PUT_DONE}));
    EXPECT_TRUE(Entries(Transfer()).empty()) << "nothing is left in the transfer folder";
    EXPECT_EQ(Codes_(port, 0x81, {}), Codes{kOk});
    EXPECT_EQ(app_.events.back(), OPP_EVT_CLOSE);
}

TEST_F(OppServerTest, KindsAndNamesThePeerMayNotPush) {
    const WORD port = Connect();
    struct Case {
        const char* what;
        Bytes headers;
        BYTE code;
    } cases[] = {
        {"a calendar where only cards are accepted", Name(u"a.vcs") + HEndBody(Text("x")), kForbidden},
        {"no name", HEndBody(Text(kCard)), kBadRequest},
        {"a name that is only \"..\"", Name(u"..") + HEndBody(Text(kCard)), kBadRequest},
        {"the Type decides over the extension", Name(u"a.vcs") + Type("text/x-vcard") + HEndBody(Text(kCard)), kOk},
        {"a path is cut to its base name", Name(u"../../evil.vcf") + HEndBody(Text(kCard)), kOk},
    };
    for (const Case& c : cases) EXPECT_EQ(Codes_(port, 0x82, c.headers), Codes{c.code}) << c.what;
    EXPECT_EQ(Entries(inbox_), (std::vector<std::string>{"Ada Quill.vcf", "Ada Quill_2.vcf"}));
    EXPECT_FALSE(fs::exists(fs::path(home_.path()).parent_path() / "evil.vcf"));
}

TEST_F(OppServerTest, APushCommandIsKeptAndReportedAfterTheClose) {
    const WORD port = Connect();
    EXPECT_EQ(Codes_(port, 0x82, Name(u"telecom/push.txt") + HEndBody(Text("SYNC:telecom/pb.vcf\r\n"))),
              Codes{kOk});
    EXPECT_TRUE(Entries(inbox_).empty()) << "a push command is not given to the store";
    EXPECT_EQ(Codes_(port, 0x81, {}), Codes{kOk});
    ASSERT_EQ(app_.events.back(), OPP_EVT_PUSH_COMMAND);
    EXPECT_TRUE(app_.paths.back().ends_with(u"push.txt"));
    EXPECT_EQ(ReadFile(Transfer() / "push.txt"), "SYNC:telecom/pb.vcf\r\n");
}

TEST_F(OppServerTest, ThePeerPullsTheBusinessCard) {
    const WORD port = Connect();
    EXPECT_EQ(Codes_(port, 0x83, Name(u"x.vcf") + Type("text/x-vcard")), Codes{kForbidden});
    EXPECT_EQ(Codes_(port, 0x83, Type("text/plain")), Codes{kNotAllowed});
    std::vector<Bytes> answer = Send(port, 0x83, Type("text/x-vcard"));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].at(0), kOk);
    Bytes body;
    ASSERT_TRUE(FindHeader(answer[0], 3, 0x49, &body));
    EXPECT_EQ(std::string(body.begin(), body.end()), kCard);
    EXPECT_EQ(app_.events.back(), OPP_EVT_GET_DONE);

    CBTOPPServiceCfg cfg;
    cfg.Read();
    cfg.m_sendBusinessCardOnRequest = 0;
    cfg.Write();
    EXPECT_EQ(Codes_(port, 0x83, Type("text/x-vcard")), Codes{kNotAllowed});
}

TEST_F(OppServerTest, AnAbortedOrCutPushLeavesNothing) {
    WORD port = Connect();
    EXPECT_EQ(Codes_(port, 0x02, Name(u"card.vcf") + HBody(Text("BEGIN:VCARD\r\n"))), Codes{kContinue});
    EXPECT_EQ(Codes_(port, 0xFF, {}), Codes{kOk});
    EXPECT_EQ(OPP_ServerSessionState(), OPP_SRV_OPEN);
    EXPECT_EQ(Codes_(port, 0x02, Name(u"card.vcf") + HBody(Text("BEGIN:VCARD\r\n"))), Codes{kContinue});
    Event(port, PORT_EV_CONNECT_ERR);
    EXPECT_TRUE(Entries(Transfer()).empty());
    EXPECT_TRUE(Entries(inbox_).empty());
    EXPECT_EQ(app_.events.back(), OPP_EVT_CLOSE);
}

TEST_F(OppServerTest, AConnectWithATargetIsRefused) {
    EXPECT_EQ(Codes_(Listening(), 0x80, ConnectFields(0x2000) + HTarget(Bytes(16, 0xF9))), Codes{kForbidden});
}

// A registration the engine refuses leaves nothing behind: the next one registers anew rather
// than reporting success for a server that is not there.
TEST_F(OppServerTest, ARefusedRegistrationIsNotTakenForARegisteredServer) {
    OPP_Server_Close(handle_);
    Settle();
    constexpr auto kIgnore = [](tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_HEADERS* h) {
        OBEX_FreeHeaders(h);
        return 0;
    };
    const tOBEX_SERVER_CBACKS holder = {
        [](tOBEX_HANDLE, tOBEX_HANDLE, WORD, tOBEX_HEADERS* h) {
            OBEX_FreeHeaders(h);
            return 0;
        },
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kIgnore};
    tOBEX_HANDLE other = 0;
    ASSERT_EQ(OBEX_ServerRegister(1, nullptr, 9, &holder, &other), OBEX_SUCCESS);  // takes channel 9
    const std::u16string inbox = Wide(inbox_.string());
    DWORD result = 0;
    OppServerRegister(inbox.c_str(), nullptr, kOppAnyType, 9, 1, App, &handle_, &result);
    EXPECT_NE(result, 0u);
    OBEX_ServerUnregister(other);
    Settle();

    OppServerRegister(inbox.c_str(), nullptr, kOppAnyType, 9, 1, App, &handle_, &result);
    ASSERT_EQ(result, 0u);
    Settle();
    Connect();
}

}  // namespace
}  // namespace obexapps_test
