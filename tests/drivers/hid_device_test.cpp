// A scripted HID keyboard on the radio: the host's driver hands the bonded device to the kernel
// (/dev/uhid where the machine has it, else the recording stand-in) with the report descriptor
// of the device's SDP record, passes its input reports on, and drops the node with the link; a
// device the host is not bonded with gets no link.
#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/hid_device.h"
#include "drivers/radio/profile_links.h"
#include "radio_host.h"

#include <cstdio>

namespace zorian::testing {
namespace {

struct HidDeviceFixture : ::testing::Test {
    TestRadio radio;
    Controller& host = radio.AddController("00:00:00:00:00:0a", "Host A", 0x000104);
    Controller& keyboard = radio.AddController("00:00:00:00:00:0b", "Keys", 0x002540);
    Host hostA{radio, host};

    void SetUp() override {
        hostA.Start();
        hostA.Register();
        radio.Locked([&](Radio&) {
            ScriptHidDevice(keyboard, {0x40, BootKeyboardDescriptor(), "Keys", 0x1234, 0x5678});
            return 0;
        });
    }
    void Bond() {
        radio.Locked([&](Radio&) {
            const LinkKey key{7, 7, 7};
            host.devices[keyboard.addr].key = key;
            keyboard.devices[host.addr].key = key;
            return 0;
        });
    }
    uint8_t Connect() {
        EXPECT_TRUE(hostA.Call(IOCTL_BTM_HID_CONNECT, AddrBytes(keyboard.addr), 0).ok);
        radio.Advance(10);
        auto e = hostA.Await(BTM_EVT_HID);
        EXPECT_TRUE(e.has_value());
        return e ? static_cast<uint8_t>(e->U8(18)) : 0xEE;
    }
    bool Send(const Bytes& report) {
        return radio.Locked(
            [&](Radio& r) { return HidHostsOf(r).SendReport(keyboard, host.addr, report); });
    }
    // The nodes' kinds, descriptors, reports and open flags, copied out under the lock.
    struct NodeView {
        HidNode::Kind kind;
        Bytes descriptor;
        std::vector<Bytes> reports;
        bool open;
    };
    std::vector<NodeView> Nodes() {
        return radio.Locked([&](Radio& r) {
            std::vector<NodeView> out;
            for (const auto& n : HidHostsOf(r).Nodes())
                out.push_back({n->node ? n->node->kind() : HidNode::Kind::Recording,
                               n->reportDescriptor, n->reports, n->open});
            return out;
        });
    }
};

TEST_F(HidDeviceFixture, BondedKeyboardReportsReachTheKernelUntilTheLinkGoes) {
    Bond();
    ASSERT_EQ(Connect(), HID_STATUS_UP);
    auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    std::printf("HID node: %s\n",
                nodes[0].kind == HidNode::Kind::Uhid ? "/dev/uhid" : "recording stand-in");
    EXPECT_EQ(nodes[0].descriptor, BootKeyboardDescriptor());

    const Bytes keyA{0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes released(8, 0);
    EXPECT_TRUE(Send(keyA));
    EXPECT_TRUE(Send(released));
    EXPECT_EQ(Nodes()[0].reports, (std::vector<Bytes>{keyA, released}));

    ASSERT_TRUE(hostA.Call(IOCTL_BTM_HID_DISCONNECT, AddrBytes(keyboard.addr), 0).ok);
    EXPECT_FALSE(Nodes()[0].open);
    EXPECT_FALSE(Send(keyA));
    EXPECT_EQ(Nodes()[0].reports.size(), 2u);
}

TEST_F(HidDeviceFixture, UnbondedDeviceGetsNoLink) {
    EXPECT_EQ(Connect(), HID_STATUS_FAILED);
    EXPECT_TRUE(Nodes().empty());
    EXPECT_FALSE(Send(Bytes(8, 0)));
}

}  // namespace
}  // namespace zorian::testing
