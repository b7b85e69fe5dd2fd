// Personal area networking between two morvane processes on one zoriand, driven through D-Bus
// only. Each host runs in a network namespace of its own, where the radio makes its Bluetooth
// network adapter when the link comes up. B starts its LAN access and PAN service and serves
// addresses with dnsmasq on its adapter; A joins B's network access point as a PAN user, and
// A's own address renewal (its DHCP client on its adapter) takes an address from B. Then ping
// and 10 MB of TCP each way cross the link, and A's end of the link takes the adapters away.
#include "drivers/pan_namespaces.h"
#include "e2e/com_terminal.h"
#include "e2e/morvane_host.h"
#include "support/temp_folder.h"

#include <filesystem>

namespace zorian::testing {
namespace {

using dbus::CallReply;
using pan_testing::HasProgram;
using pan_testing::Namespace;

constexpr uint8_t kInstallNetworkAdapter = 168;
// The radio names a host's adapter after the host's address.
constexpr char kAdapterA[] = "bt0000000a0a0a";
constexpr char kAdapterB[] = "bt0000000b0b0b";
const dbus::Bytes kAnyPeer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class PanE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || ::access("/dev/net/tun", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/net/tun to make network adapters";
        for (const char* program : {"ip", "ping", "nsenter", "unshare", "dnsmasq", "dhclient"})
            if (!HasProgram(program))
                GTEST_SKIP() << "needs " << program;
        ASSERT_TRUE(bus.ok()) << bus.error();
        ASSERT_TRUE(nsA.Start() && nsB.Start());
        CreateHostsAB(daemon);
        // Each home's installer records the network adapter as installed.
        b = std::make_unique<MorvaneHost>(
            daemon, bus, "pan-b", kAddrB,
            [&](const std::string& home) {
                installerB.emplace(home);
                ASSERT_EQ(installerB->Request(kInstallNetworkAdapter), 0);
            },
            std::vector<std::string>{}, Into(nsB));
        a = std::make_unique<MorvaneHost>(
            daemon, bus, "pan-a", kAddrA,
            [&](const std::string& home) {
                installerA.emplace(home);
                ASSERT_EQ(installerA->Request(kInstallNetworkAdapter), 0);
            },
            std::vector<std::string>{}, Into(nsA));
        ASSERT_TRUE(a->IsUp() && b->IsUp());
    }
    void TearDown() override {
        if (dnsmasq.pid() > 0) {
            dnsmasq.Kill(SIGTERM);
            dnsmasq.Wait(std::chrono::seconds(5));
        }
    }
    static std::vector<std::string> Into(const Namespace& ns) {
        return {"nsenter", "-t", std::to_string(ns.pid()), "-n"};
    }
    // Waits (bounded) until `ns` shows `what` in the output of `argv`.
    static bool Shows(const Namespace& ns, const std::vector<std::string>& argv,
                      const std::string& what, std::chrono::seconds limit,
                      std::string* last = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string out;
        do {
            if (ns.Run(argv, &out) == 0 && out.find(what) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        if (last)
            *last = out;
        return false;
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    Namespace nsA, nsB;
    std::optional<Installer> installerA, installerB;
    std::unique_ptr<MorvaneHost> a, b;
    TempFolder files{"pan-e2e"};
    testsupport::ChildProcess dnsmasq;
};

TEST_F(PanE2e, APanUserGetsAnAddressFromTheNapAndCarriesIpBothWays) {
    // B's LAN access and PAN service, started by a client as a server.
    const std::string lapB = b->Make("BTLAPApi");
    CallReply started = b->client->Call(lapB, "IBTLAPApi", "LAPCreateConnection",
                                        {kAnyPeer, ServiceGuid(0x1102), std::string("LAN"),
                                         int32_t{1}});
    ASSERT_EQ(started.hr, S_OK) << started.error << started.failureText;
    // B's DHCP server, ready for B's adapter and its address whenever they come.
    ASSERT_TRUE(dnsmasq.Start(
        {"nsenter", "-t", std::to_string(nsB.pid()), "-n", "dnsmasq", "--keep-in-foreground",
         "--conf-file=/dev/null", "--port=0", std::string("--interface=") + kAdapterB,
         "--bind-dynamic", "--dhcp-range=10.202.0.50,10.202.0.60,1h",
         "--dhcp-option=option:router", "--dhcp-option=option:dns-server",
         "--dhcp-leasefile=" + files.path() + "/leases"}));

    // A joins B's network access point as a PAN user.
    const std::string gnwA = a->Make("BTGNWApi");
    CallReply joined = a->client->Call(gnwA, "IBTGNWApi", "GNWCreateConnection",
                                       {kB, ServiceGuid(0x1116), std::string("Network"),
                                        int32_t{0}});
    ASSERT_EQ(joined.hr, S_OK) << joined.error << joined.failureText;
    auto change = a->Await("StateChange", 60s);
    ASSERT_TRUE(change) << "A heard nothing of its PAN link";
    ASSERT_EQ(change->args.size(), 5u);
    // The link is up for the network (0x81000013, its low half as the event carries it).
    EXPECT_EQ(std::get<int16_t>(change->args[4]), 0x0013) << "A's PAN link did not come up";

    // Each adapter appears in its own host's namespace only.
    std::string out;
    ASSERT_TRUE(Shows(nsB, {"ip", "-o", "link", "show"}, kAdapterB, 30s, &out)) << out;
    ASSERT_TRUE(Shows(nsA, {"ip", "-o", "link", "show"}, kAdapterA, 30s, &out)) << out;
    EXPECT_NE(nsA.Run({"ip", "link", "show", kAdapterB}), 0);
    EXPECT_NE(nsB.Run({"ip", "link", "show", kAdapterA}), 0);
    ASSERT_EQ(nsB.Run({"ip", "addr", "add", "10.202.0.1/24", "dev", kAdapterB}), 0);

    // A's own renewal takes an address of dnsmasq's range.
    ASSERT_TRUE(Shows(nsA, {"ip", "-4", "-o", "addr", "show", "dev", kAdapterA}, "inet 10.202.0.",
                      90s, &out))
        << "A's adapter got no address from B: " << out;
    nsA.Run({"ip", "-4", "-o", "addr", "show", "dev", kAdapterA}, &out);
    const std::string prefix = "inet 10.202.0.";
    const int host = std::atoi(out.c_str() + out.find(prefix) + prefix.size());
    EXPECT_TRUE(host >= 50 && host <= 60) << out;
    const std::string addressA = "10.202.0." + std::to_string(host);
    // A's renewal reports its success once the address is there.
    change = a->Await("StateChange", 60s);
    ASSERT_TRUE(change) << "A heard nothing of its address renewal";
    EXPECT_EQ(std::get<int16_t>(change->args[4]), 0) << "A's address renewal failed";

    EXPECT_EQ(nsA.Run({"ping", "-c", "3", "-i", "0.2", "-W", "5", "10.202.0.1"}, &out), 0) << out;
    EXPECT_EQ(nsB.Run({"ping", "-c", "1", "-W", "5", addressA}, &out), 0) << out;
    auto up = pan_testing::TcpTransfer(nsA, nsB, "10.202.0.1", 10'000'000);
    auto down = pan_testing::TcpTransfer(nsB, nsA, addressA.c_str(), 10'000'000);
    ASSERT_TRUE(up && down);
    std::printf("10 MB over the PAN link between two hosts: %.1f MB/s A to B, %.1f MB/s B to A\n",
                *up, *down);

    // A ends its link: both adapters go.
    CallReply ended = a->client->Call(a->Create("BTLAPApi"), "IBTLAPApi", "LAPDisconnect", {kB});
    EXPECT_EQ(ended.hr, S_OK) << ended.error << ended.failureText;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (nsA.Run({"ip", "link", "show", kAdapterA}) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(nsA.Run({"ip", "link", "show", kAdapterA}), 0);
}

}  // namespace
}  // namespace zorian::testing
