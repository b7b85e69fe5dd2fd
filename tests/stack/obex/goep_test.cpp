// GOEP's requests and confirms as the peer sees them, over the engine and the fake port layer.
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "stack/obex/goep.h"

namespace obex_engine_test {
namespace {

std::vector<std::string>* g_calls = nullptr;
tOBEX_HANDLE g_session = 0;
bool g_keep_records = true;  // well-behaved: the records given to callbacks are theirs

void Note(const char* what, tOBEX_HEADERS* h) {
    g_calls->push_back(what);
    if (g_keep_records) {
        OBEX_FreeHeaders(h);
    }
}

DWORD COpen(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, WORD, tOBEX_HEADERS* h) {
    Note("open", h);
    return 0;
}
DWORD CRsp(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* h) {
    Note("rsp", h);
    return 0;
}
DWORD CGet(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, BYTE, tOBEX_HEADERS* h) {
    Note("get", h);
    return 0;
}
constexpr tOBEX_CLIENT_CBACKS kClient = {COpen, CRsp, CRsp, CGet, CRsp, CRsp};

int SOpen(tOBEX_HANDLE, tOBEX_HANDLE s, WORD, tOBEX_HEADERS* h) {
    g_session = s;
    Note("open", h);
    return 0;
}
int SSetpath(tOBEX_HANDLE, tOBEX_HANDLE s, BYTE, BOOLEAN, tOBEX_HEADERS* h) {
    g_session = s;
    Note("setpath", h);
    return 0;
}
int SPut(tOBEX_HANDLE, tOBEX_HANDLE s, BYTE, tOBEX_HEADERS* h) {
    g_session = s;
    Note("put", h);
    return 0;
}
int SOther(tOBEX_HANDLE, tOBEX_HANDLE s, tOBEX_HEADERS* h) {
    g_session = s;
    Note("other", h);
    return 0;
}
int SGet(tOBEX_HANDLE, tOBEX_HANDLE s, BYTE, tOBEX_HEADERS* h) {
    g_session = s;
    Note("get", h);
    return 0;
}
constexpr tOBEX_SERVER_CBACKS kServer = {SOpen,  SSetpath, SPut,   SOther,
                                         SOther, SGet,     SOther, SOther};

constexpr BYTE kPeer[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

WCHAR* WideBuf(const std::u16string& text) {
    auto* p = reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>((text.size() + 1) * 2)));
    std::memcpy(p, text.c_str(), (text.size() + 1) * 2);
    return p;
}
char* TextBuf(const std::string& text) {
    char* p = reinterpret_cast<char*>(OBEX_GetBuf(static_cast<WORD>(text.size() + 1)));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

class GoepTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_calls = &calls_;
    }
    void TearDown() override {
        g_calls = nullptr;
        g_keep_records = true;
        EngineTest::TearDown();
    }

    // A client session connected to the peer; returns its port.
    WORD OpenClient(BYTE well_behaved) {
        g_keep_records = well_behaved != 0;
        EXPECT_EQ(OBEX_ClientRegister(well_behaved, &kClient, &client_), OBEX_SUCCESS);
        EXPECT_EQ(GOEP_OpenReq(client_, &session_, 4, kPeer, nullptr), OBEX_SUCCESS);
        Settle();
        const WORD port = OBEX_GetClientPortHandle(client_, session_);
        EXPECT_EQ(TakeTx(port), Packet(0x80, ConnectFields(0x4000)));
        Feed(port, Packet(0xA0, ConnectFields(0x1000)));
        return port;
    }
    // A server with a connected, opened session; returns its port.
    WORD OpenServer() {
        EXPECT_EQ(OBEX_ServerRegister(1, nullptr, 6, &kServer, &server_), OBEX_SUCCESS);
        Settle();
        WORD port = 0;
        for (auto& [h, p] : ports_.ports) {
            port = p.open && p.is_server ? h : port;
        }
        Feed(port, Packet(0x80, ConnectFields(0x1000)));
        return port;
    }

    std::vector<std::string> calls_;
    tOBEX_HANDLE client_ = 0, session_ = 0, server_ = 0;
};

TEST_F(GoepTest, RequestsCarryNameTypeAndBodyAsThePeerExpects) {
    const WORD port = OpenClient(1);
    struct Case {
        const char* what;
        std::function<tOBEX_ERRORS()> call;
        Bytes packet;
    } cases[] = {
        {"non-final PUT: Name and Body",
         [&] {
             return GOEP_PutReq(client_, session_, 0, WideBuf(u"a"), Buf(Text("xy")), 2, nullptr);
         },
         Packet(0x02, HName("a") + HBody(Text("xy")))},
        {"final PUT of nothing: an empty End of Body, the peer's create",
         [&] { return GOEP_PutReq(client_, session_, 1, WideBuf(u"e"), nullptr, 0, nullptr); },
         Packet(0x82, HName("e") + HEndBody({}))},
        {"GET: Name and Type with its NUL",
         [&] { return GOEP_GetReq(client_, session_, WideBuf(u"b"), TextBuf("x/y"), 1, nullptr); },
         Packet(0x83, HName("b") + HSeq(0x42, Text(std::string("x/y", 4))))},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.call(), OBEX_SUCCESS) << c.what;
        Settle();
        EXPECT_EQ(TakeTx(port), c.packet) << c.what;
        Feed(port, Packet(c.packet[0] == 0x02 ? 0x90 : 0xA0, {}));
    }
    EXPECT_EQ(calls_, (std::vector<std::string>{"open", "rsp", "rsp", "get"}));
    ASSERT_EQ(OBEX_ClientUnregister(client_), OBEX_SUCCESS);
    Settle();
    ExpectPoolsBack();
}

TEST_F(GoepTest, RefusedPutFreesItsRecordOnceWhoeverOwnsIt) {
    // Well-behaved: the engine has freed the refused record; GOEP must not free it again.
    // Otherwise the engine worked on a copy and GOEP frees its own.
    for (BYTE well_behaved : {1, 0}) {
        SCOPED_TRACE(well_behaved);
        OpenClient(well_behaved);
        EXPECT_EQ(
            GOEP_PutReq(client_, session_ + 0x10000, 1, WideBuf(u"n"), Buf(Text("b")), 1, nullptr),
            OBEX_ERR_CLOSED);
        EXPECT_EQ(GOEP_PutReq(client_, session_, 1, WideBuf(u"n"), Buf(Text("b")), 1, nullptr),
                  OBEX_SUCCESS);
        Settle();
        ASSERT_EQ(OBEX_ClientUnregister(client_), OBEX_SUCCESS);
        Settle();
    }
    ExpectPoolsBack();  // and the fixture finds no double free
}

TEST_F(GoepTest, ChallengedConnectIsAnsweredWithTheResponseTripletsOnTheSameSession) {
    ASSERT_EQ(OBEX_ClientRegister(1, &kClient, &client_), OBEX_SUCCESS);
    ASSERT_EQ(GOEP_OpenReq(client_, &session_, 4, kPeer, nullptr), OBEX_SUCCESS);
    Settle();
    const WORD port = OBEX_GetClientPortHandle(client_, session_);
    TakeTx(port);
    Feed(port, Packet(0xC1, ConnectFields(0x1000) + HSeq(0x4D, Bytes{0x00, 2, 7, 7})));
    ASSERT_EQ(calls_, std::vector<std::string>{"open"});

    auto triplets = [](int count) {
        auto* t = reinterpret_cast<tOBEX_TRIPLET*>(
            OBEX_GetBuf(static_cast<WORD>(count * sizeof(tOBEX_TRIPLET))));
        t[0] = {0x00, 2, Buf(Bytes{0xD1, 0xD2})};
        for (int i = 1; i < count; ++i) {
            t[i] = {static_cast<BYTE>(i), 1, Buf(Text("u"))};
        }
        return t;
    };
    // Refused without a record or with too many triplets; what was handed over is freed.
    EXPECT_EQ(GOEP_OpenReqWithAuth(client_, session_, triplets(2), 2, nullptr), OBEX_FAIL);
    tOBEX_HEADERS* unused = OBEX_AllocHeaders();
    EXPECT_EQ(GOEP_OpenReqWithAuth(client_, session_, triplets(4), 4, unused), OBEX_FAIL);
    OBEX_FreeHeaders(unused);

    ASSERT_EQ(GOEP_OpenReqWithAuth(client_, session_, triplets(2), 2, OBEX_AllocHeaders()),
              OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port), Packet(0x80, ConnectFields(0x4000) +
                                             HSeq(0x4E, Bytes{0x00, 2, 0xD1, 0xD2, 0x01, 1, 'u'})));
    Feed(port, Packet(0xA0, ConnectFields(0x1000)));
    EXPECT_EQ(calls_, (std::vector<std::string>{"open", "open"}));
    ASSERT_EQ(OBEX_ClientUnregister(client_), OBEX_SUCCESS);
    Settle();
    ExpectPoolsBack();
}

TEST_F(GoepTest, ConfirmsCarryWhoAndBodyAsThePeerExpects) {
    const WORD port = OpenServer();
    ASSERT_EQ(GOEP_OpenCnf(server_, g_session, RSP_OK, nullptr, 0, 0x4000, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port), Packet(0xA0, ConnectFields(0x4000) + HWho({})))
        << "Who goes out even when empty";
    struct Case {
        const char* what;
        Bytes body;
        BYTE final;
        Bytes answer;
    } cases[] = {
        {"no body: no body header", {}, 0, Packet(0x90, {})},
        {"more to come: Body", Text("ab"), 0, Packet(0x90, HBody(Text("ab")))},
        {"last part: End of Body", Text("cd"), 1, Packet(0xA0, HEndBody(Text("cd")))},
    };
    for (const Case& c : cases) {
        Feed(port, Packet(0x83, HName("x")));
        ASSERT_EQ(calls_.back(), "get") << c.what;
        BYTE* body = c.body.empty() ? nullptr : Buf(c.body);
        ASSERT_EQ(GOEP_GetCnf(server_, g_session, body, static_cast<DWORD>(c.body.size()), c.final,
                              0, nullptr),
                  OBEX_SUCCESS)
            << c.what;
        Settle();
        EXPECT_EQ(TakeTx(port), c.answer) << c.what;
    }
    Feed(port, Packet(0x82, HName("p") + HEndBody(Text("z"))));
    ASSERT_EQ(GOEP_PutCnf(server_, g_session, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port), Packet(0xA0, {}));
}

TEST_F(GoepTest, ChallengeRefusesTheConnectAndTheAnsweredConnectOpensOnTheSamePort) {
    const WORD port = OpenServer();
    const Bytes nonce(16, 0x5A);
    auto* challenge = reinterpret_cast<tOBEX_TRIPLET*>(OBEX_GetBuf(sizeof(tOBEX_TRIPLET)));
    challenge[0] = {0x00, 16, Buf(nonce)};
    ASSERT_EQ(GOEP_OpenUnauthorizedCnf(server_, g_session, challenge, 1, nullptr), OBEX_SUCCESS);
    Settle();
    Bytes tlv{0x00, 16};
    EXPECT_EQ(TakeTx(port), Packet(0xC1, ConnectFields(0x4000) + HSeq(0x4D, tlv + nonce)));
    // The peer answers on the same connection with its digest.
    Feed(port, Packet(0x80, ConnectFields(0x1000) + HSeq(0x4E, Bytes{0x00, 16} + Bytes(16, 1))));
    EXPECT_EQ(calls_, (std::vector<std::string>{"open", "open"}));
    ASSERT_EQ(GOEP_OpenCnf(server_, g_session, RSP_OK, nullptr, 0, 0x4000, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0xA0);

    // Too many triplets are refused and nothing handed over is lost.
    auto* four = reinterpret_cast<tOBEX_TRIPLET*>(OBEX_GetBuf(4 * sizeof(tOBEX_TRIPLET)));
    for (int i = 0; i < 4; ++i) {
        four[i] = {static_cast<BYTE>(i), 1, Buf(Bytes{1})};
    }
    EXPECT_EQ(GOEP_OpenUnauthorizedCnf(server_, g_session, four, 4, nullptr), OBEX_FAIL);
    ASSERT_EQ(OBEX_ServerUnregister(server_), OBEX_SUCCESS);
    Settle();
    ExpectPoolsBack();
}

}  // namespace
}  // namespace obex_engine_test
