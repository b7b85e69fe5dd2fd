// The FTP engines against outside OBEX tools through the radio's TCP bridge: obexftp lists,
// gets, puts, makes and deletes on the FTP server engine; the FTP client engine lists, gets and
// puts against obexftpd.
#include "interop/interop_support.h"

namespace zorian::testing {
namespace {

class FtpInterop : public ToolInterop {};

TEST_F(FtpInterop, ObexftpWorksOnTheServerEngine) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obexftp");
    StartRadio();
    const fs::path share = work_ / "share";
    fs::create_directories(share);
    fs::create_directories(work_ / "out");
    WriteFile(share / "there.txt", "was there first\n");
    WriteFile(work_ / "note.txt", "went over\n");
    host_->Do("ftp-server 3 " + share.string());
    BridgeProcess bridge;
    ASSERT_TRUE(
        bridge.Start(*daemon_, {"listen", kBridge, kHost, "3", std::to_string(kObexTcpPort)}));
    ASSERT_EQ(::chdir((work_ / "out").c_str()), 0);  // obexftp gets into the working folder
    const std::string tool = "obexftp";
    const std::vector<std::string> at = {tool, "-n", "127.0.0.1"};
    // Each run is a new connection through the bridge, made as soon as the last one ended: the
    // server's channel listens again at once.
    auto run = [&](std::vector<std::string> words, std::string* said) {
        std::vector<std::string> argv = at;
        argv.insert(argv.end(), words.begin(), words.end());
        return RunTool(argv, said);
    };

    // Few connections: obexftp does its steps in order over one.
    std::string said;
    run({"-l", "/", "-g", "there.txt", "-p", (work_ / "note.txt").string(), "-C", "made"}, &said);
    EXPECT_NE(said.find("<file name=\"there.txt\" size=\"16\""), std::string::npos) << said;
    EXPECT_EQ(ReadFile(work_ / "out" / "there.txt"), "was there first\n") << said;
    EXPECT_EQ(ReadFile(share / "note.txt"), "went over\n") << said;
    EXPECT_TRUE(fs::is_directory(share / "made")) << said;
    run({"-k", "note.txt", "-k", "made", "-l", "/"}, &said);
    EXPECT_FALSE(fs::exists(share / "note.txt")) << said;
    EXPECT_FALSE(fs::exists(share / "made")) << said;
    EXPECT_EQ(said.find("<file name=\"note.txt\""), std::string::npos) << said;
    EXPECT_TRUE(bridge.Stop());
}

TEST_F(FtpInterop, ClientEngineListsGetsAndPutsOnObexftpd) {
    RUN_IN_OWN_NETWORK_NAMESPACE("obexftpd");
    StartRadio();
    const fs::path served = work_ / "served";
    const fs::path local = work_ / "local";
    fs::create_directories(served);
    fs::create_directories(local);
    WriteFile(served / "remote.txt", "from the tool\n");
    WriteFile(local / "up.txt", "from the engine\n");
    ASSERT_EQ(::chdir(served.c_str()), 0);
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.Start({"obexftpd", "-c", served.string(), "-n", std::to_string(kObexTcpPort)}));
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.Start(*daemon_, {"serve", kBridge, std::to_string(kObexTcpPort), "--channel",
                                        "5", "--uuid", "0x1106", "--name", "FTP"}));
    for (int i = 0; i < 200 && !Listening(kObexTcpPort); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(Listening(kObexTcpPort)) << "obexftpd does not listen";

    host_->Do(std::string("ftp-open ") + kBridge + " 5");
    ASSERT_EQ(host_->Await("ftp-open", 60s).value_or(""), "ftp-open 00000000");
    host_->Do("ftp-list");
    const std::string listed = host_->Await("ftp-list", 60s).value_or("");
    EXPECT_EQ(listed.rfind("ftp-list 00000000 ", 0), 0u) << listed;
    EXPECT_NE(listed.find("remote.txt"), std::string::npos) << listed;
    host_->Do("ftp-get remote.txt " + local.string());
    EXPECT_EQ(host_->Await("ftp-get", 60s).value_or(""), "ftp-get remote.txt 00000000");
    EXPECT_EQ(ReadFile(local / "remote.txt"), "from the tool\n");
    host_->Do("ftp-put " + (local / "up.txt").string());
    EXPECT_EQ(host_->Await("ftp-put", 60s).value_or(""), "ftp-put up.txt 00000000");
    EXPECT_EQ(ReadFile(served / "up.txt"), "from the engine\n");
    host_->Do("ftp-close");
    EXPECT_TRUE(host_->Await("ftp-close", 60s));
    tool.Kill(SIGKILL);  // it does not end on its own
    EXPECT_TRUE(bridge.Stop());
}

}  // namespace
}  // namespace zorian::testing
