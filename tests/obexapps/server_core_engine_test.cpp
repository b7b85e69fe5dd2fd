// A one-session push server written on the OBEX server core, over the OBEX engine and a fake
// port layer: what the object push, imaging and sync servers build on. The test plays the peers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "obex_files.h"
#include "obexapps/obex_server_core.h"
#include "stack/obex/engine_fixture.h"
#include "support/temp_home.h"

namespace obexapps_test {
namespace {

using obex_engine_test::Bytes;
using obex_engine_test::ConnectFields;
using obex_engine_test::HBody;
using obex_engine_test::HEndBody;
using obex_engine_test::HSeq;
using obex_engine_test::Packet;
using obex_engine_test::SplitPackets;
using obex_engine_test::Text;
using obex_engine_test::operator+;

// ---------------------------------------------------------------------------------------------
// The server

struct PushSession : ObexServerSession {
    ObexIncomingFile file;
    WCHAR path[kBtPartialPathChars];
};

enum : DWORD { kClosed, kOpenPending, kOpen, kPutPending, kPut };
enum : DWORD { kEvtOpen, kEvtPut, kEvtPutDone, kEvtClose };

const char* const kNames[] = {"Closed", "Open Pending", "Open", "Put Pending", "Put"};
const ObexAnswerRoute kRoutes[] = {{kOpenPending, kEvtOpen}, {kPutPending, kEvtPut}};
const DWORD kNotices[] = {kEvtPutDone};

std::u16string g_inbox;
void Apply(ObexServerSession& s, DWORD event, DWORD result, const WCHAR* text);
void Release(ObexServerSession& s) {
    static_cast<PushSession&>(s).file.Discard();
}
const WCHAR* Inbox(const ObexServerSession&) {
    return g_inbox.c_str();
}

const ObexServerDescription kPush = {
    "PUSH:  ",    "PUSH Server: ", kNames,   "Unknown", kClosed, kOpenPending, kOpen, kEvtClose,
    kObexNoEvent, kRoutes,         kNotices, {},        Apply,   Release,      Inbox, nullptr};
ObexCallbackGate g_gate;
ObexServerCore<PushSession, 1> g_push(kPush, g_gate);

void ConfirmPut(PushSession& s, tOBEX_ERRORS err, BYTE rsp) {
    OBEX_PutCnf(g_push.Handle(), s.handle, err, rsp, nullptr);
}

void WritePending(PushSession& s) {
    tOBEX_HEADERS* h = std::exchange(s.pendingHeaders, nullptr);
    const bool has_body = h != nullptr && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) != 0;
    const bool written = !has_body || s.file.Write(h->body, h->body_len);
    OBEX_FreeHeaders(h);
    if (!written) {
        s.file.Discard();
        g_push.SetState(s, kOpen, "Write Failed");
        ConfirmPut(s, OBEX_FAIL, RSP_DATABASE_FULL);
    } else if (s.pendingFinal == 0) {
        ConfirmPut(s, OBEX_SUCCESS, RSP_CONTINUE);
    } else {
        BYTE category = 0;
        const bool named = s.file.Commit(s.path, false, &category);
        g_push.CallApp(s, kEvtPutDone, s.path);
        g_push.SetState(s, kOpen, "Last Put");
        ConfirmPut(s, named ? OBEX_SUCCESS : OBEX_FAIL, named ? RSP_OK : RSP_CONFLICT);
    }
}

// Called by Apply before it carries an answer out, when set.
void (*g_beforeApply)() = nullptr;

void Apply(ObexServerSession& base, DWORD event, DWORD result, const WCHAR* text) {
    auto& s = static_cast<PushSession&>(base);
    if (g_beforeApply != nullptr) {
        g_beforeApply();
    }
    if (event == kEvtOpen) {
        if (result != AUTHORIZED) {
            g_push.EndSession(s, "Open Denied", OBEX_FAIL, RSP_SERVICE_UNAVAILABLE,
                              ObexDescription(text));
            return;
        }
        g_push.SetState(s, kOpen, "Open Authorization");
        OBEX_OpenCnf(g_push.Handle(), s.handle, OBEX_SUCCESS, RSP_OK, 0x4000, nullptr);
        return;
    }
    BYTE category = 0;
    if (result != AUTHORIZED || !s.file.Open(s.path, &category)) {
        OBEX_FreeHeaders(std::exchange(s.pendingHeaders, nullptr));
        g_push.SetState(s, kOpen, "Put Refused");
        ConfirmPut(s, OBEX_FAIL,
                   result != AUTHORIZED ? RSP_FORBIDDEN : ObexOpenFailureResponse(category));
        return;
    }
    g_push.SetState(s, kPut, "Put Authorization");
    WritePending(s);
}

int OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    PushSession* s = g_push.Claim(session);
    if (s == nullptr) {
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_SERVICE_UNAVAILABLE, 0, nullptr);
        return 0;
    }
    g_push.BeginSession(*s, session);
    g_push.Ask(*s, kOpenPending, "Open Indication", kEvtOpen, nullptr);
    return 0;
}

int OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers) {
    PushSession* s = g_push.Find(server, session);
    if (s == nullptr) {
        OBEX_FreeHeaders(headers);
        OBEX_PutCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    BtFileRoot confine = g_push.Confine(*s);
    if (s->state == kPut) {
        s->pendingHeaders = headers;
        s->pendingFinal = final;
        WritePending(*s);
        return 0;
    }
    if (s->state != kOpen) {
        OBEX_FreeHeaders(headers);
        g_push.ForceClose(*s, ObexForcedEnd::kAnswerPeerAndTellApp);
        return 0;
    }
    if (ObexCheckName(headers, 256) != ObexNameFault::kNone) {
        OBEX_FreeHeaders(headers);
        ConfirmPut(*s, OBEX_FAIL, RSP_BAD_REQUEST);
        return 0;
    }
    s->path[0] = 0;
    btAppendPath(s->path, g_inbox.c_str());
    btAppendPath(s->path, headers->name);
    s->pendingHeaders = headers;
    s->pendingFinal = final;
    g_push.Ask(*s, kPutPending, "Put Indication", kEvtPut, s->path);
    return 0;
}

int OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    if (PushSession* s = g_push.Find(server, session)) {
        g_push.ForceClose(*s, ObexForcedEnd::kTellApp);
    }
    OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    if (PushSession* s = g_push.Find(server, session)) {
        s->file.Discard();
        if (g_push.NoteAbort(*s)) {
            g_push.SetState(*s, kOpen, "Abort");
        }
    }
    OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int Refuse(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    OBEX_DeleteCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}
int RefuseSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, BOOLEAN, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_SetpathCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}
int RefuseGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_GetCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, 1, nullptr);
    return 0;
}

constexpr tOBEX_SERVER_CBACKS kCallbacks = {
    ObexGated<g_gate, OnOpen>::Run, ObexGated<g_gate, RefuseSetpath>::Run,
    ObexGated<g_gate, OnPut>::Run,  ObexGated<g_gate, Refuse>::Run,
    ObexGated<g_gate, Refuse>::Run, ObexGated<g_gate, RefuseGet>::Run,
    ObexGated<g_gate, OnAbort>::Run, ObexGated<g_gate, OnClose>::Run};

// ---------------------------------------------------------------------------------------------
// The peer

struct AppLog {
    std::vector<DWORD> events;
    DWORD openAnswer = AUTHORIZED;
};
AppLog* g_app = nullptr;

AuthorizationResult App(DWORD event, const BYTE*, const BYTE*, const char*, tOBEX_HANDLE,
                        const WCHAR*) {
    g_app->events.push_back(event);
    return static_cast<AuthorizationResult>(event == kEvtOpen ? g_app->openAnswer : AUTHORIZED);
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

constexpr BYTE kOk = 0xA0, kContinue = 0x90, kBadRequest = 0xC0, kUnavailable = 0xD3;

class ServerCoreEngineTest : public obex_engine_test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_app = &app_;
        g_inbox = dir_.wide();
        tOBEX_HANDLE handle = 0;
        g_gate.Exclusive([&] {
            ASSERT_EQ(OBEX_ServerRegister(1, nullptr, 9, &kCallbacks, &handle), OBEX_SUCCESS);
            g_push.Registered(handle, App);
        });
        Settle();
    }
    void TearDown() override {
        g_gate.Exclusive([] { OBEX_ServerUnregister(g_push.Unregistering()); });
        Settle();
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
    // Connects a peer on `port` while the application holds its open answer back: the session
    // the open waits on.
    tOBEX_HANDLE ConnectAwaitingTheOpenAnswer(WORD port) {
        app_.openAnswer = PENDING;
        EXPECT_EQ(Send(port, 0x80, ConnectFields(0x2000)), std::vector<BYTE>{});
        const tOBEX_HANDLE session = g_push.Sessions()[0].handle;
        EXPECT_NE(session, 0u);
        return session;
    }
    // The response codes of what one packet on a port brought back.
    std::vector<BYTE> Send(WORD port, BYTE opcode, const Bytes& rest) {
        Feed(port, Packet(opcode, rest));
        std::vector<BYTE> codes;
        for (const Bytes& p : SplitPackets(TakeTx(port))) {
            codes.push_back(p.at(0));
        }
        return codes;
    }

    TempHome home_;
    ScratchFolder dir_;
    AppLog app_;
};

using Codes = std::vector<BYTE>;

// One session at a time: a second peer is turned away while the first keeps working, and the
// first one's late answer is carried out by the BTU task, without waiting for its next tick.
TEST_F(ServerCoreEngineTest, OneSessionAtATimeWithTheApplicationsLateAnswer) {
    const WORD first = Listening();
    const tOBEX_HANDLE session = ConnectAwaitingTheOpenAnswer(first);
    ASSERT_NE(session, 0u);
    g_push.PostAnswer(session, kEvtOpen, AUTHORIZED, nullptr);
    Settle();
    EXPECT_EQ(SplitPackets(TakeTx(first)).at(0).at(0), kOk);

    const WORD second = Listening();
    ASSERT_NE(second, first);
    EXPECT_EQ(Send(second, 0x80, ConnectFields(0x2000)), Codes{kUnavailable});
    EXPECT_EQ(Send(first, 0x82, Name(u"a.txt") + HEndBody(Text("a"))), Codes{kOk});
    EXPECT_EQ(ReadFile(dir_.path() / "a.txt"), "a");
    EXPECT_EQ(app_.events, (std::vector<DWORD>{kEvtOpen, kEvtPut, kEvtPutDone}));

    // An answer to a question nobody asked ends the session.
    g_push.PostAnswer(session, kEvtPut, AUTHORIZED, nullptr);
    Tick();
    EXPECT_EQ(g_push.Of(session), nullptr);
    EXPECT_EQ(app_.events.back(), kEvtClose);
}

// A received object has its name only when complete and never lands outside the inbox; one cut
// off by an abort or by the link leaves nothing.
TEST_F(ServerCoreEngineTest, ReceivedObjectsAreConfinedAndAppearOnlyWhenComplete) {
    const WORD port = Listening();
    ASSERT_EQ(Send(port, 0x80, ConnectFields(0x2000)), Codes{kOk});
    EXPECT_EQ(Send(port, 0x02, Name(u"b.txt") + HBody(Text("part "))), Codes{kContinue});
    EXPECT_EQ(Entries(dir_.path()).size(), 1u);  // the hidden partial file
    EXPECT_FALSE(fs::exists(dir_.path() / "b.txt"));
    EXPECT_EQ(Send(port, 0x82, HEndBody(Text("two"))), Codes{kOk});
    EXPECT_EQ(ReadFile(dir_.path() / "b.txt"), "part two");

    for (const char16_t* name : {u"../out.txt", u"sub/in.txt", u".."}) {
        EXPECT_EQ(Send(port, 0x82, Name(name) + HEndBody(Text("x"))), Codes{kBadRequest});
    }
    EXPECT_EQ(Send(port, 0x02, Name(u"c.txt") + HBody(Text("c"))), Codes{kContinue});
    EXPECT_EQ(Send(port, 0xFF, {}), Codes{kOk});  // ABORT
    EXPECT_EQ(Send(port, 0x02, Name(u"d.txt") + HBody(Text("d"))), Codes{kContinue});
    Event(port, PORT_EV_CONNECT_ERR);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(app_.events.back(), kEvtClose);
}

// A late answer carried out at once meets a close from the service's thread: the close waits for
// the answer under way on the BTU task, and the answers queued behind it find the server closed.
TEST_F(ServerCoreEngineTest, ACloseWaitsForTheLateAnswerUnderWayAndDropsTheQueuedOnes) {
    const WORD port = Listening();
    const tOBEX_HANDLE session = ConnectAwaitingTheOpenAnswer(port);
    ASSERT_NE(session, 0u);

    // The answer's apply holds the BTU task until the test lets it go.
    static std::mutex mutex;
    static std::condition_variable changed;
    static bool applying = false, letGo = false;
    applying = letGo = false;
    g_beforeApply = [] {
        std::unique_lock<std::mutex> lock(mutex);
        applying = true;
        changed.notify_all();
        changed.wait(lock, [] { return letGo; });
    };
    g_push.PostAnswer(session, kEvtOpen, AUTHORIZED, nullptr);
    g_push.PostAnswer(session, kEvtPut, AUTHORIZED, nullptr);  // would end the session
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [] { return applying; });
    }

    std::atomic<bool> closed{false};
    std::thread service([&] {
        g_gate.Exclusive([] { OBEX_ServerUnregister(g_push.Unregistering()); });
        closed = true;
    });
    {
        // A close that does not wait for the apply ends well within this time.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return closed.load(); });
        EXPECT_FALSE(closed) << "the close took the session from under the late answer";
        letGo = true;
        changed.notify_all();
    }
    service.join();
    Settle();
    g_beforeApply = nullptr;

    EXPECT_FALSE(g_push.IsOpen());
    // The queued answer found the server closed: the application heard of no forced close.
    EXPECT_EQ(app_.events, std::vector<DWORD>{kEvtOpen});
}

}  // namespace
}  // namespace obexapps_test
