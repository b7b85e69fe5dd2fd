// Host processes with their connection managers on one zoriand: the configured services follow
// the radio as zorianctl detaches and attaches it, a serial port connect request discovers the
// peer's record, and two hosts pair through their security handlers and, restarted on the same
// homes, connect again without a PIN.
#include "e2e/agent_client.h"

#include <filesystem>

namespace zorian::testing {
namespace {

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";

class ConnMgrE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
        for (std::string* home : {&homeA, &homeB}) {
            char pattern[] = "/tmp/morvane-cm-XXXXXX";
            *home = ::mkdtemp(pattern);
        }
    }
    void TearDown() override {
        a.reset();
        b.reset();
        std::error_code ec;
        std::filesystem::remove_all(homeA, ec);
        std::filesystem::remove_all(homeB, ec);
    }
    // A host with its manager up, the radio counted up.
    static void StartHost(HostAgent& h) {
        h.Do("cm-hooks");
        h.Do("start");
        EXPECT_TRUE(h.Await("cm-init"));
        EXPECT_TRUE(h.Await("mgmt DeviceStatus 0 1"));
    }
    static void StopHost(std::optional<HostAgent>& h) {
        h->Do("cm-shutdown");
        h->Do("stop");
        h.reset();
    }
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    std::string homeA, homeB;
    std::optional<HostAgent> a, b;
};

TEST_F(ConnMgrE2e, ServicesFollowTheRadioDetachedAndAttached) {
    a.emplace(daemon, kAddrA, homeA);
    a->Do("cm-service 0x1105 1 Object Push");
    a->Do("cm-service 0x1106 0 File Transfer");
    StartHost(*a);
    EXPECT_TRUE(a->Await("profile start CBtOppService"));
    EXPECT_EQ(a->Do("cm-state"), "radio 1");

    ASSERT_EQ(daemon.Ctl({"detach", kAddrA}), 0);
    EXPECT_TRUE(a->Await("profile delete CBtOppService"));
    EXPECT_TRUE(a->Await("mgmt DeviceStatus 0 0"));
    EXPECT_EQ(a->Do("cm-state"), "radio 0");

    ASSERT_EQ(daemon.Ctl({"attach", kAddrA}), 0);
    EXPECT_TRUE(a->Await("profile start CBtOppService"));
    EXPECT_TRUE(a->Await("mgmt DeviceStatus 0 1"));
    a->Drain();
    EXPECT_TRUE(a->Take("profile new CBtFtpService").empty());
    StopHost(a);
}

TEST_F(ConnMgrE2e, SerialConnectRequestDiscoversThePeersRecord) {
    a.emplace(daemon, kAddrA, homeA);
    b.emplace(daemon, kAddrB, homeB);
    StartHost(*a);
    StartHost(*b);
    b->Do("sdp-register-serial 3 Serial Port");

    EXPECT_EQ(a->Do(std::string("cm-spp-connect ") + kAddrB + " 0x1101 Serial Port"), "0x00000000");
    EXPECT_TRUE(a->Await("profile start CBtSerialApp"));

    // A class the peer does not offer: the requester is told so, nothing is built.
    EXPECT_EQ(a->Do(std::string("cm-spp-connect ") + kAddrB + " 0x1103"), "0x00000000");
    EXPECT_EQ(a->Await("cm-serial-state").value_or(""),
              std::string("cm-serial-state ") + kAddrB + " 0x81000006");
    StopHost(a);
    StopHost(b);
}

TEST_F(ConnMgrE2e, HostsPairThroughTheirHandlersAndReconnectWithoutAPin) {
    a.emplace(daemon, kAddrA, homeA);
    b.emplace(daemon, kAddrB, homeB);
    for (HostAgent* h : {&*a, &*b}) {
        StartHost(*h);
        EXPECT_EQ(h->Do("cm-security-register"), "0x00000000");
    }
    // An answer nobody asked for goes nowhere.
    EXPECT_EQ(a->Do(std::string("cm-pin-reply ") + kAddrB + " 4711"), "0x81000001");

    EXPECT_EQ(a->Do(std::string("bond ") + kAddrB), "1");
    EXPECT_TRUE(a->Await(std::string("sec-pin-request ") + kAddrB));
    EXPECT_EQ(a->Do(std::string("cm-pin-reply ") + kAddrB + " 4711"), "0x00000000");
    EXPECT_EQ(b->Await(std::string("sec-pin-request ") + kAddrA).value_or(""),
              std::string("sec-pin-request ") + kAddrA + " Host A");
    EXPECT_EQ(b->Do(std::string("cm-pin-reply ") + kAddrA + " 4711"), "0x00000000");
    EXPECT_EQ(a->Await("sec-auth-complete").value_or(""),
              std::string("sec-auth-complete ") + kAddrB + " 0");
    EXPECT_EQ(b->Await("sec-auth-complete").value_or(""),
              std::string("sec-auth-complete ") + kAddrA + " 0");
    const std::string keyA = a->Do(std::string("cm-link-key ") + kAddrB);
    const std::string keyB = b->Do(std::string("cm-link-key ") + kAddrA);
    EXPECT_EQ(keyA.size(), 32u);
    EXPECT_EQ(keyA, keyB);

    // New processes on the same homes: the managers hand the stored keys to the radio.
    StopHost(a);
    StopHost(b);
    a.emplace(daemon, kAddrA, homeA);
    b.emplace(daemon, kAddrB, homeB);
    for (HostAgent* h : {&*a, &*b}) {
        StartHost(*h);
        EXPECT_EQ(h->Do("cm-security-register"), "0x00000000");
    }
    EXPECT_EQ(a->Do(std::string("bond ") + kAddrB), "1");
    EXPECT_EQ(a->Await("sec-auth-complete").value_or(""),
              std::string("sec-auth-complete ") + kAddrB + " 0");
    a->Drain();
    b->Drain();
    EXPECT_TRUE(a->Take("sec-pin-request").empty());
    EXPECT_TRUE(b->Take("sec-pin-request").empty());
    EXPECT_EQ(a->Do(std::string("cm-link-key ") + kAddrB), keyA);
    StopHost(a);
    StopHost(b);
}

}  // namespace
}  // namespace zorian::testing
