// The object push client engine against a peer the test plays byte by byte, and against the
// object push server engine in the same process, each over the OBEX engine and the fake port
// layer, with the real object store behind both.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/service_cfg.h"
#include "obex_files.h"
#include "obexapps/opp_client.h"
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
using obex_engine_test::Packet;
using obex_engine_test::SplitPackets;
using obex_engine_test::Text;
using obex_engine_test::operator+;

constexpr BYTE kPeer[6] = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
constexpr BYTE kOk = 0xA0, kContinue = 0x90;

const char kCard[] = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada\r\nFN:Ada Quill\r\nEND:VCARD\r\n";

std::string Hex(DWORD v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Every sink call as one line: the slot, the name it carries and its result.
struct Sink final : IOPPSink {
    std::vector<std::string> calls;
    std::vector<DWORD> progress;  // bytes so far of each OnProgress

    static std::string N(const WCHAR* s) { return s != nullptr ? Utf8(s) : "-"; }
    DWORD OnOpen(DWORD, DWORD result, WORD) override {
        calls.push_back("open " + Hex(result));
        return 0;
    }
    DWORD OnClose(DWORD, const WCHAR*, DWORD result) override {
        calls.push_back("close " + Hex(result));
        return 0;
    }
    DWORD OnPushDone(DWORD, const WCHAR* name, const WCHAR*, DWORD result) override {
        calls.push_back("push " + N(name) + " " + Hex(result));
        return 0;
    }
    DWORD OnPullDone(DWORD, const WCHAR* name, const WCHAR*, DWORD result) override {
        calls.push_back("pull " + N(name) + " " + Hex(result));
        return 0;
    }
    DWORD OnAbort(DWORD, const WCHAR*, DWORD) override {
        calls.push_back("abort");
        return 0;
    }
    DWORD OnProgress(DWORD, DWORD, DWORD, const WCHAR*, DWORD done, DWORD, DWORD) override {
        progress.push_back(done);
        return 0;
    }
};

Bytes NameHeader(const std::u16string& name) {
    Bytes units;
    for (char16_t c : name) {
        units.push_back(static_cast<BYTE>(c >> 8));
        units.push_back(static_cast<BYTE>(c));
    }
    units.insert(units.end(), {0, 0});
    return HSeq(0x01, units);
}

std::u16string NameOf(const Bytes& packet) {
    Bytes v;
    std::u16string out;
    if (FindHeader(packet, 3, 0x01, &v)) {
        for (size_t i = 0; i + 1 < v.size() && (v[i] | v[i + 1]) != 0; i += 2) {
            out.push_back(static_cast<char16_t>((v[i] << 8) | v[i + 1]));
        }
    }
    return out;
}

class OppClientTest : public obex_engine_test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(inbox());
        CBTOPPServiceCfg cfg;
        cfg.m_acceptBusinessCards = kOppSaveToInbox;
        cfg.m_acceptOther = 1;
        cfg.m_sendBusinessCardOnRequest = 1;
        std::snprintf(cfg.m_inboxDirectory, sizeof cfg.m_inboxDirectory, "%s",
                      (home_.path() + "/ServerInbox").c_str());
        WriteFile(fs::path(home_.path()) / "me.vcf", kCard);
        std::snprintf(cfg.m_defaultBusinessCard, sizeof cfg.m_defaultBusinessCard,
                      "FILE:%s/me.vcf", home_.path().c_str());
        ASSERT_EQ(cfg.Write(), ERROR_SUCCESS);
    }
    void TearDown() override {
        DWORD handle = 1;
        OPP_Client_Deregister(handle);
        Settle();
        ExpectPoolsBack();
        EngineTest::TearDown();
    }
    fs::path inbox() const { return dir_.path() / "inbox"; }
    fs::path temp() const { return fs::path(home_.path()) / "tmp"; }
    WORD ClientPort() {
        WORD last = 0;
        for (auto& [h, p] : ports_.ports) {
            if (p.open && !p.is_server) {
                last = h;
            }
        }
        return last;
    }
    // Opens a client; returns the CONNECT it sent.
    Bytes StartOpen(DWORD saveMode = 0) {
        DWORD handle = 0;
        EXPECT_EQ(OPP_Client_Open(kPeer, 9, sink_, Wide(inbox().string()).c_str(), 1, saveMode,
                                  &handle),
                  0u);
        EXPECT_EQ(handle, 1u);
        Settle();
        port_ = ClientPort();
        return TakeTx(port_);
    }
    void Open(WORD mtu = 0x2000, DWORD saveMode = 0) {
        Bytes connect = StartOpen(saveMode);
        ASSERT_FALSE(connect.empty());
        EXPECT_EQ(connect[0], 0x80);
        Bytes target;
        EXPECT_FALSE(FindHeader(connect, 7, 0x46, &target)) << "object push sends no Target";
        Answer(kOk, ConnectFields(mtu));
        ASSERT_EQ(sink_->calls, std::vector<std::string>{"open 00000000"});
        ASSERT_EQ(OPP_ClientState(), OPP_CLI_OPEN);
        sink_->calls.clear();
    }
    Bytes Sent() {
        Settle();
        return TakeTx(port_);
    }
    void Answer(BYTE code, const Bytes& rest = {}) { Feed(port_, Packet(code, rest)); }
    // Ends the session the way the peer agrees to.
    void Close() {
        ASSERT_EQ(OPP_Client_Close(1), 0u);
        EXPECT_EQ(Sent().at(0), 0x81);
        Answer(kOk);
        EXPECT_EQ(sink_->calls.back(), "close 00000000");
        EXPECT_EQ(OPP_ClientState(), OPP_CLI_CLOSED);
    }

    TempHome home_;
    ScratchFolder dir_;
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
    WORD port_ = 0;
};

TEST_F(OppClientTest, PushSendsNameLengthAndBodyThenAnEmptyEnd) {
    Open();
    WriteFile(dir_.path() / "note.bin", std::string(100, 'n'));
    ASSERT_EQ(OPP_Client_Push(1, 0, dir_.wide("note.bin").c_str()), 0u);
    Bytes first = Sent();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], 0x02) << "the first PUT is not final";
    EXPECT_EQ(NameOf(first), u"note.bin");
    Bytes length, body;
    ASSERT_TRUE(FindHeader(first, 3, 0xC3, &length));
    EXPECT_EQ(length, (Bytes{0, 0, 0, 100}));
    ASSERT_TRUE(FindHeader(first, 3, 0x48, &body));
    EXPECT_EQ(body, Bytes(100, 'n'));
    EXPECT_EQ(OPP_ClientState(), OPP_CLI_PUT);

    Answer(kContinue);
    Bytes last = Sent();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last[0], 0x82);
    Bytes end;
    ASSERT_TRUE(FindHeader(last, 3, 0x49, &end));
    EXPECT_TRUE(end.empty());
    EXPECT_EQ(OPP_ClientState(), OPP_CLI_PUT_LAST);
    EXPECT_EQ(sink_->progress, std::vector<DWORD>{100});

    Answer(kOk);
    EXPECT_EQ(sink_->calls, std::vector<std::string>{"push note.bin 00000000"});
    EXPECT_EQ(ReadFile(dir_.path() / "note.bin"), std::string(100, 'n')) << "source kept";
    Close();
}

TEST_F(OppClientTest, PushOutcomesAndRefusals) {
    // A long file goes in blocks that fit the peer's packet.
    Open(0x0200);
    WriteFile(dir_.path() / "big.bin", std::string(3000, 'b'));
    ASSERT_EQ(OPP_Client_Push(1, 0, dir_.wide("big.bin").c_str()), 0u);
    std::string received;
    for (int round = 0; round < 50; ++round) {
        Bytes p = Sent();
        ASSERT_FALSE(p.empty());
        EXPECT_LE(p.size(), 0x0200u) << "a packet over the peer's size";
        Bytes part;
        if (FindHeader(p, 3, 0x48, &part) || FindHeader(p, 3, 0x49, &part)) {
            received.append(part.begin(), part.end());
        }
        if (p[0] == 0x82) {
            break;
        }
        Answer(kContinue);
    }
    Answer(kOk);
    EXPECT_EQ(received, std::string(3000, 'b'));
    EXPECT_EQ(sink_->calls.back(), "push big.bin 00000000");

    // The server refuses the object.
    ASSERT_EQ(OPP_Client_Push(1, 0, dir_.wide("big.bin").c_str()), 0u);
    Sent();
    Answer(0xC3);
    EXPECT_EQ(sink_->calls.back(), "push big.bin 8100012E");
    EXPECT_EQ(OPP_ClientState(), OPP_CLI_OPEN);

    // Requests the state or the file refuses.
    EXPECT_EQ(OPP_Client_Push(1, 0, dir_.wide("missing.bin").c_str()), 0x81000128u);
    EXPECT_EQ(OPP_Client_Push(2, 0, dir_.wide("big.bin").c_str()), 0x81000122u);
    ASSERT_EQ(OPP_Client_Push(1, 0, dir_.wide("big.bin").c_str()), 0u);
    EXPECT_EQ(OPP_Client_Push(1, 0, dir_.wide("big.bin").c_str()), 0x81000125u);
    EXPECT_EQ(OPP_Client_Pull(1, kOppVCard21), 0x81000125u);

    // The application aborts the push in flight.
    Sent();
    ASSERT_EQ(OPP_Client_Abort(1), 0u);
    Answer(kContinue);
    Bytes abort = Sent();
    ASSERT_FALSE(abort.empty());
    EXPECT_EQ(abort[0], 0xFF);
    Answer(kOk);
    EXPECT_EQ(sink_->calls.back(), "abort");
    EXPECT_EQ(OPP_ClientState(), OPP_CLI_OPEN);
    Close();
}

TEST_F(OppClientTest, PullWithoutNameTakesTheFirstFreeUnnamedName) {
    WriteFile(inbox() / "unnamed01.vcf", "taken");
    Open(0x2000, OPP_SAVE_MODE_KEEP_FILE);
    ASSERT_EQ(OPP_Client_Pull(1, kOppVCard21), 0u);
    Bytes get = Sent();
    ASSERT_FALSE(get.empty());
    EXPECT_EQ(get[0], 0x83);
    Bytes type;
    ASSERT_TRUE(FindHeader(get, 3, 0x42, &type));
    EXPECT_EQ(std::string(type.begin(), type.end()), std::string("text/x-vcard", 13));
    Answer(kContinue, HBody(Text("BEGIN:VCARD\r\nVERSION:2.1\r\n")));
    EXPECT_EQ(Sent().at(0), 0x83);
    EXPECT_FALSE(fs::exists(temp() / "unnamed02.vcf")) << "named only when whole";
    Answer(kOk, HEndBody(Text("N:Quill;Ada\r\nEND:VCARD\r\n")));
    EXPECT_EQ(sink_->calls, std::vector<std::string>{"pull unnamed02.vcf 00000000"});
    EXPECT_EQ(ReadFile(temp() / "unnamed02.vcf"),
              "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada\r\nEND:VCARD\r\n");
    Close();
}

TEST_F(OppClientTest, PulledNamesAndFailuresLeaveNothingBehind) {
    Open();
    // A Name with a path is only ever a name in the temporary folder; the store moves the card
    // into the inbox.
    ASSERT_EQ(OPP_Client_Pull(1, kOppVCard21), 0u);
    Sent();
    Answer(kOk, NameHeader(u"../../evil/ada.vcf") + HEndBody(Text(kCard)));
    ASSERT_EQ(sink_->calls.size(), 1u);
    EXPECT_EQ(sink_->calls[0].substr(sink_->calls[0].size() - 8), "00000000");
    EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
    bool found = false;
    for (const auto& e : fs::directory_iterator(inbox())) {
        found = found || ReadFile(e.path()) == kCard;
    }
    EXPECT_TRUE(found) << "the pulled card is in the inbox";

    // The peer refuses halfway: the partial object goes.
    ASSERT_EQ(OPP_Client_Pull(1, kOppVCard21), 0u);
    Sent();
    Answer(kContinue, NameHeader(u"half.vcf") + HBody(Text("BEGIN:VCARD\r\n")));
    Sent();
    Answer(0xD0);
    EXPECT_EQ(sink_->calls.back(), "pull half.vcf 0000002C");
    for (const auto& e : fs::directory_iterator(temp())) {
        ADD_FAILURE() << "left behind: " << e.path();
    }

    // A kind without a type, and an inbox that is not there.
    EXPECT_EQ(OPP_Client_Pull(1, 0x40), 0x81000128u);
    fs::remove_all(inbox());
    EXPECT_EQ(OPP_Client_Pull(1, kOppVCard21), 0x81000133u);
    Close();
}

TEST_F(OppClientTest, OpenFailuresLeaveNoClient) {
    // The server is not available.
    ASSERT_FALSE(StartOpen().empty());
    Answer(0xD3, ConnectFields(0x2000));
    Settle();
    EXPECT_EQ(sink_->calls, std::vector<std::string>{"open 81000129"});
    EXPECT_EQ(OPP_ClientState(), OPP_CLI_CLOSED);

    // The link drops while opening.
    sink_->calls.clear();
    ASSERT_FALSE(StartOpen().empty());
    DWORD second = 0;
    EXPECT_EQ(OPP_Client_Open(kPeer, 9, sink_, nullptr, 1, 0, &second), 0x81000124u);
    EXPECT_EQ(second, 0u);
    Event(port_, PORT_EV_CONNECT_ERR);
    EXPECT_EQ(sink_->calls, std::vector<std::string>{"open 81000130"});
    EXPECT_EQ(OPP_ClientState(), OPP_CLI_CLOSED);

    // A demand for authentication is a refused open, never an opened session.
    sink_->calls.clear();
    ASSERT_FALSE(StartOpen().empty());
    Answer(0xC1, ConnectFields(0x2000));
    Settle();
    EXPECT_EQ(sink_->calls, std::vector<std::string>{"open 8100012E"});
    if (IsOpen(port_) && !TakeTx(port_).empty()) {
        Answer(kOk);  // the DISCONNECT that follows
    }
    EXPECT_EQ(sink_->calls.size(), 1u);
}

// The owner ends the client on its thread while the BTU task handles the peer's loss of the
// link: the two meet only under the engine's lock, the client ends once, and the report of the
// end reaches a live owner or, once the owner has let itself go, none.
TEST_F(OppClientTest, AnOwnersCloseRacingThePeersCloseEndsTheClientOnce) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        sink_ = std::make_shared<Sink>();
        Open();
        obex_engine_test::FakePorts::find(port_)->callback(PORT_EV_CONNECT_ERR, port_);  // handled on the BTU task
        const DWORD closed = OPP_Client_Close(1);
        Settle();
        Tick();
        EXPECT_TRUE(closed == 0 || closed == OPP_RESULT_BAD_HANDLE) << Hex(closed);
        EXPECT_EQ(OPP_ClientState(), OPP_CLI_CLOSED);
        ASSERT_EQ(sink_->calls.size(), 1u);
        EXPECT_EQ(sink_->calls[0].rfind("close ", 0), 0u) << sink_->calls[0];

        // The owner goes while the peer's loss is being handled: the engine holds it only while
        // a report to it runs.
        sink_ = std::make_shared<Sink>();
        Open();
        const std::weak_ptr<Sink> gone = sink_;
        obex_engine_test::FakePorts::find(port_)->callback(PORT_EV_CONNECT_ERR, port_);
        sink_.reset();
        Settle();
        EXPECT_TRUE(gone.expired());
        EXPECT_EQ(OPP_ClientState(), OPP_CLI_CLOSED);
    }
    sink_ = std::make_shared<Sink>();
}

TEST(OppResultCodes, FromObexErrorsAndResponses) {
    struct Case {
        DWORD err, rsp, result;
    } cases[] = {
        {OBEX_SUCCESS, RSP_FORBIDDEN, 0},
        {OBEX_FAIL, RSP_NOT_FOUND, 0x81000128},
        {OBEX_FAIL, RSP_UNAUTHORIZED, 0x8100012E},
        {OBEX_ERR_RESPONSE, RSP_CONFLICT, 0x8100012E},
        {OBEX_FAIL, RSP_LENGTH_REQUIRED, 0x81000127},
        {OBEX_FAIL, RSP_GATEWAY_TIMEOUT, 0x8100013B},
        {OBEX_FAIL, RSP_PRECONDITION_FAILED, 0x81000135},
        {OBEX_FAIL, RSP_REQUEST_URL_TOO_LARGE, 0x8100013C},
        {OBEX_FAIL, RSP_SERVICE_UNAVAILABLE, 0x8100012F},
        {OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, 44},
        {OBEX_FAIL, RSP_DATABASE_FULL, 0x81000137},
        {OBEX_FAIL, RSP_DATABASE_LOCKED, 0x81000136},
        {OBEX_FAIL, RSP_NO_CONTENT, 1},
        {OBEX_ERROR, 0, 1},
        {OBEX_ERR_RESOURCES, 0, 0x81000124},
        {OBEX_ERR_NO_CB, 0, 0x81000131},
        {OBEX_ERR_UNK_APP, 0, 0x81000122},
        {OBEX_ERR_TOO_BIG, 0, 0x81000132},
        {OBEX_ERR_CLOSED, 0, 0x81000125},
        {OBEX_ERR_TIMEOUT, 0, 0x8100013B},
        {0x40, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OppObexResultCode(c.err, c.rsp), c.result) << c.err << " " << c.rsp;
    }
}

// ---------------------------------------------------------------------------------------------
// The client against the server engine: the bytes one writes are what the other reads.

AuthorizationResult AllowAll(DWORD, const BYTE*, const BYTE*, const char*, tOBEX_HANDLE,
                             const WCHAR*) {
    return AUTHORIZED;
}

class OppLoopbackTest : public OppClientTest {
  protected:
    void SetUp() override {
        OppClientTest::SetUp();
        fs::create_directories(serverInbox());
        DWORD result = 1;
        OppServerRegister(Wide(serverInbox().string()).c_str(), nullptr, kOppAnyType, 12, 0,
                          AllowAll, &server_, &result);
        ASSERT_EQ(result, 0u);
        Settle();
    }
    void TearDown() override {
        OPP_Server_Close(server_);
        OppClientTest::TearDown();
    }
    fs::path serverInbox() const { return fs::path(home_.path()) / "ServerInbox"; }
    // Carries bytes both ways until both sides are quiet.
    void Pump() {
        for (int round = 0; round < 5000; ++round) {
            Settle();
            const WORD client = ClientPort();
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

    DWORD server_ = 0;
    WORD server_port_ = 0;
};

TEST_F(OppLoopbackTest, PushesAFileAndACardAndPullsTheServersCard) {
    std::string data;
    for (int i = 0; i < 70000; ++i) {
        data.push_back(static_cast<char>(i * 7 + i / 256));
    }
    WriteFile(dir_.path() / "photo.bin", data);
    WriteFile(dir_.path() / "ada.vcf", kCard);
    DWORD handle = 0;
    ASSERT_EQ(OPP_Client_Open(kPeer, 12, sink_, Wide(inbox().string()).c_str(), 1, 0, &handle),
              0u);
    Pump();
    ASSERT_EQ(sink_->calls, std::vector<std::string>{"open 00000000"});

    ASSERT_EQ(OPP_Client_Push(handle, 0, dir_.wide("photo.bin").c_str()), 0u);
    Pump();
    EXPECT_EQ(sink_->calls.back(), "push photo.bin 00000000");
    EXPECT_EQ(ReadFile(serverInbox() / "photo.bin"), data);
    EXPECT_EQ(sink_->progress.back(), data.size());

    ASSERT_EQ(OPP_Client_Push(handle, kOppVCard21, dir_.wide("ada.vcf").c_str()), 0u);
    Pump();
    EXPECT_EQ(sink_->calls.back(), "push ada.vcf 00000000");

    ASSERT_EQ(OPP_Client_Pull(handle, kOppVCard21), 0u);
    Pump();
    EXPECT_EQ(sink_->calls.back().substr(0, 5), "pull ");
    EXPECT_EQ(sink_->calls.back().substr(sink_->calls.back().size() - 8), "00000000");
    size_t cards = 0;
    for (const auto& e : fs::directory_iterator(inbox())) {
        cards += ReadFile(e.path()) == kCard ? 1 : 0;
    }
    EXPECT_EQ(cards, 1u) << "the server's card in the client's inbox";

    ASSERT_EQ(OPP_Client_Close(handle), 0u);
    Pump();
    EXPECT_EQ(sink_->calls.back(), "close 00000000");
    EXPECT_EQ(OPP_ClientState(), OPP_CLI_CLOSED);
}

}  // namespace
}  // namespace obexapps_test
