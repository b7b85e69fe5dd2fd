// The OBEX engine against outside OBEX tools, through the radio's TCP bridge: obexftp lists,
// puts and gets against a GOEP server in a host process, and the engine's client puts a file
// into obexftpd and obex_tcp. The tools always use TCP port 650, so each test runs again in a
// network namespace of its own with only loopback up; it is skipped when the tools or the
// namespace are not there.
#include "interop/interop_support.h"

namespace zorian::testing {
namespace {

class ObexInterop : public ToolInterop {};

TEST_F(ObexInterop, ObexftpListsPutsAndGetsAgainstAGoepServer) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obexftp");
    StartRadio();
    host_->Do(std::string("goep-server 3 ") + kFolderBrowsing + " OBEX File Transfer");
    BridgeProcess bridge;
    ASSERT_TRUE(
        bridge.Start(*daemon_, {"listen", kBridge, kHost, "3", std::to_string(kObexTcpPort)}));
    fs::create_directories(work_ / "out");
    const std::string content = "contents that went out and came back\n";
    WriteFile(work_ / "note.txt", content);
    ASSERT_EQ(::chdir((work_ / "out").c_str()), 0);  // obexftp gets into the working folder

    std::string said;
    RunTool({"obexftp", "-n", "127.0.0.1", "-p", (work_ / "note.txt").string()}, &said);
    EXPECT_EQ(host_->Await("obex-server put", 60s).value_or(""),
              "obex-server put note.txt " + std::to_string(content.size()) + " " +
                  host_->Do("goep-digest " + (work_ / "note.txt").string()))
        << said;

    RunTool({"obexftp", "-n", "127.0.0.1", "-l", "/"}, &said);
    EXPECT_NE(said.find("<file name=\"note.txt\" size=\"" + std::to_string(content.size()) + "\""),
              std::string::npos)
        << said;

    RunTool({"obexftp", "-n", "127.0.0.1", "-g", "note.txt"}, &said);
    EXPECT_EQ(ReadFile(work_ / "out" / "note.txt"), content);
    EXPECT_TRUE(bridge.Stop());
}

// The engine's client puts a file through the bridge into an outside OBEX server.
void PutIntoTool(const fs::path& work, Daemon& daemon, HostAgent& host,
                 const std::vector<std::string>& server, const std::string& target, int lines) {
    fs::create_directories(work / "inbox");
    ASSERT_EQ(::chdir((work / "inbox").c_str()), 0);
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.Start(server));
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(daemon, {"serve", kBridge, std::to_string(kObexTcpPort), "--channel",
                                      "5", "--uuid", "0x1106", "--name", "FTP"}));
    std::string content;
    for (int i = 0; i < lines; ++i)
        content += "line " + std::to_string(i) + " of what the engine sends\n";
    WriteFile(work / "report.txt", content);
    // The bridge connects to the tool for each RFCOMM client: the tool must listen first.
    for (int i = 0; i < 200 && !Listening(kObexTcpPort); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(Listening(kObexTcpPort)) << server[0] << " does not listen";
    host.Do(std::string("goep-connect ") + kBridge + " 5 " + target);
    const std::string open = host.Await("obex-open", 60s).value_or("");
    ASSERT_EQ(open.rfind("obex-open 0 32", 0), 0u) << open;
    host.Do("goep-put-file report.txt " + (work / "report.txt").string());
    EXPECT_EQ(host.Await("obex-put", 60s).value_or(""), "obex-put 0 32");
    host.Do("goep-disconnect");
    EXPECT_EQ(host.Await("obex-close", 60s).value_or(""), "obex-close 0 32");
    const std::string got = ReadFile(work / "inbox" / "report.txt");
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content) << "the file arrived changed";
    tool.Kill(SIGKILL);  // neither tool ends on its own
    EXPECT_TRUE(bridge.Stop());
}

// obexftpd keeps a file only when its name and its whole body come in one packet, so what goes
// to it fits one; obex_tcp takes a file of many packets.
TEST_F(ObexInterop, EngineClientPutsAFileIntoObexftpd) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obexftpd");
    StartRadio();
    PutIntoTool(work_, *daemon_, *host_,
                {"obexftpd", "-c", (work_ / "inbox").string(), "-n", std::to_string(kObexTcpPort)},
                kFolderBrowsing, 15);
}

TEST_F(ObexInterop, EngineClientPutsAFileIntoObexTcp) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obex_tcp");
    StartRadio();
    PutIntoTool(work_, *daemon_, *host_, {"obex_tcp"}, "-", 3000);
}

}  // namespace
}  // namespace zorian::testing
