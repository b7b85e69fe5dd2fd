// The FTP server engine over the OBEX engine and a fake port layer; the test plays the peer.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/service_cfg.h"
#include "obex_files.h"
#include "obexapps/ftp_profile.h"
#include "obexapps/ftp_server.h"
#include "stack/obex/engine_fixture.h"
#include "support/temp_home.h"

namespace obexapps_test {
namespace {

using obex_engine_test::Bytes;
using obex_engine_test::ConnectFields;
using obex_engine_test::FindHeader;
using obex_engine_test::HBody;
using obex_engine_test::HConnId;
using obex_engine_test::HEndBody;
using obex_engine_test::HSeq;
using obex_engine_test::HTarget;
using obex_engine_test::Packet;
using obex_engine_test::SplitPackets;
using obex_engine_test::Text;
using obex_engine_test::operator+;

constexpr BYTE kOk = 0xA0, kContinue = 0x90, kBadRequest = 0xC0, kUnauthorized = 0xC1,
               kNotFound = 0xC4, kPrecondition = 0xCC, kUnavailable = 0xD3;

struct AppLog {
    std::vector<DWORD> events;
    std::map<DWORD, DWORD> answers;  // event -> answer; AUTHORIZED when absent
    std::thread::id thread;
    std::function<void(DWORD event)> onEvent;  // runs before the answer
};
AppLog* g_app = nullptr;

AuthorizationResult App(DWORD event, const BYTE*, const BYTE*, const char*, tOBEX_HANDLE,
                        const WCHAR*) {
    g_app->events.push_back(event);
    g_app->thread = std::this_thread::get_id();
    if (g_app->onEvent)
        g_app->onEvent(event);
    auto it = g_app->answers.find(event);
    return static_cast<AuthorizationResult>(it == g_app->answers.end() ? AUTHORIZED : it->second);
}

Bytes Name(const std::u16string& name) {
    Bytes units;
    for (char16_t c : name) {
        units.push_back(static_cast<BYTE>(c >> 8));
        units.push_back(static_cast<BYTE>(c));
    }
    units.push_back(0);
    units.push_back(0);
    return HSeq(0x01, units);
}
Bytes ListingType() {
    return HSeq(0x42, Text("x-obex/folder-listing") + Bytes{0});
}

class FtpServerTest : public obex_engine_test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_app = &app_;
        fs::create_directory(share());
        Configure(share().string());
        DWORD result = 1;
        FTP_ServerOpen(7, 1, App, &result);
        ASSERT_EQ(result, 0u);
        Settle();
    }
    void TearDown() override {
        FTP_ServerClose();
        Settle();
        ExpectPoolsBack();
        g_app = nullptr;
        EngineTest::TearDown();
    }
    fs::path share() const { return dir_.path() / "share"; }

    static void Configure(const std::string& root) {
        CBTFTPServiceCfg cfg;
        cfg.Read();  // the one record, written again
        std::snprintf(cfg.m_root, sizeof cfg.m_root, "%s", root.c_str());
        cfg.m_denyHiddenAccess = 0;
        cfg.m_denyReadOnlyAccess = 1;
        ASSERT_EQ(cfg.Write(), 0);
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

    // CONNECT with the folder-browsing Target; the response code.
    BYTE Connect() {
        port_ = Listening();
        Feed(port_, Packet(0x80, ConnectFields(0x2000) + HTarget(Bytes(std::begin(kFtpTargetUuid),
                                                                       std::end(kFtpTargetUuid)))));
        Bytes rsp = TakeTx(port_);
        if (rsp.empty()) {
            return 0;
        }
        Bytes id;
        if (FindHeader(rsp, 7, 0xCB, &id) && id.size() == 4) {
            conn_id_ = (DWORD(id[0]) << 24) | (id[1] << 16) | (id[2] << 8) | id[3];
        }
        return rsp[0];
    }
    // One request packet; the response packets.
    std::vector<Bytes> Send(BYTE opcode, const Bytes& fields_and_headers) {
        Feed(port_, Packet(opcode, fields_and_headers));
        return SplitPackets(TakeTx(port_));
    }
    BYTE Status(BYTE opcode, const Bytes& headers, Bytes* body = nullptr) {
        auto rsp = Send(opcode, HConnId(conn_id_) + headers);
        if (rsp.empty()) {
            return 0;
        }
        if (body != nullptr) {
            Bytes part;
            if (FindHeader(rsp.back(), 3, 0x48, &part) || FindHeader(rsp.back(), 3, 0x49, &part)) {
                *body = part;
            }
        }
        return rsp.back()[0];
    }
    // A GET carried to its end, CONTINUE by CONTINUE; the body and the last response.
    BYTE Get(const Bytes& headers, Bytes* body, Bytes* first = nullptr) {
        auto rsp = Send(0x83, HConnId(conn_id_) + headers);
        for (int i = 0; i < 200 && !rsp.empty(); ++i) {
            if (i == 0 && first != nullptr) {
                *first = rsp.front();
            }
            Bytes part;
            if (FindHeader(rsp.back(), 3, 0x48, &part) || FindHeader(rsp.back(), 3, 0x49, &part)) {
                body->insert(body->end(), part.begin(), part.end());
            }
            if (rsp.back()[0] != kContinue) {
                return rsp.back()[0];
            }
            rsp = Send(0x83, HConnId(conn_id_));
        }
        return 0;
    }
    BYTE SetPath(BYTE flags, const Bytes& headers) {
        auto rsp = Send(0x85, Bytes{flags, 0} + HConnId(conn_id_) + headers);
        return rsp.empty() ? 0 : rsp.back()[0];
    }
    BYTE Put(const std::u16string& name, const std::string& content) {
        return Status(0x82, Name(name) + HEndBody(Text(content)));
    }
    std::string Listing() {
        Bytes body;
        EXPECT_EQ(Get(ListingType(), &body), kOk);
        return std::string(body.begin(), body.end());
    }

    TempHome home_;
    ScratchFolder dir_;
    AppLog app_;
    WORD port_ = 0;
    DWORD conn_id_ = 0;
};

TEST_F(FtpServerTest, BrowsesPutsGetsCreatesAndDeletes) {
    ASSERT_EQ(Connect(), kOk);
    EXPECT_EQ(app_.events, std::vector<DWORD>{FTP_EVT_OPEN});
    EXPECT_NE(Listing().find("<folder-listing"), std::string::npos);

    // A PUT in two packets; the file appears when the last one is in.
    EXPECT_EQ(Status(0x02, Name(u"a.txt") + HBody(Text("hello "))), kContinue);
    EXPECT_FALSE(fs::exists(share() / "a.txt"));
    EXPECT_EQ(Status(0x82, HEndBody(Text("world"))), kOk);
    EXPECT_EQ(ReadFile(share() / "a.txt"), "hello world");

    Bytes body, first;
    EXPECT_EQ(Get(Name(u"a.txt"), &body, &first), kOk);
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello world");
    Bytes length, time;
    ASSERT_TRUE(FindHeader(first, 3, 0xC3, &length));
    EXPECT_EQ(length, (Bytes{0, 0, 0, 11}));
    ASSERT_TRUE(FindHeader(first, 3, 0x44, &time));
    EXPECT_EQ(time.size(), 16u);
    EXPECT_EQ(time.back(), 'Z');  // the file's time is sent as UTC

    // SETPATH with create makes and enters a folder; the listing there has the parent element.
    EXPECT_EQ(SetPath(0x00, Name(u"new")), kOk);
    EXPECT_TRUE(fs::is_directory(share() / "new"));
    EXPECT_NE(Listing().find("<parent-folder/>"), std::string::npos);
    EXPECT_EQ(Put(u"b.txt", "b"), kOk);
    EXPECT_TRUE(fs::exists(share() / "new" / "b.txt"));
    EXPECT_EQ(SetPath(0x03, {}), kOk);        // backup
    EXPECT_EQ(SetPath(0x03, {}), kNotFound);  // already at the root
    EXPECT_EQ(SetPath(0x02, Name(u".")), kOk);
    EXPECT_EQ(SetPath(0x02, Name(u"..")), kNotFound);
    EXPECT_EQ(Listing().find("<parent-folder/>"), std::string::npos);

    // Deleting: a non-empty folder is refused, a file and then the empty folder go.
    EXPECT_EQ(Status(0x82, Name(u"new")), kPrecondition);
    EXPECT_EQ(SetPath(0x02, Name(u"new")), kOk);
    EXPECT_EQ(Status(0x82, Name(u"b.txt")), kOk);
    EXPECT_EQ(SetPath(0x02, {}), kOk);  // no name and no backup: the root
    EXPECT_EQ(Status(0x82, Name(u"new")), kOk);
    EXPECT_EQ(Status(0x82, Name(u"a.txt")), kOk);
    EXPECT_EQ(Entries(share()), std::vector<std::string>{});

    EXPECT_EQ(Send(0x81, HConnId(conn_id_)).at(0)[0], kOk);
    EXPECT_EQ(app_.events.back(), FTP_EVT_CLOSE);
}

// Names are paths the peer controls: none may reach outside the current folder.
TEST_F(FtpServerTest, HostileNamesAreRefusedEverywhere) {
    fs::create_directory(share() / "sub");
    WriteFile(dir_.path() / "secret.txt", "secret");
    WriteFile(share() / "sub" / "inner.txt", "inner");
    fs::create_symlink(dir_.path() / "secret.txt", share() / "link.txt");
    ASSERT_EQ(Connect(), kOk);
    const std::u16string names[] = {u"..",
                                    u".",
                                    u"../secret.txt",
                                    u"..\\secret.txt",
                                    u"sub/inner.txt",
                                    u"sub\\inner.txt",
                                    u"c:secret.txt",
                                    u"a\u0001b",
                                    u"/etc/passwd",
                                    std::u16string(300, u'n')};
    for (const auto& name : names) {
        const std::string what = Utf8(name.substr(0, 20));
        Bytes body;
        EXPECT_GE(Get(Name(name), &body), kBadRequest) << "GET " << what;
        EXPECT_TRUE(body.empty()) << what;
        EXPECT_GE(Put(name, "x"), kBadRequest) << "PUT " << what;
        EXPECT_GE(Status(0x82, Name(name)), kBadRequest) << "DELETE " << what;
        if (name != u"." && name != u"..") {  // those two move within the root (below)
            EXPECT_GE(SetPath(0x00, Name(name)), kBadRequest) << "SETPATH " << what;
        }
        body.clear();
        EXPECT_GE(Get(Name(name) + ListingType(), &body), kBadRequest) << "listing " << what;
    }
    // A name with a NUL inside.
    EXPECT_EQ(Status(0x82, HSeq(0x01, Bytes{0, 'a', 0, 0, 0, 'b', 0, 0})), kBadRequest);
    // A link in the folder is never followed out of the root.
    Bytes body;
    EXPECT_GE(Get(Name(u"link.txt"), &body), kBadRequest);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(SetPath(0x02, Name(u"..")), kNotFound);
    EXPECT_EQ(ReadFile(dir_.path() / "secret.txt"), "secret");
    EXPECT_EQ(ReadFile(share() / "sub" / "inner.txt"), "inner");
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"secret.txt", "share/"}));
    EXPECT_EQ(Entries(share()), (std::vector<std::string>{"link.txt", "sub/"}));
}

TEST_F(FtpServerTest, ConnectWithoutSharedFolderIsRefused) {
    for (const std::string& root : {std::string(), (dir_.path() / "missing").string()}) {
        Configure(root);
        EXPECT_EQ(Connect(), kUnavailable) << root;
    }
}

TEST_F(FtpServerTest, TransferCutOffLeavesNoFile) {
    ASSERT_EQ(Connect(), kOk);
    EXPECT_EQ(Status(0x02, Name(u"big.bin") + HBody(Bytes(1000, 7))), kContinue);
    EXPECT_EQ(Send(0xFF, HConnId(conn_id_)).at(0)[0], kOk);  // ABORT
    EXPECT_EQ(Entries(share()), std::vector<std::string>{});

    EXPECT_EQ(Status(0x02, Name(u"big.bin") + HBody(Bytes(1000, 7))), kContinue);
    Event(port_, PORT_EV_CONNECT_ERR);  // the link goes
    EXPECT_EQ(Entries(share()), std::vector<std::string>{});
    EXPECT_EQ(app_.events.back(), FTP_EVT_CLOSE);
}

TEST_F(FtpServerTest, ReadOnlyFolderRefusesPutAfterTellingTheApplication) {
    fs::create_directory(share() / "ro");
    chmod((share() / "ro").c_str(), 0555);
    ASSERT_EQ(Connect(), kOk);
    ASSERT_EQ(SetPath(0x02, Name(u"ro")), kOk);
    app_.events.clear();
    EXPECT_EQ(Put(u"x.txt", "x"), kUnauthorized);
    EXPECT_EQ(app_.events, (std::vector<DWORD>{FTP_EVT_PUT, FTP_EVT_PUT_COMPLETE}));
    EXPECT_EQ(Entries(share() / "ro"), std::vector<std::string>{});
}

// A late answer is carried out by the BTU task, not by the thread that gives it, and without
// waiting for the task's next one-second tick.
TEST_F(FtpServerTest, LateAnswersRunOnTheStackTask) {
    WriteFile(share() / "f.txt", "data");
    app_.answers[FTP_EVT_OPEN] = PENDING;
    port_ = Listening();
    Feed(port_, Packet(0x80, ConnectFields(0x2000) + HTarget(Bytes(std::begin(kFtpTargetUuid),
                                                                   std::end(kFtpTargetUuid)))));
    EXPECT_TRUE(TakeTx(port_).empty());
    const tOBEX_HANDLE session = 0x00010000;  // generation 1, slot 0
    ASSERT_EQ(FTP_ServerSessionState(session), FTP_SRV_OPEN_PENDING);
    FTP_ServerEventAuthorization(session, FTP_EVT_OPEN, AUTHORIZED, nullptr);
    Settle();
    auto rsp = SplitPackets(TakeTx(port_));
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rsp[0][0], kOk);
    Bytes id;
    ASSERT_TRUE(FindHeader(rsp[0], 7, 0xCB, &id));
    conn_id_ = (DWORD(id[0]) << 24) | (id[1] << 16) | (id[2] << 8) | id[3];

    // A GET the application has not answered is aborted; the answer that comes later is
    // dropped and the session is idle again, without an abort event.
    app_.answers[FTP_EVT_GET] = PENDING;
    EXPECT_TRUE(Send(0x83, HConnId(conn_id_) + Name(u"f.txt")).empty());
    EXPECT_EQ(Send(0xFF, HConnId(conn_id_)).at(0)[0], kOk);
    FTP_ServerEventAuthorization(session, FTP_EVT_GET, AUTHORIZED, nullptr);
    Tick();
    EXPECT_TRUE(TakeTx(port_).empty());
    EXPECT_EQ(FTP_ServerSessionState(session), FTP_SRV_OPEN);
    EXPECT_EQ(app_.events, (std::vector<DWORD>{FTP_EVT_OPEN, FTP_EVT_GET}));

    // A refusal given later carries its text.
    FTP_ServerEventAuthorization(session, FTP_EVT_GET, DENIED, u"not now");
    Tick();
    EXPECT_EQ(FTP_ServerSessionState(session), FTP_SRV_CLOSED);  // an answer to nothing
}

TEST_F(FtpServerTest, CloseWaitsForACallbackUnderWay) {
    // The application takes its time over a CONNECT while the service closes the server: the
    // close must not take the session from under the running callback.
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, released = false;
    app_.onEvent = [&](DWORD event) {
        if (event != FTP_EVT_OPEN)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    port_ = Listening();
    std::thread peer([&] {
        Feed(port_, Packet(0x80, ConnectFields(0x2000) + HTarget(Bytes(std::begin(kFtpTargetUuid),
                                                                       std::end(kFtpTargetUuid)))));
        Settle();
    });
    bool callbackRuns = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        callbackRuns = changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked; });
    }
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        FTP_ServerClose();
        closed = true;
    });
    if (callbackRuns) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(closed.load()) << "the server was closed under a running callback";
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    closer.join();
    peer.join();
    Settle();
    ASSERT_TRUE(callbackRuns);
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(FTP_ServerSessionState(0x00010000), FTP_SRV_CLOSED);
    app_.onEvent = nullptr;

    // It opens again and serves.
    DWORD result = 1;
    FTP_ServerOpen(7, 1, App, &result);
    ASSERT_EQ(result, 0u);
    Settle();
    EXPECT_EQ(Connect(), kOk);
}

TEST_F(FtpServerTest, ListingOverSeveralResponsesTellsTheApplicationOnce) {
    for (int i = 0; i < 200; ++i) {
        WriteFile(share() / ("entry-with-a-longer-name-" + std::to_string(i)), "");
    }
    ASSERT_EQ(Connect(), kOk);
    Bytes body;
    int responses = 0;
    auto rsp = Send(0x83, HConnId(conn_id_) + ListingType());
    while (!rsp.empty() && rsp.back()[0] == kContinue && responses < 100) {
        ++responses;
        rsp = Send(0x83, HConnId(conn_id_));
    }
    ASSERT_FALSE(rsp.empty());
    EXPECT_EQ(rsp.back()[0], kOk);
    EXPECT_GT(responses, 1);
    EXPECT_EQ(app_.events,
              (std::vector<DWORD>{FTP_EVT_OPEN, FTP_EVT_FLIST, FTP_EVT_FLIST_COMPLETE}));
    // A subfolder's listing is asked for by name; its continuation stays in that folder.
    fs::create_directory(share() / "sub");
    WriteFile(share() / "sub" / "only.txt", "");
    const std::string sub = [&] {
        Bytes b;
        EXPECT_EQ(Get(Name(u"sub") + ListingType(), &b), kOk);
        return std::string(b.begin(), b.end());
    }();
    EXPECT_NE(sub.find("only.txt"), std::string::npos);
    EXPECT_NE(sub.find("<parent-folder/>"), std::string::npos);
}

TEST_F(FtpServerTest, DeniedRequestsCarryTheApplicationsRefusal) {
    WriteFile(share() / "f.txt", "data");
    ASSERT_EQ(Connect(), kOk);
    app_.answers[FTP_EVT_GET] = DENIED;
    app_.answers[FTP_EVT_PUT] = DENIED;
    app_.answers[FTP_EVT_DELETE] = DENIED;
    app_.answers[FTP_EVT_SETPATH_CREATE] = DENIED;
    Bytes body;
    EXPECT_EQ(Get(Name(u"f.txt"), &body), kUnauthorized);
    EXPECT_EQ(Put(u"g.txt", "g"), kUnauthorized);
    EXPECT_EQ(Status(0x82, Name(u"f.txt")), kUnauthorized);
    EXPECT_EQ(SetPath(0x00, Name(u"d")), kUnauthorized);
    EXPECT_EQ(Entries(share()), std::vector<std::string>{"f.txt"});
}

}  // namespace
}  // namespace obexapps_test
