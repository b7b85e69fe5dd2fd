// OBEX sessions between two host processes whose links come and go: a session closed and opened
// again at once, over and over; a ten-megabyte transfer cut by dropping the link from outside,
// heard by both sides at once and followed by a transfer that works; the same transfer cut by
// the radio daemon's end; and a connect to a device that is not on the air, which ends with the
// page time-out.
#include "e2e/agent_client.h"

#include <chrono>
#include <csignal>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";
constexpr char kAbsent[] = "00:00:00:0c:0c:0c";
constexpr char kFolderBrowsing[] = "f9ec7bc4953c11d2984e525400dc9e09";
constexpr int kScn = 3;

class ObexLinkE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "000104"}), 0);
        a = std::make_unique<HostAgent>(daemon, kAddrA);
        b = std::make_unique<HostAgent>(daemon, kAddrB);
        a->Do("start");
        b->Do("start");
        // At once after start: the stack takes OBEX registrations from the moment it is up.
        b->Do("goep-server " + std::to_string(kScn) + " " + kFolderBrowsing +
              " OBEX File Transfer");
    }

    void Connect() {
        a->Do("goep-connect " + std::string(kAddrB) + " " + std::to_string(kScn) + " " +
              kFolderBrowsing);
        const auto open = a->Await("obex-open", 10s);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->rfind("obex-open 0 32 ", 0), 0u) << *open;
        EXPECT_TRUE(b->Await("obex-server open", 10s));
    }
    void Disconnect() {
        a->Do("goep-disconnect");
        EXPECT_EQ(a->Await("obex-close", 10s).value_or(""), "obex-close 0 32");
        EXPECT_TRUE(b->Await("obex-server close", 10s));
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    std::unique_ptr<HostAgent> a, b;
};

TEST_F(ObexLinkE2e, ASessionClosedOnBothSidesOpensAgainAtOnceEveryTime) {
    for (int cycle = 0; cycle < 100 && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Connect();
        Disconnect();
    }
}

TEST_F(ObexLinkE2e, ALinkDroppedMidTransferIsHeardAtOnceAndTheNextTransferWorks) {
    for (const char* transfer : {"put", "get"}) {
        SCOPED_TRACE(transfer);
        Connect();
        const std::string sent = a->Do("goep-put big.bin 10485760 7");
        if (std::string(transfer) == "get") {
            ASSERT_EQ(a->Await("obex-put", 300s).value_or(""), "obex-put 0 32");
            a->Do("goep-get big.bin");
        }
        ASSERT_EQ(daemon.Ctl({"drop", kAddrA, kAddrB}), 0);
        const auto started = std::chrono::steady_clock::now();
        const auto failed = a->Await(std::string("obex-") + transfer, 5s);
        ASSERT_TRUE(failed);
        EXPECT_NE(failed->rfind(std::string("obex-") + transfer + " 0 ", 0), 0u)
            << "the cut transfer reported success: " << *failed;
        // Closed by the connection error (9), or by the write that found the link gone (2).
        const auto closed = a->Await("obex-close", 5s);
        ASSERT_TRUE(closed);
        EXPECT_TRUE(*closed == "obex-close 9 32" || *closed == "obex-close 2 0") << *closed;
        EXPECT_TRUE(b->Await("obex-server close", 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "the loss was heard late";

        Connect();
        const std::string again = a->Do("goep-put small.bin 5000 3");
        EXPECT_EQ(a->Await("obex-put", 60s).value_or(""), "obex-put 0 32");
        EXPECT_EQ(b->Await("obex-server put small.bin", 60s).value_or(""),
                  "obex-server put small.bin " + again);
        Disconnect();
        b->Take("obex-server");
    }
}

// The radio daemon killed mid-transfer: both hosts hear at once that their sessions ended, the
// transfer with its failure.
TEST_F(ObexLinkE2e, TheRadioKilledMidTransferIsHeardAtOnceOnBothSides) {
    Connect();
    a->Do("goep-put big.bin 10485760 7");
    daemon.Stop(SIGKILL);
    const auto started = std::chrono::steady_clock::now();
    const auto failed = a->Await("obex-put", 5s);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->rfind("obex-put 0 ", 0), 0u) << "the cut transfer reported success";
    const auto closed = a->Await("obex-close", 5s);
    ASSERT_TRUE(closed);
    EXPECT_NE(*closed, "obex-close 0 32");
    EXPECT_TRUE(b->Await("obex-server close", 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "the end was heard late";
}

TEST_F(ObexLinkE2e, AConnectToADeviceNotOnTheAirEndsWithThePageTimeout) {
    const auto started = std::chrono::steady_clock::now();
    a->Do("goep-connect " + std::string(kAbsent) + " " + std::to_string(kScn) + " -");
    const auto closed = a->Await("obex-close", 20s);
    ASSERT_TRUE(closed);
    EXPECT_NE(*closed, "obex-close 0 32");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(a->Take("obex-open").empty());
    Connect();  // and the next one works
}

}  // namespace
}  // namespace zorian::testing
