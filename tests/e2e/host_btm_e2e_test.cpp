// Two host processes, each running the stack on its own controller of one zoriand, driven
// through the host's BTM functions: inquiry, bonding with equal and unequal PINs, a key loaded
// back as the connection manager does at start, and a link dropped from outside.
#include "e2e/agent_client.h"

namespace zorian::testing {
namespace {

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";

// "link-key <peer> <key> <type>" -> the key
std::string KeyOf(const std::optional<std::string>& event) {
    std::string peer, key;
    return ParseLine(event, "link-key", peer, key) ? key : std::string();
}

class HostBtmE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
        a.emplace(daemon, kAddrA);
        b.emplace(daemon, kAddrB);
        for (HostAgent* h : {&*a, &*b}) {
            h->Do("start");
            h->Do("btm-watch");
        }
    }
    // Both hosts report a successful authentication of the other, then the link up.
    void ExpectBothAuthenticatedAndLinked() {
        for (auto [host, peer] : {std::pair{&*a, kAddrB}, std::pair{&*b, kAddrA}}) {
            EXPECT_EQ(host->Await("auth-complete").value_or(""),
                      "auth-complete " + std::string(peer) + " 0");
            EXPECT_EQ(host->Await("acl ").value_or(""), "acl " + std::string(peer) + " 1");
        }
    }
    // The link stays up until the test drops it.
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    std::optional<HostAgent> a, b;
};

TEST_F(HostBtmE2e, InquiryBondingKeysAndALinkDroppedFromOutside) {
    // A finds B with its name and class.
    EXPECT_EQ(a->Do("inquiry 1"), "1");
    EXPECT_EQ(a->Await("inqdb " + std::string(kAddrB)).value_or(""),
              "inqdb " + std::string(kAddrB) + " 1 5a020c Host B");
    EXPECT_EQ(a->Await("inquiry-complete").value_or(""), "inquiry-complete 0 1");

    // Equal PINs: both hosts are asked, and both get the same new key.
    a->Do("pin " + std::string(kAddrB) + " 4711");
    b->Do("pin " + std::string(kAddrA) + " 4711");
    EXPECT_EQ(a->Do("bond " + std::string(kAddrB)), "1");
    EXPECT_TRUE(a->Await("pin-request " + std::string(kAddrB)));
    EXPECT_EQ(b->Await("pin-request " + std::string(kAddrA)).value_or(""),
              "pin-request " + std::string(kAddrA) + " Host A");
    const std::string keyA = KeyOf(a->Await("link-key " + std::string(kAddrB)));
    const std::string keyB = KeyOf(b->Await("link-key " + std::string(kAddrA)));
    EXPECT_EQ(keyA.size(), 32u);
    EXPECT_EQ(keyA, keyB);
    ExpectBothAuthenticatedAndLinked();

    // The link goes; both forget the pairing and load the key back the way the connection
    // manager does at start; the next bonding asks no PIN.
    ASSERT_EQ(daemon.Ctl({"drop", kAddrA, kAddrB}), 0);
    EXPECT_EQ(a->Await("acl ").value_or(""), "acl " + std::string(kAddrB) + " 0");
    EXPECT_EQ(b->Await("acl ").value_or(""), "acl " + std::string(kAddrA) + " 0");
    EXPECT_EQ(a->Do("unpair " + std::string(kAddrB)), "1");
    EXPECT_EQ(b->Do("unpair " + std::string(kAddrA)), "1");
    EXPECT_EQ(a->Do("add-device " + std::string(kAddrB) + " " + keyA), "1");
    EXPECT_EQ(b->Do("add-device " + std::string(kAddrA) + " " + keyB), "1");
    a->Do("pin " + std::string(kAddrB));  // a PIN request would now be refused
    b->Do("pin " + std::string(kAddrA));
    EXPECT_EQ(a->Do("bond " + std::string(kAddrB)), "1");
    ExpectBothAuthenticatedAndLinked();
    a->Drain();
    b->Drain();
    EXPECT_TRUE(a->Take("pin-request").empty());
    EXPECT_TRUE(b->Take("pin-request").empty());

    // Different PINs: bonding fails on both sides with status 5, and no key is handed out.
    EXPECT_EQ(a->Do("unpair " + std::string(kAddrB)), "1");
    EXPECT_EQ(b->Do("unpair " + std::string(kAddrA)), "1");
    b->Do("pin " + std::string(kAddrA) + " 2222");
    EXPECT_EQ(a->Do("bond " + std::string(kAddrB) + " 1111"), "1");
    EXPECT_EQ(a->Await("auth-complete").value_or(""),
              "auth-complete " + std::string(kAddrB) + " 5");
    EXPECT_EQ(b->Await("auth-complete").value_or(""),
              "auth-complete " + std::string(kAddrA) + " 5");

    // A link dropped from outside reaches both hosts as ACL down.
    std::string links;
    ASSERT_EQ(daemon.Ctl({"links"}, &links), 0);
    ASSERT_NE(links.find(kAddrA), std::string::npos) << links;
    ASSERT_EQ(daemon.Ctl({"drop", "Host A", "Host B"}), 0);
    EXPECT_EQ(a->Await("acl " + std::string(kAddrB) + " 0").value_or(""),
              "acl " + std::string(kAddrB) + " 0");
    EXPECT_EQ(b->Await("acl " + std::string(kAddrA) + " 0").value_or(""),
              "acl " + std::string(kAddrA) + " 0");
    a->Drain();
    EXPECT_TRUE(a->Take("link-key").empty());
    EXPECT_EQ(a->Do("stop"), "");
    EXPECT_EQ(b->Do("stop"), "");
}

}  // namespace
}  // namespace zorian::testing
