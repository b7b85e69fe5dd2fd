// What the tests against outside OBEX tools share: the tools always use TCP port 650, so each
// test runs again in a network namespace of its own with only loopback up, and is skipped when
// the tools or the namespace are not there; a radio with the host under test and the controller
// the bridge speaks through.
#pragma once

#include "drivers/bridge.h"
#include "e2e/agent_client.h"
#include "support/child_process.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace zorian::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr char kHost[] = "00:00:00:0a:0a:0a";    // the host process under test
inline constexpr char kBridge[] = "00:00:00:0c:0c:0c";  // the controller the bridge speaks through
inline constexpr char kFolderBrowsing[] = "f9ec7bc4953c11d2984e525400dc9e09";
inline constexpr char kInsideEnv[] = "MORVANE_INTEROP_NETNS";
inline constexpr int kObexTcpPort = 650;

inline bool OnPath(const std::string& tool) {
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
inline int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr,
            std::chrono::milliseconds limit = 60s) {
    testsupport::ChildProcess p;
    if (!p.Start(argv))
        return -1;
    std::string out = p.ReadAll(limit);
    if (output)
        *output = out;
    return p.Wait(5s).value_or(-1);
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

enum class Where { kInside, kRanInside, kSkipped };

// Outside the namespace: names why the test cannot run (skipped), or runs this very test again
// inside a fresh namespace and passes when it passes there. Inside: the test goes on.
inline Where InOwnNetworkNamespace(const std::vector<std::string>& tools, std::string* why) {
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
// Whether a TCP socket of this namespace whose own port is `port` is in `state` (the kernel's
// hex code: 01 established, 0A listening).
inline bool TcpSocketInState(int port, const char* state) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream tcp(table);
        std::string line;
        std::getline(tcp, line);  // the heading
        while (std::getline(tcp, line)) {
            // "sl local_address rem_address st ...", the addresses as "ADDR:PORT".
            std::istringstream fields(line);
            std::string slot, local, remote, st;
            if (!(fields >> slot >> local >> remote >> st))
                continue;
            const size_t colon = local.rfind(':');
            if (colon != std::string::npos && local.substr(colon + 1) == wanted && st == state)
                return true;
        }
    }
    return false;
}

inline bool Listening(int port) {
    return TcpSocketInState(port, "0A");
}

// A radio with the host under test and the controller the bridge speaks through.
class ToolInterop : public ::testing::Test {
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
    // The radio with a host whose connection manager starts with its stack, in a home under the
    // test's work folder that `prepare` fills before the host starts; the home's path.
    fs::path StartManagedHost(const std::function<void(const fs::path& home)>& prepare) {
        daemon_.emplace(std::vector<std::string>{"--acl-idle-ms", "600000"});
        EXPECT_EQ(daemon_->Ctl({"create", kHost, "Host A", "000104"}), 0);
        EXPECT_EQ(daemon_->Ctl({"create", kBridge, "Bridge", "000104"}), 0);
        char pattern[] = "/tmp/morvane-interop-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        work_ = pattern;
        const fs::path home = work_ / "home";
        fs::create_directories(home);
        prepare(home);
        host_.emplace(*daemon_, kHost, home.string());
        host_->Do("cm-hooks");
        host_->Do("start");
        EXPECT_TRUE(host_->Await("cm-init", 60s));
        return home;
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

}  // namespace zorian::testing
