// Bonding between two hosts: PIN comparison, link keys, refusals, and keys known beforehand.
#include "radio_host.h"

namespace zorian::testing {
namespace {

BtmSecBondRequest Bond(const BdAddr& peer, const std::string& pin = "", uint32_t trusted = 0) {
    BtmSecBondRequest r{};
    peer.To(r.addr);
    r.pinLength = static_cast<uint8_t>(pin.size());
    std::memcpy(r.pin, pin.data(), pin.size());
    r.mask.word[0] = trusted;
    return r;
}

BtmPinCodeReplyRequest PinReply(const BdAddr& peer, const std::string& pin, uint8_t result = 0) {
    BtmPinCodeReplyRequest r{};
    peer.To(r.addr);
    r.result = result;
    r.pinLength = static_cast<uint8_t>(pin.size());
    std::memcpy(r.pin, pin.data(), pin.size());
    return r;
}

struct PairingFixture : TwoHostFixture {
    PairingFixture() : TwoHostFixture("Host B", 0x5A020C) {}
    void AnswerPin(Host& host, const Controller& peer, const std::string& pin, uint8_t result = 0) {
        auto ask = host.Await(BTM_EVT_PIN_REQUEST);
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->Addr(8), peer.addr);
        EXPECT_EQ(ask->Text(17, 248), peer.name);
        ASSERT_TRUE(
            host.Call(IOCTL_BTM_PIN_CODE_REPLY, Rec(PinReply(peer.addr, pin, result)), 0).ok);
    }
    uint32_t Outcome(Host& host) {
        auto done = host.Await(BTM_EVT_AUTH_COMPLETE);
        EXPECT_TRUE(done);
        return done ? done->U32(265) : 0xFFFFFFFF;
    }
    Bytes Key(Host& host, const Controller& peer) {
        auto e = host.Await(BTM_EVT_LINK_KEY);
        EXPECT_TRUE(e);
        if (!e)
            return {};
        EXPECT_EQ(e->Addr(8), peer.addr);
        EXPECT_EQ(e->Text(17, 248), peer.name);
        return e->Slice(265, 16);
    }
    void Tick() { radio.Advance(1); }
};

TEST_F(PairingFixture, EqualPinsGiveBothSidesTheSameNewKey) {
    EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(b.addr, "", 0x4))), BTM_CMD_STARTED);
    Tick();
    auto aclA = hostA.Await(BTM_EVT_ACL_CHANGE);
    ASSERT_TRUE(aclA);
    EXPECT_EQ(aclA->U8(8), 1);
    EXPECT_EQ(aclA->Text(18, 248), "Host B");
    AnswerPin(hostA, b, "1234");
    AnswerPin(hostB, a, "1234");
    Tick();
    Bytes keyA = Key(hostA, b), keyB = Key(hostB, a);
    EXPECT_EQ(keyA, keyB);
    EXPECT_NE(keyA, Bytes(16, 0));
    EXPECT_EQ(Outcome(hostA), 0u);
    EXPECT_EQ(Outcome(hostB), 0u);
    radio.Locked([&](Radio&) {
        EXPECT_TRUE(a.devices.at(b.addr).key);
        EXPECT_EQ(a.devices.at(b.addr).key, b.devices.at(a.addr).key);
        EXPECT_EQ(a.devices.at(b.addr).trusted[0], 0x4u);  // the bond's trusted mask
        return 0;
    });
}

TEST_F(PairingFixture, UnequalPinsFailOnBothSidesWithStatus5) {
    EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(b.addr, "1111"))), BTM_CMD_STARTED);
    Tick();
    AnswerPin(hostB, a, "2222");
    Tick();
    EXPECT_EQ(Outcome(hostA), hci::kAuthFailure);
    EXPECT_EQ(Outcome(hostB), hci::kAuthFailure);
    Settle(radio, a, ia);
    Settle(radio, b, ib);
    EXPECT_TRUE(hostA.Take(BTM_EVT_LINK_KEY).empty());
    EXPECT_TRUE(hostB.Take(BTM_EVT_LINK_KEY).empty());
    // The PIN given with the bond means host A was never asked.
    EXPECT_TRUE(hostA.Take(BTM_EVT_PIN_REQUEST).empty());
}

TEST_F(PairingFixture, KeysKnownOnBothSidesAskNoPin) {
    BtmAddDeviceRequest add{};
    std::memset(add.linkKey, 0x3C, sizeof(add.linkKey));
    b.addr.To(add.addr);
    EXPECT_EQ(hostA.Status(IOCTL_BTM_ADD_DEVICE, Rec(add)), 0);
    a.addr.To(add.addr);
    EXPECT_EQ(hostB.Status(IOCTL_BTM_ADD_DEVICE, Rec(add)), 0);
    EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(b.addr))), BTM_CMD_STARTED);
    Tick();
    EXPECT_EQ(Outcome(hostA), 0u);
    EXPECT_EQ(Outcome(hostB), 0u);
    Settle(radio, a, ia);
    Settle(radio, b, ib);
    EXPECT_TRUE(hostA.Take(BTM_EVT_PIN_REQUEST).empty());
    EXPECT_TRUE(hostB.Take(BTM_EVT_PIN_REQUEST).empty());
    EXPECT_TRUE(hostA.Take(BTM_EVT_LINK_KEY).empty());
}

TEST_F(PairingFixture, KeyOnOneSideOnlyPairsAgain) {
    BtmAddDeviceRequest add{};
    std::memset(add.linkKey, 0x3C, sizeof(add.linkKey));
    b.addr.To(add.addr);
    EXPECT_EQ(hostA.Status(IOCTL_BTM_ADD_DEVICE, Rec(add)), 0);
    EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(b.addr, "0000"))), BTM_CMD_STARTED);
    Tick();
    AnswerPin(hostB, a, "0000");
    Tick();
    EXPECT_EQ(Key(hostA, b), Key(hostB, a));
}

TEST_F(PairingFixture, UnpairDuringPairingDropsOnlyTheStoredKey) {
    BtmAddDeviceRequest add{};
    std::memset(add.linkKey, 0x3C, sizeof(add.linkKey));
    a.addr.To(add.addr);
    EXPECT_EQ(hostB.Status(IOCTL_BTM_ADD_DEVICE, Rec(add)), 0);
    EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(b.addr, "0000"))), BTM_CMD_STARTED);
    Tick();
    auto ask = hostB.Await(BTM_EVT_PIN_REQUEST);
    ASSERT_TRUE(ask);
    // What the connection manager does on every PIN request: unpair first, then answer.
    EXPECT_EQ(hostB.Status(IOCTL_BTM_UNPAIR_DEVICE, AddrBytes(a.addr)), 0);
    ASSERT_TRUE(hostB.Call(IOCTL_BTM_PIN_CODE_REPLY, Rec(PinReply(a.addr, "0000")), 0).ok);
    Tick();
    EXPECT_EQ(Outcome(hostB), 0u);
    EXPECT_EQ(Key(hostA, b), Key(hostB, a));
}

TEST_F(PairingFixture, FailuresOfThePairingAndTheirStatus) {
    struct Case {
        const char* what;
        std::function<void()> arrange;  // before the bond
        std::function<void()> answerB;  // host B's part
        uint32_t status;
    } cases[] = {
        {"B refuses the PIN request", [] {}, [&] { AnswerPin(hostB, a, "", 11); },
         hci::kPinMissing},
        {"B's PIN length does not fit", [] {},
         [&] {
             ASSERT_TRUE(hostB.Await(BTM_EVT_PIN_REQUEST));
             auto r = PinReply(a.addr, "1234");
             r.pinLength = 17;
             ASSERT_TRUE(hostB.Call(IOCTL_BTM_PIN_CODE_REPLY, Rec(r), 0).ok);
         },
         hci::kPinMissing},
        {"B never answers", [] {},
         [&] {
             ASSERT_TRUE(hostB.Await(BTM_EVT_PIN_REQUEST));
             radio.Advance(radio.Locked([](Radio& r) { return r.Options().pinTimeoutMs; }));
         },
         hci::kPinMissing},
        {"B does not listen for PIN requests",
         [&] { hostB.SetMask(~(1u << BTM_EVT_PIN_REQUEST) & ~1u); }, [] {}, hci::kPinMissing},
        {"B is not pairable",
         [&] {
             EXPECT_EQ(hostB.Status(IOCTL_BTM_SET_PAIRABLE_MODE, Rec(BtmPairableRequest{0, 0})), 0);
         },
         [] {}, hci::kPairingNotAllowed},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        k.arrange();
        EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(b.addr, "1234"))), BTM_CMD_STARTED);
        Tick();
        k.answerB();
        Tick();
        EXPECT_EQ(Outcome(hostA), k.status);
        EXPECT_EQ(Outcome(hostB), k.status);
        hostB.SetMask(0xFFFFFFFEu);
        EXPECT_EQ(hostB.Status(IOCTL_BTM_SET_PAIRABLE_MODE, Rec(BtmPairableRequest{1, 0})), 0);
    }
    Settle(radio, a, ia);
    EXPECT_TRUE(hostA.Take(BTM_EVT_LINK_KEY).empty());
}

TEST_F(PairingFixture, FixedPinAnswersWithoutAskingTheHost) {
    BtmSetPinTypeRequest fixed{};
    fixed.pinType = 1;
    fixed.pinLength = 4;
    std::memcpy(fixed.pin, "0000", 4);
    ASSERT_TRUE(hostB.Call(IOCTL_BTM_SET_PIN_TYPE, Rec(fixed), 0).ok);
    EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(b.addr, "0000"))), BTM_CMD_STARTED);
    Tick();
    EXPECT_EQ(Outcome(hostA), 0u);
    Settle(radio, b, ib);
    EXPECT_TRUE(hostB.Take(BTM_EVT_PIN_REQUEST).empty());
}

TEST_F(PairingFixture, PeersThatCannotBePagedTimeOut) {
    Controller& gone = radio.AddController("00:00:00:00:00:0c", "C", 0x000104);
    Bytes onlyOther = U32Bytes(1);
    onlyOther.push_back(2);
    onlyOther.insert(onlyOther.end(), 6, 0x77);
    struct Case {
        const char* what;
        BdAddr target;
        std::function<void()> arrange;
    } cases[] = {
        {"nobody there", Addr("00:00:00:00:00:99"), [] {}},
        {"radio disabled", gone.addr,
         [&] { radio.Locked([&](Radio& r) { return r.SetEnabled(gone, false), 0; }); }},
        {"not connectable", b.addr,
         [&] {
             BtmScanModeRequest m{};
             EXPECT_EQ(hostB.Status(IOCTL_BTM_SET_CONNECTABILITY, Rec(m)), 0);
         }},
        {"connection filter without A", b.addr,
         [&] {
             BtmScanModeRequest m{};
             m.mode = 1;
             EXPECT_EQ(hostB.Status(IOCTL_BTM_SET_CONNECTABILITY, Rec(m)), 0);
             ASSERT_TRUE(hostB.Call(IOCTL_BTM_SET_CONNECTION_FILTERS, onlyOther, 0).ok);
         }},
        {"paired devices only", b.addr,
         [&] {
             ASSERT_TRUE(hostB.Call(IOCTL_BTM_SET_CONNECTION_FILTERS, U32Bytes(0), 0).ok);
             EXPECT_EQ(hostB.Status(IOCTL_BTM_SET_PAIRABLE_MODE, Rec(BtmPairableRequest{1, 1})), 0);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        k.arrange();
        EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(Bond(k.target, "1"))), BTM_CMD_STARTED);
        radio.Advance(radio.Locked([](Radio& r) { return r.Options().pageTimeoutMs; }));
        auto done = hostA.Await(BTM_EVT_AUTH_COMPLETE);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->U32(265), hci::kPageTimeout);
        EXPECT_EQ(done->Addr(8), k.target);
    }
}

TEST_F(PairingFixture, SecurityMode3PairsWhenTheLinkComesUp) {
    EXPECT_EQ(hostB.Status(IOCTL_BTM_SET_SECURITY_MODE, Bytes{3}), 0);
    BtmCreateScoRequest sco{};
    b.addr.To(sco.addr);
    sco.originator = 1;
    EXPECT_EQ(hostA.Status(IOCTL_BTM_CREATE_SCO, Rec(sco)), BTM_CMD_STARTED);
    radio.Advance(radio.Locked([](Radio& r) { return r.Options().scoSetupMs; }));
    AnswerPin(hostA, b, "77");
    AnswerPin(hostB, a, "77");
    Tick();
    EXPECT_EQ(Key(hostA, b), Key(hostB, a));
    auto up = hostA.Await(BTM_EVT_ACL_CHANGE);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->U8(8), 1);
}

}  // namespace
}  // namespace zorian::testing
