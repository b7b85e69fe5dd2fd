// OBEX between two host processes on one zoriand: a GOEP server with its SDP record on B, a GOEP
// client on A that connects to it with a Target, puts ten megabytes, gets them back intact and
// disconnects.
#include "e2e/agent_client.h"

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";
constexpr char kFolderBrowsing[] = "f9ec7bc4953c11d2984e525400dc9e09";
constexpr int kScn = 3;

TEST(ObexE2e, GoepClientPutsAndGetsTenMegabytesThroughATargetedSession) {
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
    ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "000104"}), 0);
    HostAgent a(daemon, kAddrA);
    HostAgent b(daemon, kAddrB);
    a.Do("start");
    b.Do("start");
    EXPECT_EQ(b.Do("goep-cod"), "0000") << "no Object Transfer bit before any record";
    b.Do("goep-server " + std::to_string(kScn) + " " + kFolderBrowsing + " OBEX File Transfer");
    EXPECT_EQ(b.Do("goep-cod"), "0010") << "the record brings the Object Transfer bit";

    // A finds the service by SDP and connects to the channel its record names.
    a.Do("goep-find " + std::string(kAddrB));
    const std::string found = a.Await("goep-found", 60s).value_or("");
    ASSERT_EQ(found, "goep-found 0 " + std::to_string(kScn) + " OBEX File Transfer");
    a.Do("goep-connect " + std::string(kAddrB) + " " + std::to_string(kScn) + " " +
         kFolderBrowsing);
    EXPECT_TRUE(b.Await("obex-server open", 60s));
    const auto open = a.Await("obex-open", 60s);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->rfind("obex-open 0 32 ", 0), 0u) << *open;

    const std::string sent = a.Do("goep-put big.bin 10485760 7");  // "<size> <digest>"
    EXPECT_EQ(a.Await("obex-put", 300s).value_or(""), "obex-put 0 32");
    EXPECT_EQ(b.Await("obex-server put", 60s).value_or(""), "obex-server put big.bin " + sent);

    a.Do("goep-get big.bin");
    EXPECT_EQ(a.Await("obex-get", 300s).value_or(""), "obex-get 0 32 " + sent);

    a.Do("goep-disconnect");
    EXPECT_EQ(a.Await("obex-close", 60s).value_or(""), "obex-close 0 32");
    EXPECT_TRUE(b.Await("obex-server close", 60s));

    // Two records, one deleted: the bit stays until the last one goes.
    const std::string second = b.Do("goep-sdp 9 Second");
    b.Do("goep-server-stop");
    EXPECT_EQ(b.Do("goep-cod"), "0010");
    b.Do("goep-sdp-delete " + second);
    EXPECT_EQ(b.Do("goep-cod"), "0000") << "the last record gone takes the bit with it";
    std::string error;
    EXPECT_FALSE(b.Try("goep-sdp 0 No channel", &error)) << "a record needs a channel";
}

}  // namespace
}  // namespace zorian::testing
