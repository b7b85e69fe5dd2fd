// ACL links, role and version, SCO links, and the security every connection goes through.
#include "radio_host.h"

namespace zorian::testing {
namespace {

struct LinkFixture : TwoHostFixture {
    LinkFixture() : TwoHostFixture("Host B", 0x5A020C) {}
    void Link() {
        radio.Locked([&](Radio& r) {
            r.Connect(a, b, [](uint8_t status, AclLink*) { EXPECT_EQ(status, 0); });
            return 0;
        });
        ASSERT_TRUE(hostA.Await(BTM_EVT_ACL_CHANGE));
        ASSERT_TRUE(hostB.Await(BTM_EVT_ACL_CHANGE));
    }
    // Opens a channel from a to b for the service and returns the outcome once it is known.
    std::shared_ptr<std::optional<uint8_t>> Channel(Controller& from, Controller& to,
                                                    ServiceKey key) {
        auto outcome = std::make_shared<std::optional<uint8_t>>();
        radio.Locked([&](Radio& r) {
            r.SecureChannel(from, to, key, [outcome](uint8_t s) { *outcome = s; });
            return 0;
        });
        radio.Advance(1);
        return outcome;
    }
    void SecurityLevel(Host& host, uint32_t id, uint8_t originator, uint16_t flags, uint32_t chan) {
        BtmSecurityLevelRequest r{};
        PutText(r.serviceName, sizeof(r.serviceName), "Service " + std::to_string(id));
        r.serviceId = id;
        r.originator = originator;
        r.securityFlags = flags;
        r.psm = 3;
        r.mxProtocolId = 3;
        r.mxChannelId = chan;
        EXPECT_EQ(host.Status(IOCTL_BTM_SET_SECURITY_LEVEL, Rec(r)), 0);
    }
    void Authorize(Host& host, const BdAddr& peer, uint8_t result, uint32_t trusted = 0) {
        BtmDeviceAuthorizedRequest r{};
        peer.To(r.addr);
        r.result = result;
        r.mask.word[0] = trusted;
        ASSERT_TRUE(host.Call(IOCTL_BTM_DEVICE_AUTHORIZED, Rec(r), 0).ok);
    }
};

TEST_F(LinkFixture, AclQueriesRoleAndRemoteVersion) {
    Link();
    auto up = hostA.Call(IOCTL_BTM_IS_ACL_UP, AddrBytes(b.addr));
    EXPECT_EQ(up.out[2], 1);
    EXPECT_EQ(U16At(hostB.Call(IOCTL_BTM_GET_NUM_ACL_LINKS, Bytes{0}).out, 2), 1);
    BtmAddrByteRequest role{};
    a.addr.To(role.addr);
    role.value = 0;
    EXPECT_EQ(hostB.Status(IOCTL_BTM_SWITCH_ROLE, Rec(role)), 0);
    EXPECT_EQ(radio.Locked([&](Radio& r) { return r.FindLink(a, b)->master; }), &b);
    auto v = hostA.Call(IOCTL_BTM_READ_REMOTE_VERSION, AddrBytes(b.addr));
    EXPECT_EQ(StatusOf(v), 0);
    EXPECT_EQ(v.out[2], b.version.lmpVersion);
    EXPECT_EQ(U16At(v.out, 3), b.version.manufacturer);
    EXPECT_EQ(U16At(v.out, 5), b.version.lmpSubversion);
}

TEST_F(LinkFixture, UnusedLinkGoesAfterTheIdleTime) {
    Link();
    const uint64_t idle = radio.Locked([](Radio& r) { return r.Options().aclIdleMs; });
    radio.Advance(idle - 1);
    Settle(radio, a, ia);
    EXPECT_TRUE(hostA.Take(BTM_EVT_ACL_CHANGE).empty());
    radio.Advance(1);
    for (Host* h : {&hostA, &hostB}) {
        auto down = h->Await(BTM_EVT_ACL_CHANGE);
        ASSERT_TRUE(down);
        EXPECT_EQ(down->U8(8), 0);
    }
}

TEST_F(LinkFixture, ScoBetweenAcceptorAndCreator) {
    BtmCreateScoRequest accept{};
    std::memset(accept.addr, 0xFF, 6);
    EXPECT_EQ(hostB.Status(IOCTL_BTM_CREATE_SCO, Rec(accept)), 0);  // index 0 on B
    EXPECT_EQ(hostB.Status(IOCTL_BTM_CREATE_SCO, Rec(accept)), 0);  // index 1 on B
    BtmCreateScoRequest create{};
    b.addr.To(create.addr);
    create.originator = 1;
    auto r = hostA.Call(IOCTL_BTM_CREATE_SCO, Rec(create));
    EXPECT_EQ(StatusOf(r), BTM_CMD_STARTED);
    EXPECT_EQ(U16At(r.out, 2), 0);
    radio.Advance(radio.Locked([](Radio& x) { return x.Options().scoSetupMs; }));
    auto upA = hostA.Await(BTM_EVT_SCO_UP);
    auto upB = hostB.Await(BTM_EVT_SCO_UP);
    ASSERT_TRUE(upA && upB);
    EXPECT_EQ(upA->U16(8), 0);
    EXPECT_EQ(upB->U16(8), 0);
    // The link is in use: it outlives the idle time.
    radio.Advance(radio.Locked([](Radio& x) { return x.Options().aclIdleMs; }) * 2);
    EXPECT_TRUE(radio.Locked([&](Radio& x) { return x.FindLink(a, b) != nullptr; }));
    EXPECT_EQ(hostA.Status(IOCTL_BTM_REMOVE_SCO, Bytes{0, 0}), 0);
    EXPECT_EQ(hostA.Await(BTM_EVT_SCO_DOWN)->U16(8), 0);
    EXPECT_EQ(hostB.Await(BTM_EVT_SCO_DOWN)->U16(8), 0);
    // A second call finds B's remaining entry; dropping the ACL takes the SCO link down too.
    EXPECT_EQ(hostA.Status(IOCTL_BTM_CREATE_SCO, Rec(create)), BTM_CMD_STARTED);
    radio.Advance(radio.Locked([](Radio& x) { return x.Options().scoSetupMs; }));
    EXPECT_EQ(hostB.Await(BTM_EVT_SCO_UP)->U16(8), 1);
    ASSERT_TRUE(hostA.Await(BTM_EVT_SCO_UP));
    radio.Locked([&](Radio& x) { return x.admin(x, {"drop", "Host A", "Host B"}); });
    EXPECT_EQ(hostB.Await(BTM_EVT_SCO_DOWN)->U16(8), 1);
    EXPECT_TRUE(hostA.Await(BTM_EVT_SCO_DOWN));
}

TEST_F(LinkFixture, ScoWithoutAcceptorGoesDownOnTheCreatorOnly) {
    BtmCreateScoRequest create{};
    b.addr.To(create.addr);
    create.originator = 1;
    EXPECT_EQ(hostA.Status(IOCTL_BTM_CREATE_SCO, Rec(create)), BTM_CMD_STARTED);
    radio.Advance(radio.Locked([](Radio& x) { return x.Options().scoSetupMs; }));
    EXPECT_EQ(hostA.Await(BTM_EVT_SCO_DOWN)->U16(8), 0);
    Settle(radio, b, ib);
    EXPECT_TRUE(hostB.Take(BTM_EVT_SCO_DOWN).empty());
    EXPECT_TRUE(hostB.Take(BTM_EVT_SCO_UP).empty());
}

TEST_F(LinkFixture, AuthorizationIsAskedOfTheAcceptorAndAnsweredByAddress) {
    Controller& c = radio.AddController("00:00:00:00:00:0c", "C", 0x000104);
    SecurityLevel(hostB, 7, 0, sec::kInAuthorize, 2);
    auto fromA = Channel(a, b, {3, 3, 2});
    auto fromC = Channel(c, b, {3, 3, 2});
    auto askA = hostB.Await(BTM_EVT_AUTHORIZE);
    auto askC = hostB.Await(BTM_EVT_AUTHORIZE);
    ASSERT_TRUE(askA && askC);
    EXPECT_EQ(askA->Addr(8), a.addr);
    EXPECT_EQ(askA->Text(265, 100), "Service 7");
    EXPECT_EQ(askA->U8(365), 7);
    EXPECT_EQ(askA->U8(366), 0);
    EXPECT_EQ(askC->Addr(8), c.addr);
    // Answers find their question by address, whatever the order.
    Authorize(hostB, c.addr, 0);
    Authorize(hostB, a.addr, 11);
    radio.Advance(1);
    EXPECT_EQ(*fromC, hci::kSuccess);
    EXPECT_EQ(*fromA, hci::kSecurityRejected);
}

TEST_F(LinkFixture, TrustedServicesNeedNoAuthorization) {
    SecurityLevel(hostB, 7, 0, sec::kInAuthorize, 2);
    auto first = Channel(a, b, {3, 3, 2});
    ASSERT_TRUE(hostB.Await(BTM_EVT_AUTHORIZE));
    Authorize(hostB, a.addr, 0, 1u << 7);  // and trust A for service 7 from now on
    radio.Advance(1);
    EXPECT_EQ(*first, hci::kSuccess);
    auto second = Channel(a, b, {3, 3, 2});
    EXPECT_EQ(*second, hci::kSuccess);
    Settle(radio, b, ib);
    EXPECT_TRUE(hostB.Take(BTM_EVT_AUTHORIZE).empty());
}

TEST_F(LinkFixture, UnansweredOrUnheardAuthorizationFails) {
    SecurityLevel(hostB, 7, 0, sec::kInAuthorize, 2);
    auto waiting = Channel(a, b, {3, 3, 2});
    ASSERT_TRUE(hostB.Await(BTM_EVT_AUTHORIZE));
    radio.Advance(radio.Locked([](Radio& r) { return r.Options().authorizeTimeoutMs; }));
    EXPECT_EQ(*waiting, hci::kSecurityRejected);
    hostB.SetMask(~(1u << BTM_EVT_AUTHORIZE) & ~1u);
    EXPECT_EQ(*Channel(a, b, {3, 3, 2}), hci::kSecurityRejected);
}

TEST_F(LinkFixture, AuthenticationRequiredBySecurityRecords) {
    struct Case {
        const char* what;
        Host* host;
        uint8_t originator;
        uint16_t flags;
        bool pairs;
    } cases[] = {
        {"acceptor wants authentication", &hostB, 0, sec::kInAuthenticate, true},
        {"initiator wants encryption", &hostA, 1, sec::kOutEncrypt, true},
        {"another channel's record", &hostB, 0, sec::kInAuthenticate, false},
    };
    uint32_t chan = 1;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SecurityLevel(*k.host, 1, k.originator, k.flags, k.pairs ? chan : 99);
        BtmSetPinTypeRequest fixed{1, 2, {'4', '2'}};
        ASSERT_TRUE(hostA.Call(IOCTL_BTM_SET_PIN_TYPE, Rec(fixed), 0).ok);
        ASSERT_TRUE(hostB.Call(IOCTL_BTM_SET_PIN_TYPE, Rec(fixed), 0).ok);
        EXPECT_EQ(hostB.Status(IOCTL_BTM_UNPAIR_DEVICE, AddrBytes(a.addr)), 0);
        auto outcome = Channel(a, b, {3, 3, chan});
        radio.Advance(1);
        EXPECT_EQ(*outcome, hci::kSuccess);
        Settle(radio, b, ib);
        EXPECT_EQ(hostB.Take(BTM_EVT_LINK_KEY).size(), k.pairs ? 1u : 0u);
        ++chan;
    }
}

TEST_F(LinkFixture, NameChangesReachLinkedPeers) {
    Link();
    Settle(radio, b, ib);  // the update that came with the link is read
    hostB.Take(BTM_EVT_DEVICE_INFO);
    Bytes name{'N', 'e', 'w', 0};
    EXPECT_EQ(hostA.Status(IOCTL_BTM_SET_LOCAL_NAME, name), 0);
    auto e = hostB.Await(BTM_EVT_DEVICE_INFO);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Addr(8), a.addr);
    EXPECT_EQ(e->Text(17, 248), "New");
}

TEST_F(LinkFixture, ScriptedPeerAnswersPinAndAuthorization) {
    Controller& headset = radio.AddController("00:00:00:00:00:0f", "Headset", 0x200404);
    std::vector<BdAddr> asked;
    PeerScript script;
    script.pin = [&](const BdAddr& peer) -> std::optional<std::string> {
        asked.push_back(peer);
        return "0000";
    };
    script.authorize = [](const BdAddr&, uint32_t) { return false; };
    radio.Script(headset, script);
    BtmSecBondRequest bond{};
    headset.addr.To(bond.addr);
    bond.pinLength = 4;
    std::memcpy(bond.pin, "0000", 4);
    EXPECT_EQ(hostA.Status(IOCTL_BTM_SEC_BOND, Rec(bond)), BTM_CMD_STARTED);
    radio.Advance(1);
    radio.Advance(1);
    auto done = hostA.Await(BTM_EVT_AUTH_COMPLETE);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->U32(265), 0u);
    EXPECT_EQ(asked, std::vector<BdAddr>{a.addr});
    radio.Locked([&](Radio&) {
        headset.securityRecords.push_back({"HS", 9, 0, sec::kInAuthorize, 3, 3, 1});
        return 0;
    });
    EXPECT_EQ(*Channel(a, headset, {3, 3, 1}), hci::kSecurityRejected);
}

}  // namespace
}  // namespace zorian::testing
