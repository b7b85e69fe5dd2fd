// zoriand's loops: host processes whose connections are served on different loops, moved
// between them while their data flows. Each side is a process of its own (this test program
// started again in the side's role), as the daemon places and moves connections by process.
#include "drivers/daemon.h"
#include "drivers/host_port.h"
#include "support/child_process.h"

#include "win32/device_socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace zorian::testing {
namespace {

constexpr size_t kBytesEachWay = 512 * 1024;
constexpr uint8_t kChannel = 5;
constexpr auto kChildDeadline = std::chrono::seconds(60);

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ControllerOf(int pair, bool server) {
    char text[18];
    std::snprintf(text, sizeof text, "00:00:00:0e:%02x:%02x", pair, server ? 0xb : 0xa);
    return text;
}

// One side of a pair, run in a process of its own: a server port that says "ready" once it
// listens, or a client port to it; then both send their pattern and read the other's at once.
TEST(ZoriandLoopsSide, ExchangesWithItsPeer) {
    const std::string role = Env("ZORIAND_LOOPS_ROLE");
    if (role.empty())
        GTEST_SKIP() << "a side of ZoriandLoops, started by it";
    const std::string socket = Env("ZORIAND_LOOPS_SOCKET");
    const int pair = std::atoi(Env("ZORIAND_LOOPS_PAIR"));
    const bool server = role == "server";
    const std::string controller = ControllerOf(pair, server);
    HostPort port([&] {
        DWORD error = 0;
        auto conn = win32::ConnectRadio(socket, {win32::DeviceKind::Stack, 0}, controller, error);
        EXPECT_TRUE(conn) << "error " << error;
        return conn;
    });
    if (server) {
        port.Open(true, kChannel);
        std::printf("ready\n");
        std::fflush(stdout);
    } else {
        port.Open(false, kChannel, Addr(ControllerOf(pair, true).c_str()));
    }
    ASSERT_EQ(port.Management(), PORT_MGMT_UP);
    const uint32_t mine = static_cast<uint32_t>(2 * pair + (server ? 1 : 0));
    const uint32_t theirs = mine ^ 1;
    std::atomic<bool> written{false};
    std::thread writer([&] { written = port.WriteAll(Pattern(kBytesEachWay, mine)); });
    const std::string got = port.Read(kBytesEachWay);
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_EQ(got.size(), kBytesEachWay);
    EXPECT_TRUE(got == Pattern(kBytesEachWay, theirs)) << "pair " << pair << ": bytes differ";
}

// Pairs of processes that each exchange data with their peer at once: every pair's bytes arrive
// whole and in order both ways, while the daemon deals the processes to its loops and moves
// each pair's two together.
TEST(ZoriandLoops, PairsOfProcessesExchangeAtOnceWholeAndInOrder) {
    constexpr int kPairs = 6;
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    for (int pair = 0; pair < kPairs; ++pair)
        for (bool server : {true, false})
            ASSERT_EQ(daemon.Ctl({"create", ControllerOf(pair, server),
                                  "Pair" + std::to_string(pair) + (server ? "S" : "C")}),
                      0);
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    auto start = [&](testsupport::ChildProcess& child, int pair, bool server) {
        return child.Start({self, "--gtest_filter=ZoriandLoopsSide.ExchangesWithItsPeer"},
                           {std::string("ZORIAND_LOOPS_ROLE=") + (server ? "server" : "client"),
                            "ZORIAND_LOOPS_SOCKET=" + daemon.socket(),
                            "ZORIAND_LOOPS_PAIR=" + std::to_string(pair)});
    };
    std::vector<testsupport::ChildProcess> servers(kPairs), clients(kPairs);
    for (int pair = 0; pair < kPairs; ++pair) {
        ASSERT_TRUE(start(servers[pair], pair, true));
        bool ready = false;
        while (auto line = servers[pair].ReadLine(kChildDeadline))
            if ((ready = *line == "ready"))
                break;
        ASSERT_TRUE(ready) << "server of pair " << pair << " did not listen";
    }
    for (int pair = 0; pair < kPairs; ++pair)
        ASSERT_TRUE(start(clients[pair], pair, false));
    for (int pair = 0; pair < kPairs; ++pair) {
        for (auto* side : {&servers[pair], &clients[pair]}) {
            const std::string said = side->ReadAll(kChildDeadline);
            EXPECT_EQ(side->Wait(kChildDeadline), 0) << "pair " << pair << ":\n" << said;
        }
    }
}

}  // namespace
}  // namespace zorian::testing
