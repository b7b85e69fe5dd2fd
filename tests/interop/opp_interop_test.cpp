// The object push service of a managed host against obexftp through the radio's TCP bridge: a
// vCard pushed by obexftp lands in the host's inbox under the card's name, a file of another
// kind under its own name, and nothing is left in the host's transfer folder. The other way, the
// host's object push client pushes files into obex_tcp's server behind the bridge, one after
// another, and a push aborted half way leaves the client free for the next.
#include "config/guid_text.h"
#include "config/service_cfg.h"
#include "interop/interop_support.h"
#include "support/temp_home.h"

#include <condition_variable>
#include <mutex>

namespace zorian::testing {
namespace {

// Runs obex_tcp's server and starts it again each time it ends by itself: when it gives up
// waiting for a peer, or cannot listen yet because its port still waits out the last session's
// close (a minute at most). Ended by its destructor.
class ObexTcpKeeper {
  public:
    ObexTcpKeeper() : thread_([this] { Keep(); }) {}
    ~ObexTcpKeeper() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    ObexTcpKeeper(const ObexTcpKeeper&) = delete;
    ObexTcpKeeper& operator=(const ObexTcpKeeper&) = delete;

  private:
    void Keep() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            testsupport::ChildProcess server;
            if (!server.Start({"obex_tcp"}))
                return;
            while (!stop_ && !server.Wait(0ms).has_value())
                woken_.wait_for(lock, 20ms);
            if (stop_) {
                server.Kill(SIGKILL);
                server.Wait(5s);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable woken_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the members it reads are made
};

class OppInterop : public ToolInterop {
  protected:
    // The host's object push record: cards and other data to the inbox, started with the radio.
    void ConfigureHost(const fs::path& home, const fs::path& inbox) {
        HomeInUse use(home.string());
        CBTOPPServiceCfg cfg;
        cfg.m_uuid = 0x1105;
        cfg.m_guid = GUID{0x00001105, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
        GuidToText(cfg.m_guid, cfg.m_guidText);
        std::snprintf(cfg.m_name, sizeof cfg.m_name, "Object Push");
        cfg.m_auto = 1;
        cfg.m_acceptBusinessCards = 1;
        cfg.m_acceptOther = 1;
        std::snprintf(cfg.m_inboxDirectory, sizeof cfg.m_inboxDirectory, "%s", inbox.c_str());
        ASSERT_EQ(cfg.Write(), 0);
    }
    // A host with its manager on a fresh radio, and the bridge serving obex_tcp's port as an
    // object push service; obex_tcp's server writes what it receives into `received_`.
    void StartHostAndBridge() {
        StartManagedHost([](const fs::path&) {});
        received_ = work_ / "received";
        fs::create_directories(received_);
        ASSERT_EQ(::chdir(received_.c_str()), 0);
        ASSERT_TRUE(bridge_.Start(*daemon_, {"serve", kBridge, std::to_string(kObexTcpPort),
                                             "--channel", "5", "--uuid", "0x1105", "--name",
                                             "OBEX Object Push"}));
    }
    void StopHostAndBridge() {
        EXPECT_TRUE(bridge_.Stop());
        host_->Do("cm-shutdown");
        host_->Do("stop");
        host_.reset();
    }
    // obex_tcp serves one session, so each push gets a server of its own. It waits about ten
    // seconds for a peer and then ends, and a loaded machine can take longer than that between
    // the push request and the bridge dialling: a keeper starts it again whenever it ended
    // before the push ended it, until it listens.
    void StartObexTcp() {
        obexTcp_.emplace();
        const auto listenBy = std::chrono::steady_clock::now() + 90s;
        while (!Listening(kObexTcpPort) && std::chrono::steady_clock::now() < listenBy)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(Listening(kObexTcpPort)) << "obex_tcp does not listen";
    }
    // obex_tcp does not end on its own after a session. It is ended once the bridge has closed
    // its end of the session: ended first, it would leave its port waiting out the close, and
    // the next server could not listen on it.
    void EndObexTcp() {
        for (int i = 0; i < 200 && TcpSocketInState(kObexTcpPort, "01"); ++i)
            std::this_thread::sleep_for(50ms);
        obexTcp_.reset();
    }
    // A file of `lines` lines in the work folder; its content.
    std::string WriteLines(const std::string& name, int lines) {
        std::string content;
        for (int i = 0; i < lines; ++i)
            content += name + " line " + std::to_string(i) + "\n";
        WriteFile(work_ / name, content);
        return content;
    }
    // Asks the host's client to push the work folder's file `name` to the bridge.
    void Push(const std::string& name) {
        EXPECT_EQ(host_->Do(std::string("cm-opp-push ") + kBridge + " " + (work_ / name).string()),
                  "0x00000000");
    }

    fs::path received_;
    BridgeProcess bridge_;
    std::optional<ObexTcpKeeper> obexTcp_;
};

TEST_F(OppInterop, ObexftpPushesACardAndAFileIntoTheInbox) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obexftp");
    daemon_.emplace(std::vector<std::string>{"--acl-idle-ms", "600000"});
    ASSERT_EQ(daemon_->Ctl({"create", kHost, "Host A", "000104"}), 0);
    ASSERT_EQ(daemon_->Ctl({"create", kBridge, "Bridge", "000104"}), 0);
    char pattern[] = "/tmp/morvane-interop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_ = pattern;
    const fs::path home = work_ / "home", inbox = work_ / "Inbox";
    fs::create_directories(home);
    fs::create_directories(inbox);
    ConfigureHost(home, inbox);
    host_.emplace(*daemon_, kHost, home.string());
    host_->Do("cm-hooks");
    host_->Do("start");
    ASSERT_TRUE(host_->Await("cm-init", 60s));
    // The service holds the host's first channel.
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(*daemon_, {"listen", kBridge, kHost, "1", std::to_string(kObexTcpPort)}));

    ASSERT_EQ(host_->Do("cm-security-register"), "0x00000000");
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada\r\nFN:Ada Quill\r\nEND:VCARD\r\n";
    WriteFile(work_ / "me.vcf", card);
    std::string note;
    for (int i = 0; i < 2000; ++i) note += "line " + std::to_string(i) + " of a note that takes many packets\n";
    WriteFile(work_ / "note.txt", note);
    ASSERT_EQ(::chdir(work_.c_str()), 0);
    // The user answers each push the service asks about.
    std::string said;
    for (const char* file : {"me.vcf", "note.txt"}) {
        testsupport::ChildProcess tool;
        ASSERT_TRUE(tool.Start({"obexftp", "-n", "127.0.0.1", "-U", "none", "-H", "-S", "-p", file}));
        const std::string asked = host_->Await("sec-server-event", 60s).value_or("");
        ASSERT_EQ(asked.rfind("sec-server-event 4 ", 0), 0u) << asked;
        EXPECT_EQ(host_->Do("cm-opp-answer " + asked.substr(19) + " 4 0"), "0x00000000");
        // obexftp's exit code says nothing of the push (it fails its own disconnect step).
        EXPECT_TRUE(tool.Wait(60s).has_value()) << file;
    }
    EXPECT_EQ(ReadFile(inbox / "Ada Quill.vcf"), card) << said;
    EXPECT_TRUE(ReadFile(inbox / "note.txt") == note) << said;
    EXPECT_TRUE(fs::is_empty(home / "tmp")) << "the transfer folder keeps nothing";
    EXPECT_TRUE(bridge.Stop());
    host_->Do("cm-shutdown");
    host_->Do("stop");
    host_.reset();
}

TEST_F(OppInterop, ClientPushesFilesIntoObexTcpOneAfterAnother) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obex_tcp");
    StartHostAndBridge();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "push" + std::to_string(round) + ".txt";
        const std::string content = WriteLines(name, 2000);
        StartObexTcp();
        Push(name);
        EXPECT_EQ(host_->Await("cm-opp-result", 60s).value_or(""), "cm-opp-result 1 0x00000000");
        EXPECT_TRUE(ReadFile(received_ / name) == content) << "the file arrived changed";
        EndObexTcp();
    }
    StopHostAndBridge();
}

// An abort in the middle of a push ends it as aborted (transaction 5) and frees the host's
// client: the next push goes through.
TEST_F(OppInterop, AnAbortedPushFreesTheClientForTheNext) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obex_tcp");
    StartHostAndBridge();
    WriteLines("large.txt", 1500000);  // about 30 MB, many seconds on the radio
    StartObexTcp();
    Push("large.txt");
    // obex_tcp writes the object once whole: the first progress of the push is the bridge's
    // transfer of bytes, seen as the host's client still running after a moment.
    const auto began = std::chrono::steady_clock::now() + 60s;
    while (!TcpSocketInState(kObexTcpPort, "01") && std::chrono::steady_clock::now() < began)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(TcpSocketInState(kObexTcpPort, "01")) << "the push did not begin";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host_->Do("cm-opp-abort"), "0x00000000");
    const std::vector<std::string> aborted = {host_->Await("cm-opp-result", 60s).value_or(""),
                                              host_->Await("cm-opp-result", 60s).value_or("")};
    for (const std::string& report : aborted)
        EXPECT_EQ(report.rfind("cm-opp-result 5 ", 0), 0u) << report;
    EXPECT_EQ(aborted[0], "cm-opp-result 5 0x00000000") << "the abort itself";
    EndObexTcp();

    const std::string content = WriteLines("after.txt", 2000);
    StartObexTcp();
    Push("after.txt");
    EXPECT_EQ(host_->Await("cm-opp-result", 60s).value_or(""), "cm-opp-result 1 0x00000000");
    EXPECT_TRUE(ReadFile(received_ / "after.txt") == content) << "the file arrived changed";
    EndObexTcp();
    StopHostAndBridge();
}

}  // namespace
}  // namespace zorian::testing
