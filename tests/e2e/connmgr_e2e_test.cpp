// Host processes with their connection managers on one zoriand: the configured services follow
// the radio as zorianctl detaches and attaches it, a serial port connect request discovers the
// peer's record, and two hosts pair through their security handlers and, restarted on the same
// homes, connect again without a PIN.
#include "e2e/hosts.h"

namespace zorian::testing {
namespace {

using ConnMgrE2e = ManagedHosts;

TEST_F(ConnMgrE2e, ServicesFollowTheRadioDetachedAndAttached) {
    a.emplace(daemon, kAddrA, homeA.path());
    a->Do("cm-service 0x1105 1 Object Push");
    a->Do("cm-service 0x1106 0 File Transfer");
    StartManaged(*a);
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
    StopManaged(a);
}

TEST_F(ConnMgrE2e, SerialConnectRequestDiscoversThePeersRecord) {
    StartBoth();
    b->Do("sdp-register-serial 3 Serial Port");

    EXPECT_EQ(a->Do(std::string("cm-spp-connect ") + kAddrB + " 0x1101 Serial Port"), "0x00000000");
    // The record found, the serial client is built and started: with no client record naming
    // a COM port on A its start fails, and the requester is told why.
    EXPECT_EQ(a->Await("cm-serial-state").value_or(""),
              std::string("cm-serial-state ") + kAddrB + " 0x81000007");

    // A class the peer does not offer: the requester is told so, nothing is built.
    EXPECT_EQ(a->Do(std::string("cm-spp-connect ") + kAddrB + " 0x1103"), "0x00000000");
    EXPECT_EQ(a->Await("cm-serial-state").value_or(""),
              std::string("cm-serial-state ") + kAddrB + " 0x81000006");
    StopManaged(a);
    StopManaged(b);
}

TEST_F(ConnMgrE2e, HostsPairThroughTheirHandlersAndReconnectWithoutAPin) {
    a.emplace(daemon, kAddrA, homeA.path());
    b.emplace(daemon, kAddrB, homeB.path());
    for (HostAgent* h : {&*a, &*b}) {
        StartManaged(*h);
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
    StopManaged(a);
    StopManaged(b);
    a.emplace(daemon, kAddrA, homeA.path());
    b.emplace(daemon, kAddrB, homeB.path());
    for (HostAgent* h : {&*a, &*b}) {
        StartManaged(*h);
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
    StopManaged(a);
    StopManaged(b);
}

}  // namespace
}  // namespace zorian::testing
