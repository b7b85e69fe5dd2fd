#include <mutex>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace obex_engine_test {
namespace {

// What the client's callbacks saw, as "name err rsp" lines, and the last record delivered.
struct ClientLog {
    std::vector<std::string> calls;
    Bytes last_body;
    DWORD last_flags = 0;
};
ClientLog* g_log = nullptr;

void Note(const char* name, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    char line[64];
    std::snprintf(line, sizeof(line), "%s %d %02x", name, err, rsp);
    g_log->calls.push_back(line);
    g_log->last_flags = h != nullptr ? h->flags : 0;
    if (h != nullptr && h->body != nullptr) {
        g_log->last_body.insert(g_log->last_body.end(), h->body, h->body + h->body_len);
    }
    OBEX_FreeHeaders(h);  // well-behaved: the record is ours
}

DWORD OnOpen(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS e, DWORD r, WORD, tOBEX_HEADERS* h) {
    Note("open", e, r, h);
    return 0;
}
DWORD OnSetpath(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS e, DWORD r, tOBEX_HEADERS* h) {
    Note("setpath", e, r, h);
    return 0;
}
DWORD OnPut(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS e, DWORD r, tOBEX_HEADERS* h) {
    Note("put", e, r, h);
    return 0;
}
DWORD OnGet(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS e, DWORD r, BYTE, tOBEX_HEADERS* h) {
    Note("get", e, r, h);
    return 0;
}
DWORD OnAbort(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS e, DWORD r, tOBEX_HEADERS* h) {
    Note("abort", e, r, h);
    return 0;
}
DWORD OnClose(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS e, DWORD r, tOBEX_HEADERS* h) {
    Note("close", e, r, h);
    return 0;
}

constexpr tOBEX_CLIENT_CBACKS kCallbacks = {OnOpen, OnSetpath, OnPut, OnGet, OnAbort, OnClose};
constexpr BYTE kPeer[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr DWORD kConnId = 0x1234;

tOBEX_HEADERS* TargetRecord(const Bytes& target) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags = OBEX_HDR_TARGET;
    h->target_count = 1;
    h->targets[0] = {static_cast<DWORD>(target.size()), Buf(target)};
    return h;
}

tOBEX_HEADERS* BodyRecord(const Bytes& body, bool end) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags = end ? OBEX_HDR_END_BODY : OBEX_HDR_BODY;
    h->body_len = static_cast<DWORD>(body.size());
    h->body = body.empty() ? nullptr : Buf(body);
    return h;
}

class ClientTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_log = &log_;
        ASSERT_EQ(OBEX_ClientRegister(1, &kCallbacks, &client_), OBEX_SUCCESS);
    }
    void TearDown() override {
        g_log = nullptr;
        EngineTest::TearDown();
    }

    // Opens a session with a Target; the peer answers with a Connection ID and a packet size.
    WORD Connect(tOBEX_HANDLE* session, DWORD conn_id = kConnId, WORD peer_mtu = 255) {
        EXPECT_EQ(OBEX_OpenReq(client_, 9, kPeer, 0x4000, TargetRecord(Text("folder")), session),
                  OBEX_SUCCESS);
        Settle();
        WORD port = OBEX_GetClientPortHandle(client_, *session);
        Bytes sent = TakeTx(port);
        EXPECT_FALSE(sent.empty());
        if (!sent.empty()) {
            EXPECT_EQ(sent[0], 0x80);
        }
        Feed(port, Packet(0xA0, ConnectFields(peer_mtu) + HConnId(conn_id)));
        EXPECT_EQ(log_.calls.back(), "open 0 20");
        log_.calls.clear();
        return port;
    }

    ClientLog log_;
    tOBEX_HANDLE client_ = 0;
};

TEST_F(ClientTest, MultiPacketPutGoesOutInPiecesAndCallsBackOnceOnTheFinalAnswer) {
    tOBEX_HANDLE session = 0;
    WORD port = Connect(&session);
    ports_.read_chunk = 1;  // the peer's answers arrive byte by byte
    Bytes body(600);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<BYTE>(i * 7);
    }
    ASSERT_EQ(OBEX_PutReq(client_, session, 1, BodyRecord(body, true)), OBEX_SUCCESS);
    Settle();
    Bytes received;
    std::vector<BYTE> codes;
    for (int packet = 0; packet < 3; ++packet) {
        Bytes sent = TakeTx(port);
        ASSERT_EQ(SplitPackets(sent).size(), 1u) << packet;
        ASSERT_LE(sent.size(), 255u);
        codes.push_back(sent[0]);
        Bytes id, piece;
        EXPECT_TRUE(FindHeader(sent, 3, 0xCB, &id));
        if (FindHeader(sent, 3, 0x48, &piece) || FindHeader(sent, 3, 0x49, &piece)) {
            received.insert(received.end(), piece.begin(), piece.end());
        }
        EXPECT_TRUE(log_.calls.empty());
        Feed(port, Packet(packet < 2 ? 0x90 : 0xA0, HConnId(kConnId)));
    }
    EXPECT_EQ(codes, (std::vector<BYTE>{0x02, 0x02, 0x82}));
    EXPECT_EQ(received, body);
    EXPECT_EQ(log_.calls, std::vector<std::string>{"put 0 20"});
}

TEST_F(ClientTest, PartlyWrittenPacketsAreFinishedByTransmitEmptyAndFlowControlEvents) {
    tOBEX_HANDLE session = 0;
    WORD port = Connect(&session, kConnId, 0x4000);
    ports_.write_cap = 100;
    ASSERT_EQ(OBEX_PutReq(client_, session, 1, BodyRecord(Bytes(250, 0x5A), true)), OBEX_SUCCESS);
    Settle();
    Bytes sent = TakeTx(port);
    EXPECT_EQ(sent.size(), 100u);
    Event(port, PORT_EV_TXEMPTY);
    Event(port, PORT_EV_FC | PORT_EV_FCS);
    sent = sent + TakeTx(port);
    ASSERT_EQ(SplitPackets(sent).size(), 1u);
    EXPECT_EQ(sent[0], 0x82);
    Feed(port, Packet(0xA0, HConnId(kConnId)));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"put 0 20"});
}

TEST_F(ClientTest, ResponsesThatBreakTheRequestsFinalFlagEndTheSession) {
    struct Case {
        BYTE final;
        BYTE answer;
    } cases[] = {{1, 0x90}, {0, 0xA0}};
    for (const Case& c : cases) {
        tOBEX_HANDLE session = 0;
        WORD port = Connect(&session);
        ASSERT_EQ(OBEX_PutReq(client_, session, c.final, BodyRecord(Bytes(10, 1), c.final)),
                  OBEX_SUCCESS);
        Settle();
        TakeTx(port);
        Feed(port, Packet(c.answer, HConnId(kConnId)));
        EXPECT_EQ(log_.calls, std::vector<std::string>{"close 2 20"}) << int(c.answer);
        EXPECT_FALSE(IsOpen(port));
        log_.calls.clear();
    }
    ExpectPoolsBack();
}

TEST_F(ClientTest, GetCollectsContinueAnswersThroughGetTransaction) {
    tOBEX_HANDLE session = 0;
    WORD port = Connect(&session);
    tOBEX_HEADERS* name = OBEX_AllocHeaders();
    name->flags = OBEX_HDR_TYPE;
    name->type = Buf(Text("x-obex/folder-listing"));
    name->type_len = 22;
    ASSERT_EQ(OBEX_GetReq(client_, session, 1, name), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0x83);
    Feed(port, Packet(0x90, HConnId(kConnId) + HBody(Text("first "))));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"get 0 10"});
    ASSERT_EQ(OBEX_GetReq(client_, session, 1, nullptr), OBEX_SUCCESS);
    Settle();
    Bytes again = TakeTx(port);
    Bytes id;
    EXPECT_TRUE(FindHeader(again, 3, 0xCB, &id));  // the engine adds its Connection ID
    Feed(port, Packet(0xA0, HConnId(kConnId) + HEndBody(Text("second"))));
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"get 0 10", "get 0 20"}));
    EXPECT_EQ(log_.last_body, Text("first second"));
    EXPECT_EQ(log_.last_flags & OBEX_HDR_CONN_ID, 0u);  // the engine's own header stays inside
}

TEST_F(ClientTest, SetpathSendsItsFlagsAndReportsTheAnswer) {
    tOBEX_HANDLE session = 0;
    WORD port = Connect(&session);
    ASSERT_EQ(OBEX_SetpathReq(client_, session, 1, 0, nullptr), OBEX_SUCCESS);
    EXPECT_EQ(OBEX_PutReq(client_, session, 1, nullptr), OBEX_ERR_NA);  // one at a time
    Settle();
    Bytes sent = TakeTx(port);
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0], 0x85);
    EXPECT_EQ(sent[3], 0x03);  // back up, do not create
    Feed(port, Packet(0xC4, HConnId(kConnId)));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"setpath 1 44"});
}

TEST_F(ClientTest, AbortInEachState) {
    tOBEX_HANDLE session = 0;
    WORD port = Connect(&session);

    // Nothing under way: answered at once, nothing sent.
    ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_TRUE(TakeTx(port).empty());
    EXPECT_EQ(log_.calls, std::vector<std::string>{"abort 0 20"});
    log_.calls.clear();

    // In a PUT transaction: sent; a Continue meanwhile is ignored; the answer ends it.
    ASSERT_EQ(OBEX_PutReq(client_, session, 0, BodyRecord(Bytes(5, 1), false)), OBEX_SUCCESS);
    Settle();
    TakeTx(port);
    Feed(port, Packet(0x90, HConnId(kConnId)));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"put 0 10"});
    ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0xFF);
    Feed(port, Packet(0x90, HConnId(kConnId)));
    Feed(port, Packet(0xA0, HConnId(kConnId)));
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"put 0 10", "abort 0 20"}));
    log_.calls.clear();

    // A second ABORT while the first is outstanding ends the session.
    ASSERT_EQ(OBEX_PutReq(client_, session, 0, BodyRecord(Bytes(5, 1), false)), OBEX_SUCCESS);
    Settle();
    Feed(port, Packet(0x90, HConnId(kConnId)));
    ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"put 0 10", "close 9 20"}));
    EXPECT_FALSE(IsOpen(port));
    ExpectPoolsBack();
}

TEST_F(ClientTest, AnUnansweredAbortIsATimeoutNotASuccess) {
    tOBEX_HANDLE session = 0;
    WORD port = Connect(&session);
    ASSERT_EQ(OBEX_PutReq(client_, session, 0, BodyRecord(Bytes(5, 1), false)), OBEX_SUCCESS);
    Settle();
    Feed(port, Packet(0x90, HConnId(kConnId)));
    ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    Feed(port, Packet(0x90, HConnId(kConnId)));  // timer down to 5 s
    log_.calls.clear();
    Tick(5);
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"abort 15 20", "close 15 20"}));
    EXPECT_FALSE(IsOpen(port));
    ExpectPoolsBack();
}

TEST_F(ClientTest, TimeoutsCloseTheSession) {
    struct Case {
        const char* what;
        bool answer;  // the peer answers the PUT, then the session idles
        int ticks;
    } cases[] = {{"no answer within the write timeout", false, 60},
                 {"idle after the last answer", true, 180}};
    for (const Case& c : cases) {
        tOBEX_HANDLE session = 0;
        WORD port = Connect(&session);
        ASSERT_EQ(OBEX_PutReq(client_, session, 1, BodyRecord(Bytes(5, 1), true)), OBEX_SUCCESS);
        Settle();
        if (c.answer) {
            Feed(port, Packet(0xA0, HConnId(kConnId)));
            log_.calls.clear();
        }
        Tick(c.ticks - 1);
        EXPECT_TRUE(log_.calls.empty()) << c.what;
        Tick();
        EXPECT_EQ(log_.calls, std::vector<std::string>{"close 15 20"}) << c.what;
        EXPECT_FALSE(IsOpen(port));
        log_.calls.clear();
    }
    ExpectPoolsBack();
}

TEST_F(ClientTest, DisconnectDuringAPartlyWrittenPacketWaitsAndSessionWaitingToCloseTimesOut) {
    tOBEX_HANDLE session = 0;
    WORD port = Connect(&session, kConnId, 0x4000);
    ports_.write_cap = 50;
    ASSERT_EQ(OBEX_PutReq(client_, session, 0, BodyRecord(Bytes(200, 3), false)), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    Bytes stream = TakeTx(port);
    for (int i = 0; i < 10 && SplitPackets(stream).size() < 3; ++i) {
        Event(port, PORT_EV_TXEMPTY);
        stream = stream + TakeTx(port);
    }
    // Both queued requests went out, in order, after the PUT packet.
    std::vector<Bytes> packets = SplitPackets(stream);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0][0], 0x02);
    EXPECT_EQ(packets[1][0], 0xFF);
    EXPECT_EQ(packets[2][0], 0x81);
    EXPECT_TRUE(log_.calls.empty());
    Tick(60);  // waiting to close, the port never reports the packet gone
    EXPECT_EQ(log_.calls, std::vector<std::string>{"close 15 20"});
    ExpectPoolsBack();

    // Once the port reports the DISCONNECT gone, the session ends without waiting for an answer.
    ports_.write_cap = 0;
    port = Connect(&session);
    ASSERT_EQ(OBEX_PutReq(client_, session, 0, BodyRecord(Bytes(5, 1), false)), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    Event(port, PORT_EV_TXEMPTY);
    EXPECT_EQ(log_.calls, std::vector<std::string>{"close 0 20"});
}

TEST_F(ClientTest, DisconnectWhenIdleAndPortClosingWhileWaitingForItsAnswer) {
    tOBEX_HANDLE session = 0;
    WORD port = Connect(&session);
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0x81);
    Event(port, PORT_EV_CONNECT_ERR);
    EXPECT_EQ(log_.calls, std::vector<std::string>{"close 0 20"});
    log_.calls.clear();

    port = Connect(&session);
    Event(port, PORT_EV_CONNECT_ERR);  // any other state: closed
    EXPECT_EQ(log_.calls, std::vector<std::string>{"close 9 20"});
    ExpectPoolsBack();
}

TEST_F(ClientTest, AuthenticationChallengeIsHandedUpAndTheAnswerGoesOutOnTheSamePort) {
    tOBEX_HANDLE session = 0;
    ASSERT_EQ(OBEX_OpenReq(client_, 9, kPeer, 0x4000, TargetRecord(Text("folder")), &session),
              OBEX_SUCCESS);
    Settle();
    WORD port = OBEX_GetClientPortHandle(client_, session);
    TakeTx(port);
    Bytes nonce = {0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Feed(port, Packet(0xC1, ConnectFields(0x4000) + HSeq(0x4D, nonce)));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"open 1 41"});
    EXPECT_TRUE(log_.last_flags & OBEX_HDR_AUTH_CHAL);

    tOBEX_HEADERS* answer = TargetRecord(Text("folder"));
    answer->flags |= OBEX_HDR_AUTH_RESP;
    answer->auth_resp_count = 1;
    answer->auth_resp[0] = {0x00, 16, Buf(Bytes(16, 0xAB))};
    ASSERT_EQ(OBEX_AuthReq(client_, session, answer), OBEX_SUCCESS);
    Settle();
    Bytes sent = TakeTx(port);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], 0x80);
    Bytes digest;
    EXPECT_TRUE(FindHeader(sent, 7, 0x4E, &digest));
    Feed(port, Packet(0xA0, ConnectFields(0x4000) + HConnId(7)));
    EXPECT_EQ(log_.calls.back(), "open 0 20");

    // Without a challenge the refusal ends the session.
    tOBEX_HANDLE other = 0;
    ASSERT_EQ(OBEX_OpenReq(client_, 4, kPeer, 0x4000, nullptr, &other), OBEX_SUCCESS);
    Settle();
    WORD other_port = OBEX_GetClientPortHandle(client_, other);
    Feed(other_port, Packet(0xC1, ConnectFields(0x4000)));
    EXPECT_EQ(log_.calls.back(), "close 1 41");
}

TEST_F(ClientTest, SessionsWithConnectionIdsShareOnePortAndAreRoutedById) {
    tOBEX_HANDLE first = 0, second = 0;
    WORD port = Connect(&first, 11);
    ASSERT_EQ(OBEX_OpenReq(client_, 9, kPeer, 0x4000, TargetRecord(Text("other")), &second),
              OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(OBEX_GetClientPortHandle(client_, second), port);
    EXPECT_EQ(ports_.ports.size(), 1u);
    TakeTx(port);
    Feed(port, Packet(0xA0, ConnectFields(255) + HConnId(22)));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"open 0 20"});
    log_.calls.clear();

    ASSERT_EQ(OBEX_PutReq(client_, first, 1, BodyRecord(Text("one"), true)), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_PutReq(client_, second, 1, BodyRecord(Text("two"), true)), OBEX_SUCCESS);
    Settle();
    Feed(port, Packet(0xA0, {}));  // no Connection ID on a shared port: dropped
    EXPECT_TRUE(log_.calls.empty());
    Feed(port, Packet(0xC3, HConnId(22)));
    Feed(port, Packet(0xA0, HConnId(11)));
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"put 1 43", "put 0 20"}));

    // A session without Target cannot join the port.
    tOBEX_HANDLE plain = 0;
    log_.calls.clear();
    ASSERT_EQ(OBEX_OpenReq(client_, 9, kPeer, 0x4000, nullptr, &plain), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(log_.calls, std::vector<std::string>{"close 3 20"});

    // A connection error closes both sessions; the port goes once.
    log_.calls.clear();
    Event(port, PORT_EV_CONNECT_ERR);
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"close 9 20", "close 9 20"}));
    EXPECT_EQ(ports_.removed, std::vector<WORD>{port});
    ExpectPoolsBack();
}

TEST_F(ClientTest, AnAnswerOfAnotherSessionWhileASecondConnectIsOutstandingReachesItsSession) {
    tOBEX_HANDLE first = 0, second = 0;
    WORD port = Connect(&first, 11);
    ASSERT_EQ(OBEX_PutReq(client_, first, 1, BodyRecord(Text("one"), true)), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_OpenReq(client_, 9, kPeer, 0x4000, TargetRecord(Text("other")), &second),
              OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(OBEX_GetClientPortHandle(client_, second), port);
    TakeTx(port);
    Feed(port, Packet(0xA0, HConnId(11)));  // the PUT's answer, before the CONNECT's
    EXPECT_EQ(log_.calls, std::vector<std::string>{"put 0 20"});
    Feed(port, Packet(0xA0, ConnectFields(255) + HConnId(22)));
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"put 0 20", "open 0 20"}));
    Event(port, PORT_EV_CONNECT_ERR);
    ExpectPoolsBack();
}

// An answer a session cannot place ends that session; the client's session with another device
// goes on.
TEST_F(ClientTest, AnAnswerThatFitsNoStateEndsOnlyItsSession) {
    enum class Stage { kIdle, kDisconnecting, kConnecting };
    struct Case {
        const char* what;
        Stage stage;
        Bytes answer;
    };
    const Case cases[] = {
        {"unsolicited answer while idle", Stage::kIdle, Packet(0xA0, HConnId(5))},
        {"error answer to DISCONNECT", Stage::kDisconnecting, Packet(0xC3, HConnId(5))},
        {"Continue to CONNECT", Stage::kConnecting, Packet(0x90, ConnectFields(255))},
    };
    constexpr BYTE kOtherPeer[6] = {0x00, 0x1B, 0xDC, 0x09, 0x09, 0x09};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tOBEX_HANDLE other = 0;
        ASSERT_EQ(OBEX_OpenReq(client_, 3, kOtherPeer, 0x4000, nullptr, &other), OBEX_SUCCESS);
        Settle();
        const WORD other_port = OBEX_GetClientPortHandle(client_, other);
        TakeTx(other_port);
        Feed(other_port, Packet(0xA0, ConnectFields(255)));
        tOBEX_HANDLE session = 0;
        WORD port = 0;
        if (c.stage == Stage::kConnecting) {
            ASSERT_EQ(OBEX_OpenReq(client_, 9, kPeer, 0x4000, nullptr, &session), OBEX_SUCCESS);
            Settle();
            port = OBEX_GetClientPortHandle(client_, session);
        } else {
            port = Connect(&session, 5);
        }
        if (c.stage == Stage::kDisconnecting) {
            ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
            Settle();
        }
        TakeTx(port);
        log_.calls.clear();
        Feed(port, c.answer);
        EXPECT_EQ(log_.calls, std::vector<std::string>{"close 2 00"});
        EXPECT_FALSE(IsOpen(port));
        ASSERT_TRUE(IsOpen(other_port));
        ASSERT_EQ(OBEX_PutReq(client_, other, 1, BodyRecord(Text("still"), true)), OBEX_SUCCESS);
        Settle();
        EXPECT_EQ(TakeTx(other_port)[0], 0x82);
        Feed(other_port, Packet(0xA0, {}));
        EXPECT_EQ(log_.calls.back(), "put 0 20");
        log_.calls.clear();
        ASSERT_EQ(OBEX_CloseReq(client_, other, nullptr), OBEX_SUCCESS);
        Settle();
        Feed(other_port, Packet(0xA0, {}));
    }
    ExpectPoolsBack();
}

TEST_F(ClientTest, StreamResynchronisesOnBadStartsButNotInsideAFramedPacket) {
    tOBEX_HANDLE session = 0;
    ASSERT_EQ(OBEX_OpenReq(client_, 9, kPeer, 0x4000, nullptr, &session), OBEX_SUCCESS);
    Settle();
    WORD port = OBEX_GetClientPortHandle(client_, session);
    // A stray byte, then a length that no packet has, then the answer.
    Feed(port, Bytes{0x00} + Bytes{0xA0, 0x00, 0x04} + Packet(0xA0, ConnectFields(300)));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"open 0 20"});
}

TEST_F(ClientTest, ApiChecksAndRecordOwnership) {
    tOBEX_HANDLE session = 0;
    // A refused request frees the record it was handed (the pools tell).
    EXPECT_EQ(OBEX_PutReq(client_, 0x00010003, 1, BodyRecord(Bytes(4, 1), true)), OBEX_ERR_CLOSED);
    EXPECT_EQ(OBEX_PutReq(0x00010005, 1, 1, BodyRecord(Bytes(4, 1), true)), OBEX_ERR_UNK_APP);
    EXPECT_EQ(OBEX_ReOpenReq(client_, 9, kPeer, 0, BodyRecord(Bytes(4, 1), true), 0),
              OBEX_ERR_CLOSED);
    EXPECT_EQ(OBEX_SetClientWriteTimeout(0xFFFF, 0xFFFF, 3601), OBEX_ERR_PARAM);
    WORD port = Connect(&session);
    EXPECT_EQ(OBEX_SetClientWriteTimeout(client_, session, 0), OBEX_SUCCESS);
    // Forbidden bits in a record are refused and the record still freed.
    tOBEX_HEADERS* bad = BodyRecord(Bytes(4, 1), true);
    bad->flags |= OBEX_HDR_TIME4;
    EXPECT_EQ(OBEX_PutReq(client_, session, 1, bad), OBEX_ERR_HEADER);
    tOBEX_HANDLE more[4];
    BYTE scn = 2;  // each on its own channel, so none is refused and freed meanwhile
    for (tOBEX_HANDLE& h : more) {
        ASSERT_EQ(OBEX_OpenReq(client_, scn++, kPeer, 0x4000, nullptr, &h), OBEX_SUCCESS);
    }
    tOBEX_HANDLE sixth = 1;
    EXPECT_EQ(OBEX_OpenReq(client_, 2, kPeer, 0x4000, nullptr, &sixth), OBEX_ERR_RESOURCES);
    EXPECT_EQ(sixth, 0u);
    Settle();
    log_.calls.clear();
    ASSERT_EQ(OBEX_ClientUnregister(client_), OBEX_SUCCESS);
    Settle();
    EXPECT_TRUE(log_.calls.empty());  // no callback after unregistering
    EXPECT_FALSE(IsOpen(port));
    EXPECT_EQ(OBEX_PutReq(client_, session, 1, nullptr), OBEX_ERR_UNK_APP);
    ExpectPoolsBack();
}

}  // namespace
}  // namespace obex_engine_test
