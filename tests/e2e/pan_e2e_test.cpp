// Personal area networking between two morvane processes on one zoriand, driven through D-Bus
// only. Each host runs in a network namespace of its own, where the radio makes its Bluetooth
// network adapter when the link comes up. B starts its LAN access and PAN service and serves
// addresses with dnsmasq on its adapter; A joins B's network access point as a PAN user, and
// A's own address renewal (its DHCP client on its adapter) takes an address from B. Then ping
// and 10 MB of TCP each way cross the link, and A's end of the link takes the adapters away.
// And a link that A's sleep and the loss of its radio took down comes back by itself once A
// wakes and its radio returns.
#include "config/app_cfg.h"
#include "drivers/pan_namespaces.h"
#include "e2e/com_terminal.h"
#include "e2e/morvane_host.h"
#include "platform/sdp_uuid.h"
#include "support/fake_logind.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fstream>

namespace zorian::testing {
namespace {

using dbus::CallReply;
using pan_testing::HasProgram;
using pan_testing::Namespace;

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
                ASSERT_EQ(installerB->Request(kInstallerNetworkAdapter), 0);
            },
            std::vector<std::string>{}, Into(nsB));
        a = std::make_unique<MorvaneHost>(
            daemon, bus, "pan-a", kAddrA,
            [&](const std::string& home) {
                installerA.emplace(home);
                ASSERT_EQ(installerA->Request(kInstallerNetworkAdapter), 0);
            },
            envA, Into(nsA));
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

    // B's LAN access and PAN service, started by a client as a server, and B's DHCP server,
    // ready for B's adapter and its address whenever they come.
    void StartNetworkAccessPoint() {
        const std::string lapB = b->Make("BTLAPApi");
        CallReply started =
            b->client->Call(lapB, "IBTLAPApi", "LAPCreateConnection",
                            {kAnyPeer, ServiceGuid(0x1102), std::string("LAN"), int32_t{1}});
        ASSERT_EQ(started.hr, S_OK) << started.error << started.failureText;
        ASSERT_TRUE(dnsmasq.Start({"nsenter", "-t", std::to_string(nsB.pid()), "-n", "dnsmasq",
                                   "--keep-in-foreground", "--conf-file=/dev/null", "--port=0",
                                   std::string("--interface=") + kAdapterB, "--bind-dynamic",
                                   "--dhcp-range=10.202.0.50,10.202.0.60,1h",
                                   "--dhcp-option=option:router", "--dhcp-option=option:dns-server",
                                   "--dhcp-leasefile=" + files.path() + "/leases",
                                   // Its own pid file: the default one is the machine's, and a
                                   // second server meeting it there refuses to start.
                                   "--pid-file=" + files.path() + "/dnsmasq.pid"}));
    }

    // Each adapter appears in its own host's namespace only; B's gets B's address.
    void AwaitAdapters() {
        std::string out;
        ASSERT_TRUE(Shows(nsB, {"ip", "-o", "link", "show"}, kAdapterB, 60s, &out)) << out;
        ASSERT_TRUE(Shows(nsA, {"ip", "-o", "link", "show"}, kAdapterA, 30s, &out)) << out;
        EXPECT_NE(nsA.Run({"ip", "link", "show", kAdapterB}), 0);
        EXPECT_NE(nsB.Run({"ip", "link", "show", kAdapterA}), 0);
        ASSERT_EQ(nsB.Run({"ip", "addr", "add", "10.202.0.1/24", "dev", kAdapterB}), 0);
    }

    // The DHCP clients running for a host: the system's dhclient, started by the host with its
    // lease and pid files in the host's home.
    static std::vector<pid_t> DhcpClientsOf(const std::string& home) {
        std::vector<pid_t> found;
        const std::string mark = home + "/net/dhclient.";
        std::error_code error;  // processes come and go meanwhile
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            const std::string line((std::istreambuf_iterator<char>(file)), {});
            if (line.find(mark) != std::string::npos)
                found.push_back(std::stoi(name));
        }
        return found;
    }
    // Waits (bounded) until no DHCP client of the host runs; a failure names `when`.
    static void ExpectNoDhcpClientOf(const std::string& home, const char* when) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!DhcpClientsOf(home).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        for (pid_t pid : DhcpClientsOf(home)) {
            ADD_FAILURE() << "a DHCP client of the host left " << when << ": pid " << pid;
            ::kill(pid, SIGTERM);  // not to outlive the test
        }
    }
    // Stops host A (as its system stops it) and expects no DHCP client of it left.
    void StopHostA() {
        const std::string home = a->home.path();
        a.reset();
        ExpectNoDhcpClientOf(home, "after the host stopped");
    }

    // The address A's own renewal took from dnsmasq's range, or "" when none came.
    std::string AwaitAddressA() {
        std::string out;
        if (!Shows(nsA, {"ip", "-4", "-o", "addr", "show", "dev", kAdapterA}, "inet 10.202.0.", 90s,
                   &out)) {
            ADD_FAILURE() << "A's adapter got no address from B: " << out;
            return "";
        }
        nsA.Run({"ip", "-4", "-o", "addr", "show", "dev", kAdapterA}, &out);
        const std::string prefix = "inet 10.202.0.";
        const int host = std::atoi(out.c_str() + out.find(prefix) + prefix.size());
        EXPECT_TRUE(host >= 50 && host <= 60) << out;
        return "10.202.0." + std::to_string(host);
    }

    // B serves, A joins B's network access point as a PAN user and renews its address: A's
    // address, or "" after a failure.
    std::string JoinNetworkAccessPoint() {
        StartNetworkAccessPoint();
        if (HasFatalFailure())
            return "";
        const std::string gnwA = a->Make("BTGNWApi");
        CallReply joined = a->client->Call(gnwA, "IBTGNWApi", "GNWCreateConnection",
                                           {kB, ServiceGuid(0x1116), std::string("Network"),
                                            int32_t{0}});
        EXPECT_EQ(joined.hr, S_OK) << joined.error << joined.failureText;
        auto change = a->Await("StateChange", 60s);
        EXPECT_TRUE(change) << "A heard nothing of its PAN link";
        if (!change || change->args.size() != 5u)
            return "";
        // The link is up for the network (0x81000013, its low half as the event carries it).
        EXPECT_EQ(std::get<int16_t>(change->args[4]), 0x0013) << "A's PAN link did not come up";

        AwaitAdapters();
        if (HasFatalFailure())
            return "";
        const std::string addressA = AwaitAddressA();
        if (addressA.empty())
            return "";
        // A's renewal reports its success once the address is there.
        change = a->Await("StateChange", 60s);
        EXPECT_TRUE(change) << "A heard nothing of its address renewal";
        if (change) {
            EXPECT_EQ(std::get<int16_t>(change->args[4]), 0) << "A's address renewal failed";
        }
        std::printf("A's address came from the system's dhclient, started by the host\n");
        EXPECT_FALSE(DhcpClientsOf(a->home.path()).empty())
            << "no DHCP client of A holds its lease";
        return addressA;
    }
    // Waits (bounded) until A's adapter is gone.
    void AwaitAdapterAGone() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (nsA.Run({"ip", "link", "show", kAdapterA}) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        EXPECT_NE(nsA.Run({"ip", "link", "show", kAdapterA}), 0);
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    Namespace nsA, nsB;
    std::vector<std::string> envA;  // more of A's environment
    std::optional<Installer> installerA, installerB;
    std::unique_ptr<MorvaneHost> a, b;
    TempFolder files{"pan-e2e"};
    testsupport::ChildProcess dnsmasq;
};

TEST_F(PanE2e, APanUserGetsAnAddressFromTheNapAndCarriesIpBothWays) {
    const std::string addressA = JoinNetworkAccessPoint();
    ASSERT_FALSE(addressA.empty());

    std::string out;
    EXPECT_EQ(nsA.Run({"ping", "-c", "3", "-i", "0.2", "-W", "5", "10.202.0.1"}, &out), 0) << out;
    EXPECT_EQ(nsB.Run({"ping", "-c", "1", "-W", "5", addressA}, &out), 0) << out;
    auto up = pan_testing::TcpTransfer(nsA, nsB, "10.202.0.1", 10'000'000);
    auto down = pan_testing::TcpTransfer(nsB, nsA, addressA.c_str(), 10'000'000);
    ASSERT_TRUE(up && down);
    std::printf("10 MB over the PAN link between two hosts: %.1f MB/s A to B, %.1f MB/s B to A\n",
                *up, *down);

    // A ends its link: both adapters go, and the DHCP client that held A's address with them.
    CallReply ended = a->client->Call(a->Create("BTLAPApi"), "IBTLAPApi", "LAPDisconnect", {kB});
    EXPECT_EQ(ended.hr, S_OK) << ended.error << ended.failureText;
    AwaitAdapterAGone();
    ExpectNoDhcpClientOf(a->home.path(), "after it ended its link");
    StopHostA();
}

// B ends the link: A's adapter goes, and with it the DHCP client that held A's address; none
// is left once A stops.
TEST_F(PanE2e, TheNapEndingTheLinkEndsTheUsersDhcpClient) {
    ASSERT_FALSE(JoinNetworkAccessPoint().empty());
    const dbus::Bytes kA = {0x00, 0x00, 0x00, 0x0a, 0x0a, 0x0a};
    CallReply ended = b->client->Call(b->Create("BTLAPApi"), "IBTLAPApi", "LAPDisconnect", {kA});
    EXPECT_EQ(ended.hr, S_OK) << ended.error << ended.failureText;
    AwaitAdapterAGone();
    ExpectNoDhcpClientOf(a->home.path(), "after the NAP ended the link");
    StopHostA();
}

// A sleeps with its PAN user's link up and its radio goes while it sleeps; it wakes before the
// radio is back. The link comes back by itself on the reconnection timer once the radio is up
// (5-second ticks, then a 3-second pause before the connect), with no client asking, and IP
// crosses it again. A's sleep and waking come from a logind of its own.
class PanReconnectE2e : public PanE2e {
  protected:
    void SetUp() override {
        ASSERT_TRUE(systemBusA.ok()) << systemBusA.error();
        logindA = std::make_unique<testsupport::FakeLogind>(systemBusA.address());
        ASSERT_TRUE(logindA->ok());
        envA = {"DBUS_SYSTEM_BUS_ADDRESS=" + systemBusA.address()};
        PanE2e::SetUp();
    }
    // Waits (bounded) until A holds `count` delay inhibitors: 0 once its suspend path ran, 1
    // once it is awake again.
    bool DelayHeld(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (logindA->Held("sleep:shutdown", "delay") != count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Waits (bounded) until A's adapter is there (or gone).
    bool AdapterA(bool present, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while ((nsA.Run({"ip", "link", "show", kAdapterA}) == 0) != present) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    testsupport::PrivateBus systemBusA;
    std::unique_ptr<testsupport::FakeLogind> logindA;
};

TEST_F(PanReconnectE2e, ALinkLostInSleepComesBackWhenTheRadioReturns) {
    StartNetworkAccessPoint();
    ASSERT_FALSE(HasFatalFailure());
    // A reconnects its network link by itself (the LAN access application's setting).
    {
        HomeInUse inUse(a->home.path());
        CBTLAPAppCfg app(nullptr);
        app.m_uuid = UUID_LAN_ACCESS;
        MakeBaseUuid32(UUID_LAN_ACCESS, &app.m_guid);
        app.m_enableAutoReconnect = 1;
        ASSERT_EQ(app.Write(), 0);
    }
    ASSERT_TRUE(DelayHeld(1)) << "A took no delay inhibitor from its logind";
    const std::string gnwA = a->Make("BTGNWApi");
    CallReply joined =
        a->client->Call(gnwA, "IBTGNWApi", "GNWCreateConnection",
                        {kB, ServiceGuid(0x1116), std::string("Network"), int32_t{0}});
    ASSERT_EQ(joined.hr, S_OK) << joined.error << joined.failureText;
    AwaitAdapters();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(AwaitAddressA().empty());

    // A sleeps; its radio goes meanwhile, and with it the link and both adapters.
    logindA->Emit("PrepareForSleep", true);
    ASSERT_TRUE(DelayHeld(0)) << "A's suspend path never ended";
    ASSERT_EQ(daemon.Ctl({"detach", kAddrA}), 0);
    ASSERT_TRUE(AdapterA(false, 30s)) << "the link outlived A's radio";
    ExpectNoDhcpClientOf(a->home.path(), "after its link and adapter went with its radio");

    // A wakes without its radio: the timer waits a tick for it. Then the radio comes back.
    logindA->Emit("PrepareForSleep", false);
    ASSERT_TRUE(DelayHeld(1)) << "A did not wake";
    std::this_thread::sleep_for(6s);
    EXPECT_FALSE(AdapterA(true, 0s)) << "a link without a radio";
    const auto attached = std::chrono::steady_clock::now();
    ASSERT_EQ(daemon.Ctl({"attach", kAddrA}), 0);
    ASSERT_TRUE(AdapterA(true, 60s)) << "A's link did not come back";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - attached).count();
    std::printf("A's PAN link came back %.1f s after its radio\n", seconds);
    EXPECT_GE(seconds, 3.0) << "back before the reconnection's pause";

    // B's adapter is a new one: it gets B's address again, and A renews its own.
    AwaitAdapters();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(AwaitAddressA().empty());
    std::string out;
    EXPECT_EQ(nsA.Run({"ping", "-c", "3", "-i", "0.2", "-W", "5", "10.202.0.1"}, &out), 0) << out;
    // The host stops with its link up: the client holding the renewed address ends with it.
    ASSERT_FALSE(DhcpClientsOf(a->home.path()).empty()) << "no DHCP client of A holds its lease";
    StopHostA();
}

}  // namespace
}  // namespace zorian::testing
