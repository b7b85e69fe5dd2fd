// The OBEX engine against outside OBEX tools, through the radio's TCP bridge: obexftp lists,
// puts and gets against a GOEP server in a host process, and the engine's client puts a file
// into obexftpd and obex_tcp. The tools always use TCP port 650, so each test runs again in a
// network namespace of its own with only loopback up; it is skipped when the tools or the
// namespace are not there.
#include "drivers/bridge.h"
#include "e2e/agent_client.h"
#include "support/child_process.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kHost[] = "00:00:00:0a:0a:0a";    // the host process under test
constexpr char kBridge[] = "00:00:00:0c:0c:0c";  // the controller the bridge speaks through
constexpr char kFolderBrowsing[] = "f9ec7bc4953c11d2984e525400dc9e09";
constexpr char kInsideEnv[] = "MORVANE_INTEROP_NETNS";
constexpr int kObexTcpPort = 650;

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (::access((fs::path(dir) / tool).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Runs a tool to its end; its exit code and what it printed.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr,
            std::chrono::milliseconds limit = 60s) {
    testsupport::ChildProcess p;
    if (!p.Start(argv))
        return -1;
    std::string out = p.ReadAll(limit);
    if (output)
        *output = out;
    return p.Wait(5s).value_or(-1);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

enum class Where { kInside, kRanInside, kSkipped };

// Outside the namespace: names why the test cannot run (skipped), or runs this very test again
// inside a fresh namespace and passes when it passes there. Inside: the test goes on.
Where InOwnNetworkNamespace(const std::vector<std::string>& tools, std::string* why) {
    if (std::getenv(kInsideEnv) != nullptr) {
        EXPECT_EQ(RunTool({"ip", "link", "set", "lo", "up"}), 0);
        return Where::kInside;
    }
    for (const std::string& tool : tools) {
        if (!OnPath(tool)) {
            *why = tool + " is not installed (Debian packages obexftp, openobex-apps)";
            return Where::kSkipped;
        }
    }
    if (!OnPath("unshare") || !OnPath("ip") || RunTool({"unshare", "-n", "true"}) != 0) {
        *why = "no network namespace for the tools' fixed TCP port (needs root)";
        return Where::kSkipped;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    testsupport::ChildProcess inside;
    const std::string self = fs::read_symlink("/proc/self/exe");
    EXPECT_TRUE(inside.Start({"unshare", "-n", self, filter}, {std::string(kInsideEnv) + "=1"}));
    const std::string said = inside.ReadAll(600s);
    EXPECT_EQ(inside.Wait(20s).value_or(-1), 0) << said;
    return Where::kRanInside;
}

#define RUN_IN_OWN_NETWORK_NAMESPACE(...)                     \
    do {                                                      \
        std::string why;                                      \
        switch (InOwnNetworkNamespace({__VA_ARGS__}, &why)) { \
            case Where::kSkipped:                             \
                GTEST_SKIP() << why;                          \
            case Where::kRanInside:                           \
                return;                                       \
            case Where::kInside:                              \
                break;                                        \
        }                                                     \
    } while (0)

// Whether something listens on the TCP port in this namespace.
bool Listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, ":%04X ", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream tcp(table);
        std::string line;
        while (std::getline(tcp, line)) {
            // "sl local_address rem_address st": state 0A is LISTEN.
            if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos)
                return true;
        }
    }
    return false;
}

class ObexInterop : public ::testing::Test {
  protected:
    void StartRadio() {
        daemon_.emplace(std::vector<std::string>{"--acl-idle-ms", "600000"});
        ASSERT_EQ(daemon_->Ctl({"create", kHost, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon_->Ctl({"create", kBridge, "Bridge", "000104"}), 0);
        host_.emplace(*daemon_, kHost);
        host_->Do("start");
        char pattern[] = "/tmp/morvane-interop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work_ = pattern;
    }
    void TearDown() override {
        host_.reset();
        if (!work_.empty()) {
            std::error_code ec;
            fs::remove_all(work_, ec);
        }
    }

    std::optional<Daemon> daemon_;  // only in the namespace the test runs in
    std::optional<HostAgent> host_;
    fs::path work_;
};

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
