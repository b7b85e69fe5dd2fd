// Two hosts on one zoriand, each on its own controller, talking to it through the socket as host
// processes do: inquiry, bonding with equal and unequal PINs, keys known beforehand, and a link
// dropped with zorianctl.
#include "drivers/daemon.h"
#include "drivers/radio_host.h"

#include "win32/device_socket.h"

namespace zorian::testing {
namespace {

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";

Host::Opener Over(const Daemon& daemon, const char* controller) {
    return [&daemon, controller] {
        DWORD error = 0;
        auto conn =
            win32::ConnectRadio(daemon.socket(), {win32::DeviceKind::Stack, 0}, controller, error);
        EXPECT_TRUE(conn) << "error " << error;
        return conn;
    };
}

BtmSecBondRequest Bond(const char* peer, const std::string& pin = "") {
    BtmSecBondRequest r{};
    Addr(peer).To(r.addr);
    r.pinLength = static_cast<uint8_t>(pin.size());
    std::memcpy(r.pin, pin.data(), pin.size());
    return r;
}

void AnswerPin(Host& host, const char* peer, const std::string& pin) {
    auto ask = host.Await(BTM_EVT_PIN_REQUEST);
    ASSERT_TRUE(ask);
    ASSERT_EQ(ask->Addr(8), Addr(peer));
    BtmPinCodeReplyRequest r{};
    Addr(peer).To(r.addr);
    r.pinLength = static_cast<uint8_t>(pin.size());
    std::memcpy(r.pin, pin.data(), pin.size());
    ASSERT_TRUE(host.Call(IOCTL_BTM_PIN_CODE_REPLY, Rec(r), 0).ok);
}

// The next authentication outcome, and whether a PIN request came before it.
std::pair<uint32_t, bool> Outcome(Host& host) {
    auto done = host.Await(BTM_EVT_AUTH_COMPLETE);
    EXPECT_TRUE(done);
    const bool asked = !host.Take(BTM_EVT_PIN_REQUEST).empty();
    return {done ? done->U32(265) : 0xFFFFFFFF, asked};
}

void ExpectAcl(Host& host, uint8_t up, const char* peer) {
    auto e = host.Await(BTM_EVT_ACL_CHANGE);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->U8(8), up);
    EXPECT_EQ(e->Addr(9), Addr(peer));
}

TEST(RadioEndToEnd, TwoHostsFindBondAndLoseEachOther) {
    // A long idle time: the link stays until the test drops it.
    Daemon daemon({"--acl-idle-ms", "600000"});
    ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
    ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
    Host a(Over(daemon, kAddrA));
    Host b(Over(daemon, kAddrB));
    a.Start();
    b.Start();
    a.Register();
    b.Register();

    // A inquires and finds B with its name and class.
    BtmStartInquiryRequest q{};
    q.duration = 1;
    EXPECT_EQ(a.Status(IOCTL_BTM_START_INQUIRY, Rec(q)), BTM_CMD_STARTED);
    auto found = a.Await(BTM_EVT_INQ_DB_CHANGE);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->U8(8), 1);
    EXPECT_EQ(found->Addr(9), Addr(kAddrB));
    EXPECT_EQ(found->Slice(15, 3), (Bytes{0x5A, 0x02, 0x0C}));
    EXPECT_EQ(found->U8(18), 2);
    EXPECT_EQ(found->Text(20, 248), "Host B");
    auto complete = a.Await(BTM_EVT_INQ_COMPLETE);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->U8(10), 1);

    // Equal PINs: both sides get the same new key.
    EXPECT_EQ(a.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(kAddrB))), BTM_CMD_STARTED);
    AnswerPin(a, kAddrB, "4711");
    AnswerPin(b, kAddrA, "4711");
    auto keyA = a.Await(BTM_EVT_LINK_KEY), keyB = b.Await(BTM_EVT_LINK_KEY);
    ASSERT_TRUE(keyA && keyB);
    EXPECT_EQ(keyA->Slice(265, 16), keyB->Slice(265, 16));
    EXPECT_EQ(Outcome(a).first, 0u);
    EXPECT_EQ(Outcome(b).first, 0u);
    ExpectAcl(a, 1, kAddrB);
    ExpectAcl(b, 1, kAddrA);

    // The link goes; the keys come back the way the hosts load them at start, and the next
    // connection asks no PIN.
    ASSERT_EQ(daemon.Ctl({"drop", kAddrA, kAddrB}), 0);
    ExpectAcl(a, 0, kAddrB);
    ExpectAcl(b, 0, kAddrA);
    for (auto [host, peer, key] : {std::tuple{&a, kAddrB, keyA->Slice(265, 16)},
                                   std::tuple{&b, kAddrA, keyB->Slice(265, 16)}}) {
        BtmAddDeviceRequest add{};
        Addr(peer).To(add.addr);
        std::memcpy(add.linkKey, key.data(), 16);
        EXPECT_EQ(host->Status(IOCTL_BTM_ADD_DEVICE, Rec(add)), 0);
    }
    EXPECT_EQ(a.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(kAddrB))), BTM_CMD_STARTED);
    EXPECT_EQ(Outcome(a), std::pair(0u, false));
    EXPECT_EQ(Outcome(b), std::pair(0u, false));
    ExpectAcl(a, 1, kAddrB);
    ExpectAcl(b, 1, kAddrA);

    // Different PINs: bonding fails on both sides with status 5.
    EXPECT_EQ(a.Status(IOCTL_BTM_UNPAIR_DEVICE, AddrBytes(Addr(kAddrB))), 0);
    EXPECT_EQ(b.Status(IOCTL_BTM_UNPAIR_DEVICE, AddrBytes(Addr(kAddrA))), 0);
    EXPECT_EQ(a.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(kAddrB, "1111"))), BTM_CMD_STARTED);
    AnswerPin(b, kAddrA, "2222");
    EXPECT_EQ(Outcome(a).first, hci::kAuthFailure);
    EXPECT_EQ(Outcome(b).first, hci::kAuthFailure);

    // Fault injection: the link dropped from outside reaches both hosts.
    std::string links;
    ASSERT_EQ(daemon.Ctl({"links"}, &links), 0);
    EXPECT_NE(links.find(kAddrA), std::string::npos) << links;
    ASSERT_EQ(daemon.Ctl({"drop", "Host A", "Host B"}), 0);
    ExpectAcl(a, 0, kAddrB);
    ExpectAcl(b, 0, kAddrA);
    EXPECT_TRUE(a.Take(BTM_EVT_LINK_KEY).empty());
}

TEST(RadioEndToEnd, AHostThatEndsIsLinkLossForItsPeer) {
    Daemon daemon({"--acl-idle-ms", "600000"});
    ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
    ASSERT_EQ(daemon.Ctl({"pin", kAddrB, "0000"}), 0);
    Host b(Over(daemon, kAddrB));
    b.Register();
    {
        Host a(Over(daemon, kAddrA));  // a controller the daemon makes for this host
        a.Start();
        a.Register();
        EXPECT_EQ(a.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(kAddrB, "0000"))), BTM_CMD_STARTED);
        EXPECT_EQ(Outcome(a).first, 0u);
        ExpectAcl(b, 1, kAddrA);
    }
    ExpectAcl(b, 0, kAddrA);
    std::string list;
    ASSERT_EQ(daemon.Ctl({"list"}, &list), 0);
    EXPECT_NE(list.find(std::string(kAddrA) + " name=\"Zorian " + kAddrA), std::string::npos)
        << list;
    EXPECT_NE(list.find("started=0"), std::string::npos) << list;
}

TEST(RadioEndToEnd, ZorianctlRefusesWhatItCannotDo) {
    Daemon daemon;
    std::string out;
    // 2: a bad command line, refused before the radio is asked; 1: the radio refuses.
    struct Case {
        std::vector<std::string> words;
        int code;
        const char* says;
    } cases[] = {
        {{"create", "not-an-address", "X"}, 2, "bad address"},
        {{"create", kAddrA, "X", "1000000"}, 2, "bad class"},
        {{"attach", "nobody"}, 1, "no controller"},
        {{"drop", kAddrA, kAddrB}, 1, "no controller"},
        {{"pin", kAddrA, "1234"}, 1, "no controller"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(daemon.Ctl(c.words, &out), c.code) << c.says;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    ASSERT_EQ(daemon.Ctl({"create", kAddrA, "A"}), 0);
    EXPECT_EQ(daemon.Ctl({"create", kAddrA, "A"}, &out), 1);
    EXPECT_EQ(daemon.Ctl({"drop", kAddrA, kAddrA}, &out), 1);
    EXPECT_NE(out.find("no link"), std::string::npos) << out;
    EXPECT_EQ(daemon.Ctl({"pin", kAddrA, "12345678901234567"}, &out), 2);
    EXPECT_NE(out.find("1 to 16"), std::string::npos) << out;
}

}  // namespace
}  // namespace zorian::testing
