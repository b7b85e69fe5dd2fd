// The FTP client engine against a scripted peer and against the FTP server engine in the same
// process, each over the OBEX engine and the fake port layer.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Windows/Middleware/ftp/ftp_auth.h"
#include "Windows/Middleware/ftp/ftp_client.h"
#include "config/dev_per_user_cfg.h"
#include "config/key_store.h"
#include "config/service_cfg.h"
#include "obex_files.h"
#include "obexapps/ftp_profile.h"
#include "obexapps/ftp_server.h"
#include "obexapps/obex_md5.h"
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
using obex_engine_test::HWho;
using obex_engine_test::Packet;
using obex_engine_test::SplitPackets;
using obex_engine_test::Text;
using obex_engine_test::operator+;

constexpr BYTE kPeer[6] = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
constexpr DWORD kHandle = 0x00010001;
constexpr DWORD kContext = 77;

std::string Hex(DWORD v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Every sink call as one line: the slot's name, the name it carries and its result.
struct Sink : IFTPSink {
    std::vector<std::string> calls;
    std::u16string listing;

    static std::string N(const WCHAR* s) { return s != nullptr ? Utf8(s) : "-"; }
    void Add(const std::string& line, DWORD context) {
        calls.push_back(line);
        EXPECT_EQ(context, kContext);
    }
    void OnOpen(DWORD, DWORD context, DWORD result) override {
        Add("open " + Hex(result), context);
    }
    void OnClose(DWORD, const WCHAR*, DWORD context, DWORD result) override {
        Add("close " + Hex(result), context);
    }
    void OnPut(DWORD, const WCHAR* name, const WCHAR*, DWORD context, DWORD result) override {
        Add("put " + N(name) + " " + Hex(result), context);
    }
    void OnGet(DWORD, const WCHAR* name, const WCHAR*, DWORD context, DWORD result) override {
        Add("get " + N(name) + " " + Hex(result), context);
    }
    void OnFolderListing(DWORD, const WCHAR* text, const WCHAR*, DWORD context,
                         DWORD result) override {
        listing = text != nullptr ? text : u"";
        Add("listing " + Hex(result), context);
    }
    void OnChangeFolder(DWORD, DWORD kind, const WCHAR* name, const WCHAR*, DWORD context,
                        DWORD result) override {
        Add("folder " + std::to_string(kind) + " " + N(name) + " " + Hex(result), context);
    }
    void OnProgress(DWORD, DWORD, const WCHAR*, DWORD, DWORD, DWORD, DWORD) override {}
    void OnDelete(DWORD, const WCHAR* name, const WCHAR*, DWORD context, DWORD result) override {
        Add("delete " + N(name) + " " + Hex(result), context);
    }
    void OnAbort(DWORD, const WCHAR*, DWORD context, DWORD) override { Add("abort", context); }
    void OnCreate(DWORD, const WCHAR* name, const WCHAR*, DWORD context, DWORD result) override {
        Add("create " + N(name) + " " + Hex(result), context);
    }
};

std::u16string NameOf(const Bytes& packet, size_t skip) {
    Bytes v;
    std::u16string out;
    if (FindHeader(packet, skip, 0x01, &v)) {
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            if (v[i] == 0 && v[i + 1] == 0) {
                break;
            }
            out.push_back(static_cast<char16_t>((v[i] << 8) | v[i + 1]));
        }
    }
    return out;
}

Bytes Triplet(BYTE tag, const Bytes& value) {
    Bytes t{tag, static_cast<BYTE>(value.size())};
    return t + value;
}

Bytes Digest(const Bytes& nonce, const std::string& password) {
    Bytes text = nonce + Bytes{':'} + Text(password);
    BYTE out[16];
    Md5Digest(text.data(), text.size(), out);
    return Bytes(out, out + 16);
}

struct Prompt {
    int count = 0;
    DWORD event = 0;
    BOOL userIdRequired = FALSE;
    std::u16string realm;
};
Prompt* g_prompt = nullptr;

// The client against a peer that the test plays byte by byte.
class FtpClientTest : public obex_engine_test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        BtInitializeMachineKeyContainer();
        BtInitializeUserKeyContainer();
        g_prompt = &prompt_;
        FtpObexAuth_SetPrompt([](DWORD event, const BYTE*, const BYTE*, const char*,
                                 BOOL userIdRequired, BOOL, DWORD, const WCHAR* realm,
                                 const WCHAR*) {
            ++g_prompt->count;
            g_prompt->event = event;
            g_prompt->userIdRequired = userIdRequired;
            g_prompt->realm = realm != nullptr ? realm : u"";
        });
    }
    void TearDown() override {
        EndSession();
        FtpObexAuth_SetPrompt(nullptr);
        g_prompt = nullptr;
        EngineTest::TearDown();
    }

    // Closes the session, the peer agreeing, so that the next test starts with none.
    void EndSession() {
        FtpClient_Close(kHandle);
        Settle();
        if (port_ != 0 && IsOpen(port_)) {
            TakeTx(port_);
            Answer(0xA0);
        }
        if (FtpClient_SessionState(kHandle) != FTP_CLI_CLOSED && IsOpen(port_)) {
            Event(port_, PORT_EV_CONNECT_ERR);
        }
        ASSERT_EQ(FtpClient_SessionState(kHandle), FTP_CLI_CLOSED);
    }
    WORD ClientPort() {
        WORD last = 0;
        for (auto& [h, p] : ports_.ports) {
            if (p.open && !p.is_server) {
                last = h;
            }
        }
        return last;
    }
    // Opens the session; returns the CONNECT the client sent.
    Bytes StartOpen(BYTE overwrite = 0) {
        EXPECT_EQ(FtpClient_ClientOpen(kPeer, 9, &sink_, overwrite, kContext, kHandle), 0u);
        Settle();
        port_ = ClientPort();
        return TakeTx(port_);
    }
    void Open(BYTE overwrite = 0) {
        Bytes connect = StartOpen(overwrite);
        ASSERT_FALSE(connect.empty());
        Bytes target;
        ASSERT_TRUE(FindHeader(connect, 7, 0x46, &target));
        EXPECT_EQ(target, Bytes(std::begin(kFtpTargetUuid), std::end(kFtpTargetUuid)));
        Feed(port_, Packet(0xA0, ConnectFields(0x2000) + HConnId(5) + HWho(target)));
        ASSERT_EQ(sink_.calls, std::vector<std::string>{"open 00000000"});
        sink_.calls.clear();
    }
    Bytes Sent() { return TakeTx(port_); }
    void Answer(BYTE code, const Bytes& headers = {}) { Feed(port_, Packet(code, headers)); }

    TempHome home_;
    ScratchFolder dir_;
    Sink sink_;
    Prompt prompt_;
    WORD port_ = 0;
};

TEST_F(FtpClientTest, RequestsSendTheirHeaders) {
    Open();
    EXPECT_EQ(FtpClient_ChangeFolder(kHandle, u"\\Music\\"), 0u);
    Settle();
    Bytes p = Sent();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], 0x85);
    EXPECT_EQ(p[3], 0x02);  // no backup, do not create
    EXPECT_EQ(NameOf(p, 5), u"Music");
    Answer(0xA0);
    EXPECT_EQ(sink_.calls.back(), "folder 3 Music 00000000");

    EXPECT_EQ(FtpClient_Parent(kHandle), 0u);
    Settle();
    p = Sent();
    EXPECT_EQ(p[3], 0x03);
    Bytes name;
    EXPECT_FALSE(FindHeader(p, 5, 0x01, &name));
    Answer(0xC4);
    EXPECT_EQ(sink_.calls.back(), "folder 2 - 81000108");

    EXPECT_EQ(FtpClient_Root(kHandle), 0u);
    Settle();
    p = Sent();
    ASSERT_TRUE(FindHeader(p, 5, 0x01, &name));
    EXPECT_EQ(name, (Bytes{0, 0}));  // an empty Name: the root
    Answer(0xA0);

    // A remote name that is a path is refused without sending anything.
    const std::u16string bad[] = {u"dir\\a.txt", u"../a", u"a/b", u"..", u""};
    for (const auto& n : bad) {
        EXPECT_EQ(FtpClient_GetFile(kHandle, n.c_str(), dir_.wide().c_str()), FTP_RESULT_BAD_NAME)
            << Utf8(n);
    }
    Settle();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(FtpClient_GetFile(kHandle, u"a.txt", dir_.wide("none").c_str()),
              FTP_RESULT_NOT_FOUND);
    EXPECT_EQ(FtpClient_FolderListing(kHandle + 1), FTP_RESULT_BAD_HANDLE);

    EXPECT_EQ(FtpClient_DeleteFile(kHandle, u"old.txt"), 0u);
    EXPECT_EQ(FtpClient_FolderListing(kHandle), FTP_RESULT_BAD_STATE);  // one request at a time
    Settle();
    p = Sent();
    EXPECT_EQ(p[0], 0x82);
    EXPECT_EQ(NameOf(p, 3), u"old.txt");
    Bytes body;
    EXPECT_FALSE(FindHeader(p, 3, 0x49, &body));  // a PUT without a body deletes
    Answer(0xA0);
    EXPECT_EQ(sink_.calls.back(), "delete old.txt 00000000");
}

TEST_F(FtpClientTest, ListingsReachTheSinkOnceAsWideText) {
    Open();
    // UTF-8 in three responses.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<folder-listing version=\"1.0\">\n"
        "<file name=\"caf\xc3\xa9.txt\" size=\"1\"/>\n</folder-listing>\n";
    ASSERT_EQ(FtpClient_FolderListing(kHandle), 0u);
    Settle();
    Bytes p = Sent();
    Bytes type;
    ASSERT_TRUE(FindHeader(p, 3, 0x42, &type));
    EXPECT_EQ(type, Text("x-obex/folder-listing") + Bytes{0});
    const size_t third = xml.size() / 3;
    Answer(0x90, HBody(Text(xml.substr(0, third))));
    Answer(0x90, HBody(Text(xml.substr(third, third))));
    EXPECT_TRUE(sink_.calls.empty());
    Answer(0xA0, HEndBody(Text(xml.substr(2 * third))));
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"listing 00000000"});
    EXPECT_EQ(Utf8(sink_.listing), xml);

    // The mark, the single-byte declaration and a big-endian body.
    sink_.calls.clear();
    ASSERT_EQ(FtpClient_FolderListing(kHandle), 0u);
    Settle();
    Sent();
    Bytes object{0xFE, 0xFF};
    object = object + Text("<?xml version=\"1.0\"?>");
    for (char c : std::string("\n<folder-listing/>")) {
        object.push_back(0);
        object.push_back(static_cast<BYTE>(c));
    }
    Answer(0xA0, HEndBody(object));
    EXPECT_EQ(sink_.listing, u"<?xml version=\"1.0\"?>\n<folder-listing/>");

    // A mark with nothing known after it.
    ASSERT_EQ(FtpClient_FolderListing(kHandle), 0u);
    Settle();
    Sent();
    Answer(0xA0, HEndBody(Bytes{0xFF, 0xFE, 'x', 'y'}));
    EXPECT_EQ(sink_.calls.back(), "listing 81000113");
}

// A fetched file appears under its name only once complete; one aborted on the way leaves
// nothing, while an aborted put keeps its source.
TEST_F(FtpClientTest, GetAndPutEndings) {
    Open();
    ASSERT_EQ(FtpClient_GetFile(kHandle, u"a.txt", dir_.wide().c_str()), 0u);
    Settle();
    EXPECT_EQ(NameOf(Sent(), 3), u"a.txt");
    Answer(0x90, HBody(Text("part one ")));
    EXPECT_FALSE(fs::exists(dir_.path() / "a.txt"));
    Answer(0xA0, HEndBody(Text("and two")));
    EXPECT_EQ(sink_.calls.back(), "get a.txt 00000000");
    EXPECT_EQ(ReadFile(dir_.path() / "a.txt"), "part one and two");

    // The same name again without overwrite.
    EXPECT_EQ(FtpClient_GetFile(kHandle, u"a.txt", dir_.wide().c_str()), FTP_RESULT_FILE_EXISTS);

    ASSERT_EQ(FtpClient_GetFile(kHandle, u"b.txt", dir_.wide().c_str()), 0u);
    Settle();
    Sent();
    Answer(0x90, HBody(Text("partial")));
    EXPECT_EQ(Sent()[0], 0x83);  // the next GET
    ASSERT_EQ(FtpClient_Abort(kHandle), 0u);
    Settle();
    Bytes abort = Sent();
    if (abort.empty()) {  // the ABORT waits for the answer to the GET in flight
        Answer(0x90, HBody(Text("more")));
        abort = Sent();
    }
    ASSERT_FALSE(abort.empty());
    EXPECT_EQ(abort[0], 0xFF);
    Answer(0xA0);
    EXPECT_EQ(sink_.calls.back(), "abort");
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"a.txt"});

    // A refused GET leaves nothing either.
    ASSERT_EQ(FtpClient_GetFile(kHandle, u"c.txt", dir_.wide().c_str()), 0u);
    Settle();
    Sent();
    Answer(0xC4);
    EXPECT_EQ(sink_.calls.back(), "get c.txt 81000108");
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"a.txt"});

    // A file that fits one packet goes whole with its name.
    WriteFile(dir_.path() / "small.txt", "tiny");
    ASSERT_EQ(FtpClient_PutFile(kHandle, dir_.wide("small.txt").c_str()), 0u);
    Settle();
    Bytes p = Sent();
    EXPECT_EQ(p[0], 0x82);
    EXPECT_EQ(NameOf(p, 3), u"small.txt");
    Bytes whole;
    ASSERT_TRUE(FindHeader(p, 3, 0x49, &whole));
    EXPECT_EQ(whole, Text("tiny"));
    Answer(0xA0);
    EXPECT_EQ(sink_.calls.back(), "put small.txt 00000000");

    WriteFile(dir_.path() / "up.bin", std::string(20000, 'u'));
    ASSERT_EQ(FtpClient_PutFile(kHandle, dir_.wide("up.bin").c_str()), 0u);
    Settle();
    p = Sent();
    EXPECT_EQ(p[0], 0x02);
    EXPECT_EQ(NameOf(p, 3), u"up.bin");
    Bytes length;
    ASSERT_TRUE(FindHeader(p, 3, 0xC3, &length));
    EXPECT_EQ(length, (Bytes{0, 0, 0x4E, 0x20}));
    Answer(0x90);
    Sent();
    ASSERT_EQ(FtpClient_Abort(kHandle), 0u);
    Settle();
    Sent();
    Answer(0xA0);
    EXPECT_EQ(ReadFile(dir_.path() / "up.bin"), std::string(20000, 'u'));
}

// The Time header of a file being fetched keeps whether the peer gave it in UTC ("Z") or in
// local time, in either order of the two forms.
TEST_F(FtpClientTest, FetchedFileKeepsTheTimeHeadersUtcFlag) {
    Open();
    struct Case {
        const char* text;
        BYTE utc;
    };
    // 2026-12-17 10:15:00 UTC; the local form's seconds depend on the zone the test runs in.
    for (const Case& c : {Case{"20261217T101500Z", 1}, Case{"20261217T101500", 0},
                          Case{"20261217T101500Z", 1}}) {
        SCOPED_TRACE(c.text);
        fs::remove(dir_.path() / "t.txt");
        ASSERT_EQ(FtpClient_GetFile(kHandle, u"t.txt", dir_.wide().c_str()), 0u);
        Settle();
        Sent();
        Answer(0x90, HSeq(0x44, Text(c.text)) + HBody(Text("first ")));
        DWORD seconds = 0;
        BYTE utc = 0xFF;
        ASSERT_TRUE(FtpClient_SessionFileTime(kHandle, &seconds, &utc));
        EXPECT_EQ(utc, c.utc);
        if (c.utc) {
            EXPECT_EQ(seconds, 1797502500u);
        }
        Answer(0xA0, HEndBody(Text("last")));
        EXPECT_EQ(sink_.calls.back(), "get t.txt 00000000");
    }
}

TEST_F(FtpClientTest, CloseWhileOpeningReportsTheOpen) {
    ASSERT_FALSE(StartOpen().empty());
    Event(port_, PORT_EV_CONNECT_ERR);  // the link goes
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"open 81000110"});
    // A refused CONNECT is a failed open too, never an opened session.
    sink_.calls.clear();
    ASSERT_FALSE(StartOpen().empty());
    Answer(0xD3, ConnectFields(0x2000));
    Settle();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"open 81000110"});
    EXPECT_EQ(FtpClient_SessionState(kHandle), FTP_CLI_CLOSED);
}

// The peer challenges the CONNECT: the stored password answers it, and the client's own
// challenge must come back answered before the session counts as open.
TEST_F(FtpClientTest, ConnectChallengeAnsweredFromStoredCredentials) {
    CBTDevPerUserCfg record("00:1b:dc:0a:0b:0c");
    std::snprintf(record.m_obexPassword, sizeof record.m_obexPassword, "s3cret");
    ASSERT_EQ(record.Write(), 0);

    for (bool peer_knows_password : {true, false}) {
        sink_.calls.clear();
        ASSERT_FALSE(StartOpen().empty());
        const Bytes nonce(16, 0x5A);
        Answer(0xC1, ConnectFields(0x2000) +
                         HSeq(0x4D, Triplet(0, nonce) + Triplet(1, {0}) +
                                        Triplet(2, Bytes{1} + Text("realm\xe9"))));
        Bytes again = Sent();
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again[0], 0x80);
        Bytes response, challenge;
        ASSERT_TRUE(FindHeader(again, 7, 0x4E, &response));
        EXPECT_EQ(response, Triplet(0, Digest(nonce, "s3cret")));
        ASSERT_TRUE(FindHeader(again, 7, 0x4D, &challenge));
        ASSERT_EQ(challenge.size(), 18u);
        const Bytes own(challenge.begin() + 2, challenge.end());
        EXPECT_NE(own, nonce);
        const Bytes answer = Digest(own, peer_knows_password ? "s3cret" : "guess");
        Answer(0xA0, ConnectFields(0x2000) + HConnId(1) + HSeq(0x4E, Triplet(0, answer)));
        Settle();
        if (!peer_knows_password) {
            // The client disconnects; the answer to that ends the open.
            const Bytes disconnect = Sent();
            ASSERT_FALSE(disconnect.empty());
            EXPECT_EQ(disconnect[0], 0x81);
            EXPECT_TRUE(sink_.calls.empty());
            Answer(0xA0);
        }
        ASSERT_FALSE(sink_.calls.empty());
        EXPECT_EQ(sink_.calls.front(), peer_knows_password ? "open 00000000" : "open 81000110");
        EXPECT_EQ(prompt_.count, 0);
        EndSession();
    }
}

TEST_F(FtpClientTest, ChallengeWithoutStoredCredentialsAsksTheUser) {
    Open();
    ASSERT_EQ(FtpClient_FolderListing(kHandle), 0u);
    Settle();
    Sent();
    // A user id is required: a stored password alone is not enough.
    CBTDevPerUserCfg record("00:1b:dc:0a:0b:0c");
    std::snprintf(record.m_obexPassword, sizeof record.m_obexPassword, "pw");
    ASSERT_EQ(record.Write(), 0);
    Answer(0xC1, HSeq(0x4D, Triplet(0, Bytes(16, 1)) + Triplet(1, {0x01}) +
                                Triplet(2, Bytes{1} + Text("caf\xe9"))));
    ASSERT_EQ(prompt_.count, 1);
    EXPECT_EQ(prompt_.event, static_cast<DWORD>(FTP_AUTH_LISTING));
    EXPECT_TRUE(prompt_.userIdRequired);
    EXPECT_EQ(prompt_.realm, u"caf\u00e9");  // character set 1: code page 1252
    EXPECT_TRUE(Sent().empty());

    FtpObexAuthReply(kHandle, FTP_AUTH_LISTING, FTP_AUTH_USER_AND_PASSWORD, u"me", u"pw");
    Settle();
    Bytes again = Sent();
    ASSERT_FALSE(again.empty());
    Bytes response, type;
    ASSERT_TRUE(FindHeader(again, 3, 0x4E, &response));
    EXPECT_EQ(response, Triplet(0, Digest(Bytes(16, 1), "pw")) + Triplet(1, Text("me")));
    EXPECT_TRUE(FindHeader(again, 3, 0x42, &type));
    // A second answer finds nothing waiting and sends nothing.
    FtpObexAuthReply(kHandle, FTP_AUTH_LISTING, FTP_AUTH_PASSWORD, nullptr, u"pw");
    Settle();
    EXPECT_TRUE(Sent().empty());
    Answer(0xA0, HEndBody(Text("<?xml version=\"1.0\"?><folder-listing/>")));
    EXPECT_EQ(sink_.calls.back(), "listing 00000000");

    // A cancelled prompt ends the challenged request.
    ASSERT_EQ(FtpClient_DeleteFile(kHandle, u"x"), 0u);
    Settle();
    Sent();
    Answer(0xC1, HSeq(0x4D, Triplet(0, Bytes(16, 2)) + Triplet(1, {0x01})));
    FtpObexAuthReply(kHandle, FTP_AUTH_DELETE, FTP_AUTH_CANCEL, nullptr, nullptr);
    Settle();
    EXPECT_EQ(sink_.calls.back(), "delete x 8100010F");
}

TEST(ObexMd5, Rfc1321Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"}};
    for (const auto& [text, want] : cases) {
        BYTE digest[16];
        Md5Digest(text.data(), text.size(), digest);
        std::string hex;
        for (BYTE b : digest) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, want) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// The client against the server engine: the bytes one writes are what the other reads.

AuthorizationResult AllowAll(DWORD, const BYTE*, const BYTE*, const char*, tOBEX_HANDLE,
                             const WCHAR*) {
    return AUTHORIZED;
}

class FtpLoopbackTest : public FtpClientTest {
  protected:
    void SetUp() override {
        FtpClientTest::SetUp();
        fs::create_directory(share());
        fs::create_directory(local());
        CBTFTPServiceCfg cfg;
        std::snprintf(cfg.m_root, sizeof cfg.m_root, "%s", share().c_str());
        cfg.m_denyHiddenAccess = 0;
        cfg.m_denyReadOnlyAccess = 1;
        ASSERT_EQ(cfg.Write(), 0);
        DWORD result = 1;
        FTP_ServerOpen(7, 1, AllowAll, &result);
        ASSERT_EQ(result, 0u);
        Settle();
    }
    void TearDown() override {
        FtpClient_Close(kHandle);
        Pump();
        port_ = 0;
        FTP_ServerClose();
        Settle();
        FtpClientTest::TearDown();
    }
    fs::path share() const { return dir_.path() / "share"; }
    fs::path local() const { return dir_.path() / "local"; }

    // Carries bytes both ways until both sides are quiet.
    // Settles each round: a confirm raised by the bytes just fed runs on the BTU task after the
    // engine has updated its state, so it may still be queued when the wire is quiet.
    void Pump() {
        for (int round = 0; round < 1000; ++round) {
            Settle();
            const WORD client = ClientPort();
            // The server answers a DISCONNECT and then hands its port back for a new one: the
            // answer is taken from the port that wrote it before looking for the new one.
            Bytes down = server_port_ != 0 ? TakeTx(server_port_) : Bytes{};
            if (server_port_ == 0 || !IsOpen(server_port_)) {
                for (auto& [h, p] : ports_.ports) {
                    if (p.open && p.is_server) {
                        server_port_ = h;
                    }
                }
            }
            Bytes up = client != 0 ? TakeTx(client) : Bytes{};
            if (up.empty() && down.empty()) {
                return;
            }
            if (!up.empty() && IsOpen(server_port_)) {
                Feed(server_port_, up);
            }
            if (!down.empty() && IsOpen(client)) {
                Feed(client, down);
            }
        }
        ADD_FAILURE() << "the two engines never went quiet";
    }

    WORD server_port_ = 0;
};

TEST_F(FtpLoopbackTest, BrowsesAndTransfersAgainstTheServerEngine) {
    WriteFile(share() / "remote.txt", std::string(20000, 'r'));
    WriteFile(local() / "mine.bin", std::string(50000, 'm'));
    ASSERT_EQ(FtpClient_ClientOpen(kPeer, 7, &sink_, 0, kContext, kHandle), 0u);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"open 00000000"});

    ASSERT_EQ(FtpClient_FolderListing(kHandle), 0u);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "listing 00000000");
    EXPECT_NE(sink_.listing.find(u"<file name=\"remote.txt\" size=\"20000\""),
              std::u16string::npos);

    ASSERT_EQ(FtpClient_GetFile(kHandle, u"remote.txt", Wide(local().string()).c_str()), 0u);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "get remote.txt 00000000");
    EXPECT_EQ(ReadFile(local() / "remote.txt"), std::string(20000, 'r'));

    ASSERT_EQ(FtpClient_CreateFolder(kHandle, u"new"), 0u);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "create new 00000000");
    ASSERT_EQ(FtpClient_PutFile(kHandle, Wide((local() / "mine.bin").string()).c_str()), 0u);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "put mine.bin 00000000");
    EXPECT_EQ(ReadFile(share() / "new" / "mine.bin"), std::string(50000, 'm'));
    ASSERT_EQ(FtpClient_CreateEmpty(kHandle, u"empty.txt"), 0u);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "create empty.txt 00000000");
    EXPECT_EQ(Entries(share() / "new"), (std::vector<std::string>{"empty.txt", "mine.bin"}));

    ASSERT_EQ(FtpClient_DeleteFile(kHandle, u"mine.bin"), 0u);
    Pump();
    ASSERT_EQ(FtpClient_DeleteFile(kHandle, u"empty.txt"), 0u);
    Pump();
    ASSERT_EQ(FtpClient_Parent(kHandle), 0u);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "folder 2 - 00000000");
    ASSERT_EQ(FtpClient_DeleteFile(kHandle, u"new"), 0u);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "delete new 00000000");
    EXPECT_EQ(Entries(share()), std::vector<std::string>{"remote.txt"});
    ASSERT_EQ(FtpClient_ChangeFolder(kHandle, u"nowhere"), 0u);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "folder 3 nowhere 81000108");

    FtpClient_Close(kHandle);
    Pump();
    EXPECT_EQ(sink_.calls.back(), "close 00000000");
}

}  // namespace
}  // namespace obexapps_test
