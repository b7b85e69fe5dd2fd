// Host processes with their connection managers on one zoriand: one host discovers the other's
// services and opens a file transfer client to it through the other's SDP record, one client per
// peer.
#include "e2e/agent_client.h"

#include <filesystem>

namespace zorian::testing {
namespace {

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";

class BackEndsE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
        for (std::string* home : {&homeA, &homeB}) {
            char pattern[] = "/tmp/morvane-be-XXXXXX";
            *home = ::mkdtemp(pattern);
        }
        a.emplace(daemon, kAddrA, homeA);
        b.emplace(daemon, kAddrB, homeB);
        for (HostAgent* h : {&*a, &*b}) {
            h->Do("cm-hooks");
            h->Do("start");
            ASSERT_TRUE(h->Await("mgmt DeviceStatus 0 1"));
        }
    }
    void TearDown() override {
        for (std::optional<HostAgent>* h : {&a, &b}) {
            if (*h) {
                (*h)->Do("cm-shutdown");
                (*h)->Do("stop");
                h->reset();
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(homeA, ec);
        std::filesystem::remove_all(homeB, ec);
    }
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    std::string homeA, homeB;
    std::optional<HostAgent> a, b;
};

TEST_F(BackEndsE2e, DiscoveryAndFileTransferOpenReachThePeersRecord) {
    b->Do("goep-sdp 6 File Transfer");
    EXPECT_EQ(a->Do(std::string("cm-gap-discover ") + kAddrB), "0x00000000");
    // The answer carries the count of discovered services this host has use for (none here).
    EXPECT_EQ(a->Await("cm-discovery").value_or(""),
              std::string("cm-discovery ") + kAddrB + " 0 0x00000000");

    const std::string opened = a->Do(std::string("cm-ftp-open ") + kAddrB);
    EXPECT_EQ(opened.rfind("0x00000000 ", 0), 0u) << opened;
    EXPECT_TRUE(a->Await("profile start CBtFtpApp"));
    // One client per peer.
    EXPECT_EQ(a->Do(std::string("cm-ftp-open ") + kAddrB), "0x81000001 0");
    a->Drain();
    EXPECT_TRUE(a->Take("cm-ftp-open-failed").empty());
}

}  // namespace
}  // namespace zorian::testing
