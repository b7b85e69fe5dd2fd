// The OBEX server core on its own: session slots, where a late answer goes, how a session is
// ended by force, names from a peer and files that take their name only when complete. The
// FTP server's tests run the same core over the OBEX engine.
#include <vector>

#include "obex_files.h"
#include "obexapps/obex_server_core.h"

namespace obexapps_test {
namespace {

enum : DWORD { kClosed, kOpening, kOpen, kPutWaiting, kPut, kSendingDone };
enum : DWORD { kEvtOpen, kEvtPut, kEvtPutDone, kEvtClose, kEvtAbort };

struct TestSession : ObexServerSession {
    int releases;
};

struct Calls {
    std::vector<DWORD> applied;  // events carried out
    std::vector<DWORD> app;      // events the application saw
    std::vector<WORD> closed;    // close notices
    int releases = 0;
};
Calls* g_calls = nullptr;

const char* const kNames[] = {"Closed", "Opening", "Open", "Put Waiting", "Put", "Done"};
const ObexAnswerRoute kRoutes[] = {{kOpening, kEvtOpen}, {kPutWaiting, kEvtPut}};
const DWORD kNotices[] = {kEvtPutDone};
const DWORD kQuiet[] = {kSendingDone};

void Apply(ObexServerSession&, DWORD event, DWORD, const WCHAR*) {
    g_calls->applied.push_back(event);
}
void Release(ObexServerSession& s) {
    ++static_cast<TestSession&>(s).releases;
    ++g_calls->releases;
}
AuthorizationResult App(DWORD event, const BYTE*, const BYTE*, const char*, tOBEX_HANDLE,
                        const WCHAR*) {
    g_calls->app.push_back(event);
    return AUTHORIZED;
}
void Closed(WORD index) {
    g_calls->closed.push_back(index);
}

const ObexServerDescription kTest = {
    "TEST:  ", "TEST Server: ", kNames,   "Unknown", kClosed, kOpening, kOpen,   kEvtClose,
    kEvtAbort, kRoutes,         kNotices, kQuiet,    Apply,   Release,  nullptr, nullptr};

class ServerCoreTest : public ::testing::Test {
  protected:
    void SetUp() override { g_calls = &calls_; }
    void TearDown() override { g_calls = nullptr; }
    Calls calls_;
    ObexCallbackGate gate_;
};

TEST_F(ServerCoreTest, SessionSlotsFollowTheEngineOrTakeTheFirstFree) {
    // A table as large as the engine's uses the engine's own slot number.
    ObexServerCore<TestSession, OBEX_MAX_SERVER_SESSIONS> wide(kTest, gate_);
    EXPECT_EQ(wide.Claim(0x00020005), &wide.Sessions()[5]);
    EXPECT_EQ(wide.Claim(0x00020009), nullptr);  // no such engine slot

    // A one-session server takes its one slot whatever the engine's slot is, and is busy while
    // it is taken.
    ObexServerCore<TestSession, 1> single(kTest, gate_);
    TestSession* s = single.Claim(0x00030004);
    ASSERT_EQ(s, &single.Sessions()[0]);
    s->inUse = true;
    s->handle = 0x00030004;
    EXPECT_EQ(single.Claim(0x00030005), nullptr);
    EXPECT_EQ(single.Of(0x00030004), s);
    EXPECT_EQ(single.Of(0x00040004), nullptr);  // the same slot of a later generation
    EXPECT_EQ(single.Of(0), nullptr);
}

TEST_F(ServerCoreTest, LateAnswersGoOnlyWhereASessionWaitsForThem) {
    const struct {
        DWORD state;
        bool abortPending;
        DWORD event;
        ObexAnswerAction action;
        DWORD stateAfter;
    } cases[] = {
        {kOpening, false, kEvtOpen, ObexAnswerAction::kApply, kOpening},
        {kPutWaiting, false, kEvtPut, ObexAnswerAction::kApply, kPutWaiting},
        {kPutWaiting, false, kEvtOpen, ObexAnswerAction::kForceClose, kPutWaiting},
        {kOpen, false, kEvtPut, ObexAnswerAction::kForceClose, kOpen},           // nothing asked
        {kOpen, false, kEvtPutDone, ObexAnswerAction::kDrop, kOpen},             // a notice
        {kSendingDone, false, kEvtOpen, ObexAnswerAction::kDrop, kSendingDone},  // quiet
        // The peer aborted the request: its answer is dropped and the session is idle again.
        {kPutWaiting, true, kEvtPut, ObexAnswerAction::kDrop, kOpen},
        {kPutWaiting, true, kEvtAbort, ObexAnswerAction::kDrop, kPutWaiting},
    };
    for (const auto& c : cases) {
        ObexServerCore<TestSession, 1> core(kTest, gate_);
        TestSession& s = core.Sessions()[0];
        s.inUse = true;
        s.handle = 0x00010000;
        s.state = c.state;
        s.abortPending = c.abortPending;
        EXPECT_EQ(core.RouteAnswer(s, c.event), c.action) << c.state << "/" << c.event;
        EXPECT_EQ(s.state, c.stateAfter) << c.state << "/" << c.event;
        EXPECT_FALSE(s.abortPending);
    }
}

TEST_F(ServerCoreTest, AbortMarksOnlyARequestTheApplicationIsDecidingOn) {
    ObexServerCore<TestSession, 1> core(kTest, gate_);
    TestSession& s = core.Sessions()[0];
    s.state = kPut;  // a transfer in progress: the application hears of the abort
    EXPECT_TRUE(core.NoteAbort(s));
    EXPECT_FALSE(s.abortPending);
    s.state = kPutWaiting;
    EXPECT_FALSE(core.NoteAbort(s));
    EXPECT_TRUE(s.abortPending);
}

// Every way of ending a session by force deletes what the server holds for it before anyone
// hears of it, tells the service, and leaves a free closed slot; only the application's close
// event depends on the way.
TEST_F(ServerCoreTest, ForceCloseReleasesTellsAndFreesTheSlot) {
    for (ObexForcedEnd how : {ObexForcedEnd::kTellApp, ObexForcedEnd::kAnswerPeerAndTellApp,
                              ObexForcedEnd::kAnswerPeer}) {
        calls_ = {};
        ObexServerCore<TestSession, 1> core(kTest, gate_);
        core.Registered(0x00010001, App);
        const ObexServiceNotices notices = {nullptr, Closed};
        core.SetNotices(&notices);
        TestSession& s = core.Sessions()[0];
        s.inUse = true;
        s.handle = 0x00020003;
        s.index = 3;
        s.state = kPut;
        core.ForceClose(s, how);
        EXPECT_EQ(calls_.closed, std::vector<WORD>{3});
        EXPECT_EQ(calls_.app, how == ObexForcedEnd::kAnswerPeer ? std::vector<DWORD>{}
                                                                : std::vector<DWORD>{kEvtClose});
        EXPECT_GE(calls_.releases, 1);
        EXPECT_FALSE(s.inUse);
        EXPECT_EQ(s.state, kClosed);
        EXPECT_EQ(s.releases, 0);  // the whole record was cleared
        EXPECT_EQ(core.Of(0x00020003), nullptr);
        core.Unregistering();
    }
}

TEST(ServerCoreNames, NameHeadersAreOneEntryOfTheFolder) {
    std::u16string longName(9, u'n');
    const struct {
        const char16_t* name;  // null: no Name header
        DWORD units;
        ObexNameFault fault;
    } cases[] = {
        {u"a.txt", 6, ObexNameFault::kNone},   {nullptr, 0, ObexNameFault::kMissing},
        {u"", 1, ObexNameFault::kMissing},     {longName.c_str(), 10, ObexNameFault::kTooLong},
        {u"a/b", 4, ObexNameFault::kNotPlain}, {u"..", 3, ObexNameFault::kNotPlain},
    };
    for (const auto& c : cases) {
        tOBEX_HEADERS h{};
        if (c.name != nullptr) {
            h.flags = OBEX_HDR_NAME;
            h.name = const_cast<WCHAR*>(c.name);
            h.name_len = c.units;
        }
        EXPECT_EQ(ObexCheckName(&h, 8), c.fault) << (c.name ? Utf8(c.name) : "(none)");
    }
    EXPECT_EQ(ObexCheckName(nullptr, 8), ObexNameFault::kMissing);
}

// A received file has no entry under its own name until it is committed; without replacing,
// an existing file of that name is kept and the new one is gone.
TEST(ServerCoreIncomingFile, TakesItsNameOnlyWhenCommitted) {
    ScratchFolder dir;
    const std::u16string path = dir.wide("photo.jpg");
    const BYTE data[] = {1, 2, 3};
    for (bool replace : {true, false}) {
        WriteFile(dir.path() / "photo.jpg", "old");
        ObexIncomingFile file{};
        BYTE category = 0;
        ASSERT_TRUE(file.Open(path.c_str(), &category));
        EXPECT_TRUE(file.Write(data, sizeof data));
        EXPECT_EQ(file.Written(), 3u);
        EXPECT_EQ(ReadFile(dir.path() / "photo.jpg"), "old");
        EXPECT_EQ(file.Commit(path.c_str(), replace, &category), replace);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(ReadFile(dir.path() / "photo.jpg"), replace ? "\x01\x02\x03" : "old");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"photo.jpg"}) << replace;
    }
    ObexIncomingFile cut{};
    BYTE category = 0;
    ASSERT_TRUE(cut.Open(dir.wide("cut.bin").c_str(), &category));
    EXPECT_TRUE(cut.Write(data, sizeof data));
    cut.Discard();
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"photo.jpg"});
}

TEST(ServerCoreIncomingFile, OpenFailuresMapToResponses) {
    const struct {
        BYTE category;
        BYTE rsp;
    } cases[] = {{FILE_CAT_SHARING, 0x61},       {FILE_CAT_ACCESS_DENIED, 0x41},
                 {FILE_CAT_TOO_MANY_OPEN, 0x53}, {FILE_CAT_NO_SPACE, 0x53},
                 {FILE_CAT_PATH_TOO_LONG, 0x4E}, {FILE_CAT_NOT_FOUND, 0x44},
                 {FILE_CAT_OTHER, 0x44}};
    for (const auto& c : cases) {
        EXPECT_EQ(ObexOpenFailureResponse(c.category), c.rsp) << int(c.category);
    }
}

}  // namespace
}  // namespace obexapps_test
