// The serial port profile between two morvane processes on one zoriand, driven through D-Bus
// only: B's serial port service starts from its configuration on B's COM3, A's serial client
// connects by the automation call on A's COM3, and terminal programs on both dev/COM3 exchange
// a megabyte each way. The state queries see the link, and its end from either side reaches
// the other.
#include "e2e/com_terminal.h"
#include "e2e/morvane_host.h"
#include "support/temp_home.h"

#include <thread>

namespace zorian::testing {
namespace {

using dbus::CallReply;

constexpr char kServiceName[] = "Serial Port";
constexpr char kSppGuidText[] = "{00001101-0000-1000-8000-00805F9B34FB}";

// A serial port record (a local service on B, a client on A) in a home's user hive, on COM3.
void WriteSerialRecord(const std::string& home, const char* list, DWORD autoStart) {
    HomeInUse inUse(home);
    HKEY k = nullptr;
    const std::string key = std::string("Software\\Kelvorn\\BTConfig\\") + list + "\\0000";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              0);
    auto dword = [&](const char* name, DWORD value) {
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };
    auto text = [&](const char* name, const char* value) {
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(std::strlen(value) + 1));
    };
    dword("UUID", 0x1101);
    text("GUID", kSppGuidText);
    text("Name", kServiceName);
    dword("ComPortNumber", 3);
    dword("Auto", autoStart);
    RegCloseKey(k);
}

class SerialE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        CreateHostsAB(daemon);
        // Each home gets its installer first, which makes its COM3 and COM4.
        b = std::make_unique<MorvaneHost>(daemon, bus, "serial-b", kAddrB,
                                          [&](const std::string& home) {
                                              installerB.emplace(home);
                                              ASSERT_EQ(installerB->Request(kInstallerMorePorts),
                                                        0);
                                          });
        a = std::make_unique<MorvaneHost>(daemon, bus, "serial-a", kAddrA,
                                          [&](const std::string& home) {
                                              installerA.emplace(home);
                                              ASSERT_EQ(installerA->Request(kInstallerMorePorts),
                                                        0);
                                          });
        ASSERT_TRUE(a->IsUp() && b->IsUp());
        // The serial records, once each host has brought its configuration up to date at its
        // start; B starts its service from its record when told the configuration changed.
        WriteSerialRecord(b->home.path(), "Services", 1);
        WriteSerialRecord(a->home.path(), "Applications", 0);
        ASSERT_EQ(b->client->Call(b->management, "IBTMApi", "ResetConfiguration", {}).hr, S_OK);
        spp = a->Make("BTSPPApi");
        gapA = a->Create("BTGAPApi");
        gapB = b->Create("BTGAPApi");
    }
    // A's serial client link: the status of the next state change A's requester hears.
    std::optional<int32_t> NextStatus() {
        auto s = a->Await("StateChange", 60s);
        if (!s || s->args.size() != 6)
            return std::nullopt;
        return std::get<int32_t>(s->args[5]);
    }
    // The number of active connections a host lists.
    size_t ActiveOn(MorvaneHost& h, const std::string& gap) {
        CallReply r = h.client->Call(gap, "IBTGAPApi", "GAPGetActiveConnections", {int32_t{8}});
        EXPECT_EQ(r.hr, S_OK) << r.error;
        return r.outs.empty() ? 0 : static_cast<size_t>(std::get<int32_t>(r.outs[0]));
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    std::optional<Installer> installerA, installerB;
    std::unique_ptr<MorvaneHost> a, b;
    std::string spp, gapA, gapB;
};

TEST_F(SerialE2e, TerminalProgramsTalkThroughTheSerialProfile) {
    CallReply made = a->client->Call(spp, "IBTSPPApi", "SPPCreateConnection",
                                     {kB, ServiceGuid(0x1101), std::string(kServiceName),
                                      int32_t{0}});
    ASSERT_EQ(made.hr, S_OK) << made.error << made.failureText;
    ASSERT_EQ(NextStatus(), std::optional<int32_t>(0)) << "A's link did not come up";
    EXPECT_EQ(ActiveOn(*a, gapA), 1u);
    EXPECT_EQ(ActiveOn(*b, gapB), 1u);

    ComPort comA(a->home.path() + "/dev/COM3"), comB(b->home.path() + "/dev/COM3");
    ExpectMegabyteEachWay(comA, comB, 7);

    CallReply state = a->client->Call(gapA, "IBTGAPApi", "GAPGetApplicationState",
                                      {kB, ServiceGuid(0x1101), std::string(kServiceName)});
    EXPECT_EQ(state.hr, S_OK) << state.error;

    // B stops its service: A's link ends with "closed by the peer".
    CallReply stopped = b->client->Call(b->Create("BTSPPApi"), "IBTSPPApi", "SPPRemoveConnection",
                                        {int32_t{1}, uint8_t{3}});
    EXPECT_EQ(stopped.hr, S_OK) << stopped.error;
    EXPECT_EQ(NextStatus(), std::optional<int32_t>(static_cast<int32_t>(0x810001A4)));
    EXPECT_EQ(ActiveOn(*a, gapA), 0u);
}

TEST_F(SerialE2e, ClientEndingTheLinkFreesThePeersService) {
    ASSERT_EQ(a->client
                  ->Call(spp, "IBTSPPApi", "SPPCreateConnection",
                         {kB, ServiceGuid(0x1101), std::string(kServiceName), int32_t{0}})
                  .hr,
              S_OK);
    ASSERT_EQ(NextStatus(), std::optional<int32_t>(0));
    ASSERT_EQ(ActiveOn(*b, gapB), 1u);
    EXPECT_EQ(a->client->Call(spp, "IBTSPPApi", "SPPRemoveConnection", {int32_t{0}, uint8_t{3}}).hr,
              S_OK);
    // Removed by its requester: the link's last word is "lost", and B's service is free again.
    EXPECT_EQ(NextStatus(), std::optional<int32_t>(static_cast<int32_t>(0x810001A1)));
    for (int i = 0; i < 200 && ActiveOn(*b, gapB) != 0; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ActiveOn(*b, gapB), 0u);
}

}  // namespace
}  // namespace zorian::testing
