// The controllers the end-to-end tests create on their private zoriand, and a fixture of two
// host agents with connection managers on controllers A and B.
#pragma once

#include "e2e/agent_client.h"
#include "support/temp_folder.h"

#include <optional>

namespace zorian::testing {

inline constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
inline constexpr char kAddrB[] = "00:00:00:0b:0b:0b";
inline constexpr char kAddrC[] = "00:00:00:0c:0c:0c";

// Creates controller A ("Host A", a desktop) and controller B ("Host B", a phone).
inline void CreateHostsAB(const Daemon& daemon) {
    ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
    ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
}

// Host agents `a` and `b` on controllers A and B. Each controller has a home that outlives the
// agents started on it, so that a host started again on it finds what the last one stored.
class ManagedHosts : public ::testing::Test {
  protected:
    void SetUp() override { CreateHostsAB(daemon); }
    void TearDown() override {
        for (std::optional<HostAgent>* h : {&a, &b})
            if (*h)
                StopManaged(*h);
    }
    // Starts the host's stack with its connection manager and waits until the manager has
    // counted the radio up.
    static void StartManaged(HostAgent& h) {
        h.Do("cm-hooks");
        h.Do("start");
        EXPECT_TRUE(h.Await("cm-init"));
        EXPECT_TRUE(h.Await("mgmt DeviceStatus 0 1"));
    }
    // Shuts the manager down, stops the stack and ends the host.
    static void StopManaged(std::optional<HostAgent>& h) {
        h->Do("cm-shutdown");
        h->Do("stop");
        h.reset();
    }
    void StartBoth() {
        a.emplace(daemon, kAddrA, homeA.path());
        b.emplace(daemon, kAddrB, homeB.path());
        StartManaged(*a);
        StartManaged(*b);
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    TempFolder homeA{"morvane-e2e-a"}, homeB{"morvane-e2e-b"};
    std::optional<HostAgent> a, b;
};

}  // namespace zorian::testing
