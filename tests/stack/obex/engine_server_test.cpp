#include <future>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace obex_engine_test {
namespace {

struct ServerLog {
    std::vector<std::string> calls;
    tOBEX_HANDLE session = 0;
    tOBEX_HANDLE opened_by = 0;  // the server whose open callback ran last
    std::string setpath_flags;
    Bytes body;
    int fail_open = 0;
};
ServerLog* g_log = nullptr;

void Note(const std::string& what, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    g_log->calls.push_back(what);
    g_log->session = session;
    if (h != nullptr && h->body != nullptr) {
        g_log->body.insert(g_log->body.end(), h->body, h->body + h->body_len);
    }
    OBEX_FreeHeaders(h);
}

int OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE s, WORD, tOBEX_HEADERS* h) {
    g_log->opened_by = server;
    Note("open", s, h);
    return g_log->fail_open;
}
int OnSetpath(tOBEX_HANDLE, tOBEX_HANDLE s, BYTE backup, BOOLEAN create, tOBEX_HEADERS* h) {
    g_log->setpath_flags =
        "backup " + std::to_string(backup) + " create " + std::to_string(create ? 1 : 0);
    Note("setpath", s, h);
    return 0;
}
int OnPut(tOBEX_HANDLE, tOBEX_HANDLE s, BYTE final, tOBEX_HEADERS* h) {
    Note(final ? "put final" : "put", s, h);
    return 0;
}
int OnGet(tOBEX_HANDLE, tOBEX_HANDLE s, BYTE, tOBEX_HEADERS* h) {
    Note("get", s, h);
    return 0;
}

// The indications that carry only headers.
template <const char* kName>
int OnHeaders(tOBEX_HANDLE, tOBEX_HANDLE s, tOBEX_HEADERS* h) {
    Note(kName, s, h);
    return 0;
}
constexpr char kCreate[] = "create", kDelete[] = "delete", kAbort[] = "abort", kClose[] = "close";

constexpr tOBEX_SERVER_CBACKS kCallbacks = {OnOpen,
                                            OnSetpath,
                                            OnPut,
                                            OnHeaders<kCreate>,
                                            OnHeaders<kDelete>,
                                            OnGet,
                                            OnHeaders<kAbort>,
                                            OnHeaders<kClose>};

class ServerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_log = &log_;
    }
    void TearDown() override {
        g_log = nullptr;
        EngineTest::TearDown();
    }

    tOBEX_HANDLE Register(BYTE scn, const Bytes* target) {
        tOBEX_TARGET t{};
        BYTE* data = nullptr;
        if (target != nullptr) {
            t.len = static_cast<DWORD>(target->size());
            t.data = target->empty() ? nullptr : const_cast<BYTE*>(target->data());
            data = t.data;
        }
        (void)data;
        tOBEX_HANDLE h = 0;
        EXPECT_EQ(OBEX_ServerRegister(1, target != nullptr ? &t : nullptr, scn, &kCallbacks, &h),
                  OBEX_SUCCESS);
        Settle();
        return h;
    }
    WORD ListeningPort() {
        WORD last = 0;
        for (auto& [h, p] : ports_.ports) {
            if (p.open && p.is_server) {
                last = h;
            }
        }
        return last;
    }

    // A peer connects on the listening port and the server accepts (with `mtu`, 0 for its
    // own); the session's port, its answer taken.
    WORD OpenSession(tOBEX_HANDLE server, WORD peer_mtu = 0x4000, WORD mtu = 0) {
        const WORD port = ListeningPort();
        Feed(port, Packet(0x80, ConnectFields(peer_mtu)));
        EXPECT_EQ(OBEX_OpenCnf(server, log_.session, OBEX_SUCCESS, 0, mtu, nullptr), OBEX_SUCCESS);
        Settle();
        TakeTx(port);
        return port;
    }
    // A GET whose 106-byte answer the port takes 40 bytes at a time: the first part is out.
    Bytes StartPartlyWrittenGet(tOBEX_HANDLE server, WORD port) {
        Feed(port, Packet(0x83, HName("x")));
        ports_.write_cap = 40;
        tOBEX_HEADERS* h = OBEX_AllocHeaders();
        h->flags = OBEX_HDR_BODY;
        h->body = Buf(Bytes(100, 0x33));
        h->body_len = 100;
        EXPECT_EQ(OBEX_GetCnf(server, log_.session, OBEX_SUCCESS, 0, 0, h), OBEX_SUCCESS);
        Settle();
        return TakeTx(port);
    }

    // Server-role ports that are open: every session's connection and the listening ones.
    size_t OpenServerPorts() {
        size_t n = 0;
        for (auto& [h, p] : ports_.ports) {
            n += p.open && p.is_server ? 1 : 0;
        }
        return n;
    }

    ServerLog log_;
};

const Bytes kFolder = Text("folder-browsing!");

TEST_F(ServerTest, DirectedSessionTakesMultiPacketPutWhoseLastPacketHasNoConnectionId) {
    tOBEX_HANDLE server = Register(5, &kFolder);
    WORD port = ListeningPort();
    Feed(port, Packet(0x80, ConnectFields(0x2000) + HTarget(kFolder)));
    ASSERT_EQ(log_.calls, std::vector<std::string>{"open"});
    EXPECT_NE(ListeningPort(), port);  // a fresh listening port for the next peer
    ASSERT_EQ(OBEX_OpenCnf(server, log_.session, OBEX_SUCCESS, 0, 0x4000, nullptr), OBEX_SUCCESS);
    Settle();
    Bytes rsp = TakeTx(port);
    ASSERT_GE(rsp.size(), 7u);
    EXPECT_EQ(rsp[0], 0xA0);
    Bytes id, who;
    ASSERT_TRUE(FindHeader(rsp, 7, 0xCB, &id));
    EXPECT_TRUE(FindHeader(rsp, 7, 0x4A, &who));
    EXPECT_EQ(who, kFolder);
    const DWORD conn = (id[0] << 24) | (id[1] << 16) | (id[2] << 8) | id[3];

    ports_.read_chunk = 2;
    Feed(port, Packet(0x02, HConnId(conn) + HName("a.txt") + HBody(Text("hello "))));
    EXPECT_EQ(log_.calls.back(), "put");
    ASSERT_EQ(OBEX_PutCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0x90);
    Feed(port, Packet(0x82, HEndBody(Text("world"))));  // no Connection ID, no Name
    EXPECT_EQ(log_.calls.back(), "put final");
    ASSERT_EQ(OBEX_PutCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0xA0);
    EXPECT_EQ(log_.body, Text("hello world"));
    // After a PUT, any request without Connection ID, Name or Type is the session's.
    Feed(port, Packet(0x83, {}));
    EXPECT_EQ(log_.calls.back(), "get");
    ASSERT_EQ(OBEX_GetCnf(server, log_.session, OBEX_SUCCESS, 0, 1, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0xA0);

    Feed(port, Packet(0x81, HConnId(conn)));
    EXPECT_EQ(log_.calls.back(), "close");
    ASSERT_EQ(OBEX_CloseCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0xA0);
    // A CLOSE confirm for a session that has gone frees its record and succeeds.
    tOBEX_HEADERS* late = OBEX_AllocHeaders();
    EXPECT_EQ(OBEX_CloseCnf(server, log_.session, OBEX_SUCCESS, 0, late), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_ServerUnregister(server), OBEX_SUCCESS);
    Settle();
    ExpectPoolsBack();
}

TEST_F(ServerTest, PortAnswersWhatNoSessionTakes) {
    Register(5, nullptr);
    WORD port = ListeningPort();
    struct Case {
        const char* what;
        Bytes request;
        BYTE answer;
    } cases[] = {
        {"unknown opcode, skipped whole", Packet(0x84, HBody(Bytes{0x80, 0x00, 0x03})), 0xD1},
        {"CONNECT with a Connection ID", Packet(0x80, ConnectFields(255) + HConnId(77)), 0xC0},
        {"PUT before any CONNECT", Packet(0x82, HConnId(5)), 0xD3},
    };
    for (const Case& c : cases) {
        Feed(port, c.request);
        Bytes rsp = TakeTx(port);
        ASSERT_FALSE(rsp.empty()) << c.what;
        EXPECT_EQ(rsp[0], c.answer) << c.what;
        EXPECT_EQ(SplitPackets(rsp).size(), 1u) << c.what;
        Bytes id;
        if (c.answer == 0xC0) {
            EXPECT_TRUE(FindHeader(rsp, 7, 0xCB, &id)) << c.what;
        }
    }
    EXPECT_TRUE(log_.calls.empty());
}

TEST_F(ServerTest, RequestInTheWrongStateIsAnsweredBadRequestAndTheSessionClosed) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server, 255, 0x4000);
    Feed(port, Packet(0x02, HBody(Text("x"))));
    ASSERT_EQ(OBEX_PutCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port)[0], 0x90);
    Feed(port, Packet(0x85, {0x00, 0x00}));  // SETPATH in a PUT transaction
    EXPECT_EQ(TakeTx(port), Packet(0xC0, {}));
    EXPECT_EQ(log_.calls.back(), "close");
    // The port listens for the next CONNECT.
    Feed(port, Packet(0x80, ConnectFields(255)));
    EXPECT_EQ(log_.calls.back(), "open");
}

TEST_F(ServerTest, FinalPutsWithoutBodyDeleteAndWithAnEmptyEndOfBodyCreate) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server, 255);
    using Confirm =
        tOBEX_ERRORS (*)(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS*);
    struct Case {
        Bytes request;
        const char* indication;
        Confirm confirm;
    } cases[] = {{Packet(0x82, HName("a")), "delete", OBEX_DeleteCnf},
                 {Packet(0x82, HName("a") + HEndBody({})), "create", OBEX_CreateCnf},
                 {Packet(0x82, HName("a") + HBody({})), "put final", OBEX_PutCnf}};
    for (const Case& c : cases) {
        Feed(port, c.request);
        EXPECT_EQ(log_.calls.back(), c.indication);
        EXPECT_EQ(c.confirm(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
        Settle();
        EXPECT_EQ(TakeTx(port), Packet(0xA0, {})) << c.indication;
    }
    EXPECT_EQ(OBEX_PutCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_ERR_NA);
}

TEST_F(ServerTest, GetResponseLargerThanThePeerTakesGoesOutInContinueParts) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server, 255);
    Feed(port, Packet(0x83, HName("big")));
    ASSERT_EQ(log_.calls.back(), "get");
    Bytes body(600);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<BYTE>(i);
    }
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags = OBEX_HDR_END_BODY;
    h->body = Buf(body);
    h->body_len = 600;
    ASSERT_EQ(OBEX_GetCnf(server, log_.session, OBEX_SUCCESS, 0, 1, h), OBEX_SUCCESS);
    Settle();
    Bytes got;
    std::vector<BYTE> codes;
    for (int i = 0; i < 5; ++i) {
        Bytes part = TakeTx(port);
        ASSERT_FALSE(part.empty());
        codes.push_back(part[0]);
        Bytes piece;
        if (FindHeader(part, 3, 0x48, &piece) || FindHeader(part, 3, 0x49, &piece)) {
            got = got + piece;
        }
        if (part[0] == 0xA0) {
            break;
        }
        Feed(port, Packet(0x83, {}));
    }
    EXPECT_EQ(got, body);
    EXPECT_EQ(codes.back(), 0xA0);
    EXPECT_EQ(codes.front(), 0x90);
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"open", "get"}));
}

TEST_F(ServerTest, AbortDuringAPartlyWrittenResponseWaitsForThePacket) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server);
    Bytes out = StartPartlyWrittenGet(server, port);
    Feed(port, Packet(0xFF, {}));
    EXPECT_EQ(log_.calls.back(), "get");  // not yet
    for (int i = 0; i < 5 && log_.calls.back() != "abort"; ++i) {
        Event(port, PORT_EV_TXEMPTY);
        out = out + TakeTx(port);
    }
    EXPECT_EQ(log_.calls.back(), "abort");
    ASSERT_EQ(SplitPackets(out).size(), 1u);
    EXPECT_EQ(out.size(), 106u);
    ports_.write_cap = 0;
    ASSERT_EQ(OBEX_AbortCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port), Packet(0xA0, {}));
}

TEST_F(ServerTest, CloseConfirmDuringAPartlyWrittenResponseEndsTheSessionOnceThePacketIsOut) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server);
    Bytes out = StartPartlyWrittenGet(server, port);
    // The server ends the session on its own while the GET answer is going out.
    ASSERT_EQ(OBEX_CloseCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    out = out + TakeTx(port);
    for (int i = 0; i < 6 && IsOpen(port); ++i) {
        Event(port, PORT_EV_TXEMPTY);
        out = out + TakeTx(port);
    }
    const std::vector<Bytes> packets = SplitPackets(out);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 106u);
    EXPECT_EQ(packets[1], Packet(0xA0, {}));
    EXPECT_EQ(OBEX_SetServerTimeouts(server, log_.session, 0, 0), OBEX_ERR_CLOSED)
        << "the session did not end";
    EXPECT_FALSE(IsOpen(port)) << "the ended session's connection is handed back";
    ports_.write_cap = 0;
    Feed(ListeningPort(), Packet(0x80, ConnectFields(0x4000)));
    EXPECT_EQ(log_.calls.back(), "open") << "the next peer is not taken";
}

// A confirm's Name must end with its NUL unit and its Description must not be empty, as for a
// client's request; the session still takes a sound confirm afterwards.
TEST_F(ServerTest, ConfirmsWithAnUnterminatedNameOrAnEmptyDescriptionAreRefused) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server);
    Feed(port, Packet(0x83, HName("x")));
    ASSERT_EQ(log_.calls.back(), "get");
    auto text = [](std::initializer_list<WCHAR> units) {
        auto* w = reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>(units.size() * 2)));
        std::copy(units.begin(), units.end(), w);
        return w;
    };
    struct Case {
        const char* what;
        tOBEX_HEADERS* record;
    };
    tOBEX_HEADERS* no_nul = OBEX_AllocHeaders();
    no_nul->flags = OBEX_HDR_NAME;
    no_nul->name = text({'a', 'b'});
    no_nul->name_len = 2;
    tOBEX_HEADERS* empty_descr = OBEX_AllocHeaders();
    empty_descr->flags = OBEX_HDR_DESCR;
    empty_descr->descr = nullptr;
    empty_descr->descr_len = 0;
    for (const Case& c : {Case{"name without NUL", no_nul}, Case{"empty description", empty_descr}}) {
        EXPECT_EQ(OBEX_GetCnf(server, log_.session, OBEX_SUCCESS, 0, 1, c.record), OBEX_ERR_HEADER)
            << c.what;
    }
    Settle();
    EXPECT_TRUE(TakeTx(port).empty());
    ASSERT_EQ(OBEX_GetCnf(server, log_.session, OBEX_SUCCESS, 0, 1, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port), Packet(0xA0, {}));
}

// A connection error ends the session at once and hands back its connection; what a next
// device sends on the listening port is never taken as the lost session's.
TEST_F(ServerTest, ALostConnectionEndsItsSessionAndTheNextDeviceStartsAfresh) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server);
    Feed(port, Packet(0x02, HName("a") + HBody(Text("part"))));
    ASSERT_EQ(log_.calls.back(), "put");
    const WORD listening = ListeningPort();
    ASSERT_NE(listening, port);
    Event(port, PORT_EV_CONNECT_ERR);
    EXPECT_EQ(log_.calls.back(), "close");
    EXPECT_FALSE(IsOpen(port));
    log_.calls.clear();
    Feed(listening, Packet(0x82, HEndBody(Text("rest"))));  // a third device, without a CONNECT
    EXPECT_TRUE(log_.calls.empty());
    EXPECT_EQ(TakeTx(listening), Packet(0xD3, {}));
    Feed(listening, Packet(0x80, ConnectFields(0x2000)));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"open"});
}

// A response that cannot be written (the connection went under it) ends that session only.
TEST_F(ServerTest, AFailedWriteEndsTheSessionAndTheServerStays) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server);
    const WORD listening = ListeningPort();
    Feed(port, Packet(0x82, HName("a") + HEndBody(Text("x"))));
    ASSERT_EQ(log_.calls.back(), "put final");
    ports_.fail_write = true;
    ASSERT_EQ(OBEX_PutCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(log_.calls.back(), "close");
    ports_.fail_write = false;
    log_.calls.clear();
    Feed(listening, Packet(0x80, ConnectFields(0x2000)));
    EXPECT_EQ(log_.calls, std::vector<std::string>{"open"}) << "the server went with the session";
}

TEST_F(ServerTest, RefusedOpenWrittenInPartsResetsTheSessionOnceOut) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = ListeningPort();
    Feed(port, Packet(0x80, ConnectFields(0x4000)));
    ports_.write_cap = 3;
    ASSERT_EQ(OBEX_OpenCnf(server, log_.session, OBEX_ERROR, 0, 0, nullptr), OBEX_SUCCESS);
    Settle();
    Event(port, PORT_EV_TXEMPTY);
    Event(port, PORT_EV_TXEMPTY);
    EXPECT_EQ(TakeTx(port), Packet(0xD3, ConnectFields(0x4000)));
    ports_.write_cap = 0;
    Feed(port, Packet(0x80, ConnectFields(0x4000)));
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"open", "open"}));
}

TEST_F(ServerTest, IdleSessionTimesOutAndItsPortListensAgain) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server, 255);
    Tick(180);
    EXPECT_EQ(log_.calls.back(), "close");
    EXPECT_FALSE(IsOpen(port));
    EXPECT_EQ(OBEX_SetServerTimeouts(server, log_.session, 3601, 0), OBEX_ERR_PARAM);
    EXPECT_EQ(OBEX_SetServerTimeouts(server, log_.session, 0, 43201), OBEX_ERR_PARAM);
    EXPECT_EQ(OBEX_SetServerTimeouts(server, log_.session, 3600, 43200), OBEX_ERR_CLOSED);
}

TEST_F(ServerTest, ServersSharingAChannelListenOnOnePortAndTheConnectTargetChooses) {
    const Bytes folder = Text("folder-browsing!"), sync = Text("IRMC-SYNC");
    const Bytes empty;
    tOBEX_HANDLE browse = Register(7, &folder);
    tOBEX_HANDLE irmc = Register(7, &sync);
    tOBEX_HANDLE inbox = Register(7, &empty);
    ASSERT_EQ(OpenServerPorts(), 1u) << "one listening port for the channel";
    struct Case {
        const char* what;
        Bytes targets;
        tOBEX_HANDLE server;
    } cases[] = {
        {"no Target", {}, inbox},
        {"the sync Target", HTarget(sync), irmc},
        {"first Target sync, second folder", HTarget(sync) + HTarget(folder), irmc},
        {"first Target unknown, second folder", HTarget(Text("x")) + HTarget(folder), browse},
        {"unknown Target", HTarget(Text("nobody")), inbox},
    };
    std::vector<std::pair<WORD, tOBEX_HANDLE>> taken;  // port, session
    for (const Case& c : cases) {
        const WORD port = ListeningPort();
        Feed(port, Packet(0x80, ConnectFields(0x1000) + c.targets));
        ASSERT_EQ(log_.calls.back(), "open") << c.what;
        EXPECT_EQ(log_.opened_by, c.server) << c.what;
        ASSERT_EQ(OBEX_OpenCnf(c.server, log_.session, OBEX_SUCCESS, 0, 0, nullptr), OBEX_SUCCESS);
        Settle();
        EXPECT_EQ(TakeTx(port)[0], 0xA0) << c.what;
        // Every server listens again, together, on the channel's next port.
        EXPECT_NE(ListeningPort(), port) << c.what;
        EXPECT_EQ(OpenServerPorts(), taken.size() + 2) << c.what;
        taken.emplace_back(port, log_.session);
        log_.calls.clear();
    }

    // A session that ends by DISCONNECT hands back its own connection; the listening port stays.
    const auto [port, session] = taken.front();
    const WORD listening_before = ListeningPort();
    Feed(port, Packet(0x81, {}));
    ASSERT_EQ(log_.calls.back(), "close");
    ASSERT_EQ(OBEX_CloseCnf(inbox, session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port), Packet(0xA0, {}));
    EXPECT_FALSE(IsOpen(port));
    EXPECT_TRUE(IsOpen(listening_before));
    EXPECT_EQ(OpenServerPorts(), taken.size());

    // With the catch-all server gone a Target nobody serves is answered by the port.
    ASSERT_EQ(OBEX_ServerUnregister(inbox), OBEX_SUCCESS);
    Settle();
    const WORD listening = ListeningPort();
    EXPECT_TRUE(IsOpen(listening));
    Feed(listening, Packet(0x80, ConnectFields(0x1000) + HTarget(Text("nobody"))));
    EXPECT_EQ(TakeTx(listening), Packet(0xD3, ConnectFields(0)));
    ASSERT_EQ(OBEX_ServerUnregister(browse), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_ServerUnregister(irmc), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(OpenServerPorts(), 0u);
    ExpectPoolsBack();
}

TEST_F(ServerTest, SetpathHandsUpItsFlagsAndAbortIsAnsweredInEveryState) {
    tOBEX_HANDLE server = Register(5, nullptr);
    WORD port = OpenSession(server, 0x1000);

    // Backup and "do not create": create-allowed is the inverse of the second flag.
    Feed(port, Packet(0x85, Bytes{0x03, 0x00} + HName("up")));
    ASSERT_EQ(log_.calls.back(), "setpath");
    EXPECT_EQ(log_.setpath_flags, "backup 1 create 0");
    ASSERT_EQ(OBEX_SetpathCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(TakeTx(port), Packet(0xA0, {}));

    struct Case {
        const char* state;
        std::vector<Bytes> before;  // requests that lead there, each confirmed but the last
        bool confirm_last;
    } cases[] = {
        {"SESSION_CONNECTED", {}, false},
        {"PUT_INDICATED", {Packet(0x02, HName("p") + HBody(Text("a")))}, false},
        {"PUT_TRANSACTION", {Packet(0x02, HName("p") + HBody(Text("a")))}, true},
        {"GET_INDICATED", {Packet(0x83, HName("g"))}, false},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.before.size(); ++i) {
            Feed(port, c.before[i]);
            if (i + 1 < c.before.size() || c.confirm_last) {
                ASSERT_EQ(OBEX_PutCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS)
                    << c.state;
                Settle();
                TakeTx(port);
            }
        }
        Feed(port, Packet(0xFF, {}));
        ASSERT_EQ(log_.calls.back(), "abort") << c.state;
        // A confirm of what was indicated before the abort sends nothing now.
        OBEX_PutCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr);
        Settle();
        EXPECT_TRUE(TakeTx(port).empty()) << c.state;
        ASSERT_EQ(OBEX_AbortCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
        Settle();
        EXPECT_EQ(TakeTx(port), Packet(0xA0, {})) << c.state;
        // The session is idle again: a new PUT starts afresh.
        Feed(port, Packet(0x82, HName("n") + HEndBody(Text("z"))));
        EXPECT_EQ(log_.calls.back(), "put final") << c.state;
        ASSERT_EQ(OBEX_PutCnf(server, log_.session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
        Settle();
        EXPECT_EQ(TakeTx(port), Packet(0xA0, {})) << c.state;
    }
}

TEST_F(ServerTest, RegistrationRules) {
    const Bytes a = Text("AAAA"), b = Text("BBBB"), empty;
    struct Case {
        const char* what;
        const Bytes* first;
        const Bytes* second;
        tOBEX_ERRORS result;
    } cases[] = {
        {"different Targets", &a, &b, OBEX_SUCCESS},
        {"one without Target", nullptr, &a, OBEX_ERR_DUP_SERVER},
        {"same Target", &a, &a, OBEX_ERR_DUP_SERVER},
        {"two empty Targets", &empty, &empty, OBEX_ERR_DUP_SERVER},
        {"empty and a Target", &empty, &a, OBEX_SUCCESS},
    };
    BYTE scn = 10;
    for (const Case& c : cases) {
        Register(scn, c.first);
        tOBEX_TARGET t{};
        if (c.second != nullptr) {
            t.len = static_cast<DWORD>(c.second->size());
            t.data = c.second->empty() ? nullptr : const_cast<BYTE*>(c.second->data());
        }
        tOBEX_HANDLE h = 0;
        EXPECT_EQ(OBEX_ServerRegister(1, c.second != nullptr ? &t : nullptr, scn, &kCallbacks, &h),
                  c.result)
            << c.what;
        ++scn;
        Settle();
        if (scn > 13) {
            break;  // seven slots
        }
    }
    tOBEX_SERVER_CBACKS no_close = kCallbacks;
    no_close.close = nullptr;
    tOBEX_HANDLE h = 0;
    EXPECT_EQ(OBEX_ServerRegister(1, nullptr, 30, &no_close, &h), OBEX_ERR_PARAM);
}

// A channel handed back by one server and taken by the next before the BTU task has handled
// the first one's going (a service replaced on the same channel): the new server registers and,
// once both are handled, it is the one that listens there.
TEST_F(ServerTest, AChannelWhoseServerIsStillGoingCanBeRegisteredAgain) {
    const tOBEX_HANDLE going = Register(12, nullptr);
    // The BTU task is held in the server core until both the unregistration and the new
    // registration are queued.
    static std::promise<void>* gate = nullptr;
    static BtuMsgHandler core = nullptr;
    std::promise<void> open;
    gate = &open;
    core = BTU_LayerHooks().obex_server_core;
    BTU_LayerHooks().obex_server_core = [](StackMsgHeader* msg) {
        if (gate != nullptr) {
            gate->get_future().wait();
            gate = nullptr;
        }
        core(msg);
    };
    ASSERT_EQ(OBEX_ServerUnregister(going), OBEX_SUCCESS);
    tOBEX_HANDLE next = 0;
    const tOBEX_ERRORS registered = OBEX_ServerRegister(1, nullptr, 12, &kCallbacks, &next);
    open.set_value();
    Settle();
    BTU_LayerHooks().obex_server_core = core;
    ASSERT_EQ(registered, OBEX_SUCCESS);
    ASSERT_EQ(OpenServerPorts(), 1u);
    Feed(ListeningPort(), Packet(0x80, ConnectFields(0x1000)));
    ASSERT_EQ(log_.calls.back(), "open");
    EXPECT_EQ(log_.opened_by, next);
    // While the first is still registered, the channel stays its own.
    tOBEX_HANDLE third = 0;
    EXPECT_EQ(OBEX_ServerRegister(1, nullptr, 12, &kCallbacks, &third), OBEX_ERR_DUP_SERVER);
}

}  // namespace
}  // namespace obex_engine_test
