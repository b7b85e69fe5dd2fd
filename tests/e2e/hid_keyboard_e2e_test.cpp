// A HID keyboard and a morvane host on one zoriand, the host driven through D-Bus: the keyboard
// (a scripted device of the radio, acted for through zorianctl) is bonded, connected, installed
// through the host's device installer, and its key reports reach the host's kernel side (uhid
// where the machine has it, else the radio's recording stand-in; the test prints which). Removed,
// it is uninstalled and unbonded; paired again, it connects again. A keyboard the host is not
// bonded with is refused.
#include "e2e/com_terminal.h"
#include "e2e/morvane_host.h"

#include <cstring>
#include <thread>

namespace zorian::testing {
namespace {

using dbus::CallReply;

constexpr char kKeyboard[] = "00:00:00:0c:0c:0c";
constexpr char kStranger[] = "00:00:00:0d:0d:0d";
const dbus::Bytes kD = {0x00, 0x00, 0x00, 0x0d, 0x0d, 0x0d};
// Key 'a' pressed, then every key released (boot keyboard reports).
constexpr char kKeyDown[] = "0000040000000000";
constexpr char kKeysUp[] = "0000000000000000";

class HidE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        CreateHostsAB(daemon);
        for (const char* device : {kKeyboard, kStranger}) {
            // A peripheral (major class 5) keyboard (minor 0x40) that pairs with PIN 1234.
            ASSERT_EQ(daemon.Ctl({"create", device, std::string("Keyboard ") + device, "002540"}),
                      0);
            ASSERT_EQ(daemon.Ctl({"hid-device", device, "keyboard"}), 0);
            ASSERT_EQ(daemon.Ctl({"pin", device, "1234"}), 0);
        }
        a = std::make_unique<MorvaneHost>(daemon, bus, "hid-a", kAddrA,
                                          [&](const std::string& home) { installer.emplace(home); });
        ASSERT_TRUE(a->IsUp() && a->AwaitManager());
        hid = a->Make("BTHidApi");
        gap = a->Create("BTGAPApi");
    }
    void Bond(const dbus::Bytes& device) {
        const dbus::Bytes pin = {'1', '2', '3', '4'};
        CallReply bonded =
            a->client->Call(gap, "IBTGAPApi", "GAPBond", {device, int32_t{0}, pin, 0, 0});
        EXPECT_EQ(bonded.hr, S_OK) << bonded.error << bonded.failureText;
    }
    // The values of the next HID state change A's requester hears.
    std::optional<std::pair<int32_t, int32_t>> NextState() {
        auto s = a->Await("StateChange", 60s);
        if (!s || s->args.size() != 3)
            return std::nullopt;
        return std::pair{std::get<int32_t>(s->args[1]), std::get<int32_t>(s->args[2])};
    }
    // What A's kernel side got of the device: "<kind> open|closed reports=N last=..." or "".
    std::string NodeOf(const char* device) {
        std::string out;
        daemon.Ctl({"hid-nodes", kAddrA}, &out);
        const size_t at = out.find(device);
        if (at == std::string::npos)
            return "";
        const size_t start = at + std::strlen(device) + 1;
        return out.substr(start, out.find('\n', at) - start);
    }
    // The radio's line for A: its paired count among the rest.
    std::string HostA() {
        std::string out;
        daemon.Ctl({"list", kAddrA}, &out);
        return out;
    }
    void ConnectAndType() {
        CallReply asked = a->client->Call(hid, "IBTHidApi", "HidConnect", {kC, int32_t{0}});
        ASSERT_EQ(asked.hr, S_OK) << asked.error << asked.failureText;
        ASSERT_EQ(NextState(), (std::optional<std::pair<int32_t, int32_t>>{{1, 0}}));
        EXPECT_NE(HostA().find(" paired=1 "), std::string::npos) << HostA();
        ASSERT_EQ(daemon.Ctl({"hid-send", kKeyboard, kAddrA, kKeyDown}), 0);
        ASSERT_EQ(daemon.Ctl({"hid-send", kKeyboard, kAddrA, kKeysUp}), 0);
        const std::string node = NodeOf(kKeyboard);
        std::printf("A's kernel side of the keyboard: %s\n", node.c_str());
        EXPECT_NE(node.find("open reports=2 last=" + std::string(kKeysUp)), std::string::npos)
            << node;
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    std::optional<Installer> installer;
    std::unique_ptr<MorvaneHost> a;
    std::string hid, gap;
};

TEST_F(HidE2e, BondedKeyboardTypesIsRemovedAndPairsAgain) {
    Bond(kC);
    ConnectAndType();

    // Removed by the user: the application goes first (its requester hears nothing more), then
    // the link, and the device with it.
    CallReply removed = a->client->Call(hid, "IBTHidApi", "HidDisconnect", {kC, int32_t{0}});
    ASSERT_EQ(removed.hr, S_OK) << removed.error << removed.failureText;
    for (int i = 0; i < 100 && NodeOf(kKeyboard).find("closed") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(NodeOf(kKeyboard).find("closed"), std::string::npos) << NodeOf(kKeyboard);
    // A peripheral that is removed is no longer bonded.
    EXPECT_NE(HostA().find(" paired=0 "), std::string::npos) << HostA();

    // Paired again, it connects and types again.
    Bond(kC);
    ConnectAndType();
}

TEST_F(HidE2e, KeyboardTheHostIsNotBondedWithIsRefused) {
    ASSERT_EQ(daemon.Ctl({"hid-connect", kStranger, kAddrA}), 0);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(NodeOf(kStranger), "");
    EXPECT_NE(daemon.Ctl({"hid-send", kStranger, kAddrA, kKeyDown}), 0);
    // Asked for by the host, it is refused as well.
    CallReply asked = a->client->Call(hid, "IBTHidApi", "HidConnect", {kD, int32_t{0}});
    ASSERT_EQ(asked.hr, S_OK) << asked.error << asked.failureText;
    // Its link never comes up: the requester hears it down.
    EXPECT_EQ(NextState(), (std::optional<std::pair<int32_t, int32_t>>{{0, 0}}));
    EXPECT_EQ(NodeOf(kStranger), "");
}

}  // namespace
}  // namespace zorian::testing
