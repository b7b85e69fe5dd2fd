// The object push service of a managed host against obexftp through the radio's TCP bridge: a
// vCard pushed by obexftp lands in the host's inbox under the card's name, a file of another
// kind under its own name, and nothing is left in the host's transfer folder. The other way, the
// host's object push client pushes files into obex_tcp's server behind the bridge, one after
// another.
#include "config/guid_text.h"
#include "config/service_cfg.h"
#include "interop/interop_support.h"
#include "support/temp_home.h"

namespace zorian::testing {
namespace {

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
    daemon_.emplace(std::vector<std::string>{"--acl-idle-ms", "600000"});
    ASSERT_EQ(daemon_->Ctl({"create", kHost, "Host A", "000104"}), 0);
    ASSERT_EQ(daemon_->Ctl({"create", kBridge, "Bridge", "000104"}), 0);
    char pattern[] = "/tmp/morvane-interop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_ = pattern;
    const fs::path home = work_ / "home", received = work_ / "received";
    fs::create_directories(home);
    fs::create_directories(received);
    host_.emplace(*daemon_, kHost, home.string());
    host_->Do("cm-hooks");
    host_->Do("start");
    ASSERT_TRUE(host_->Await("cm-init", 60s));
    // obex_tcp's server writes what it receives into its working folder; it serves one
    // session, so each push gets a server of its own.
    ASSERT_EQ(::chdir(received.c_str()), 0);
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(*daemon_, {"serve", kBridge, std::to_string(kObexTcpPort), "--channel",
                                        "5", "--uuid", "0x1105", "--name", "OBEX Object Push"}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testsupport::ChildProcess tool;
        ASSERT_TRUE(tool.Start({"obex_tcp"}));
        for (int i = 0; i < 200 && !Listening(kObexTcpPort); ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(Listening(kObexTcpPort)) << "obex_tcp does not listen";
        std::string content;
        for (int i = 0; i < 2000; ++i)
            content += "round " + std::to_string(round) + " line " + std::to_string(i) + "\n";
        const std::string name = "push" + std::to_string(round) + ".txt";
        WriteFile(work_ / name, content);
        ASSERT_EQ(host_->Do(std::string("cm-opp-push ") + kBridge + " " + (work_ / name).string()),
                  "0x00000000");
        EXPECT_EQ(host_->Await("cm-opp-result", 60s).value_or(""), "cm-opp-result 1 0x00000000");
        EXPECT_TRUE(ReadFile(received / name) == content) << "the file arrived changed";
        // obex_tcp does not end on its own. It is ended once the bridge has closed its end of
        // the session: ended first, it would leave its port waiting out the close, and the next
        // round's server could not listen on it.
        for (int i = 0; i < 200 && TcpSocketInState(kObexTcpPort, "01"); ++i)
            std::this_thread::sleep_for(50ms);
        tool.Kill(SIGKILL);
        tool.Wait(5s);
    }
    EXPECT_TRUE(bridge.Stop());
    host_->Do("cm-shutdown");
    host_->Do("stop");
    host_.reset();
}

}  // namespace
}  // namespace zorian::testing
