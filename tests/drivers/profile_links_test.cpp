// The driver's own HID, A/V and PAN links between two controllers: what each host hears through
// events 21, 22 and 23, the state requests, and the ends by request, by the peer and by link loss.
#include "drivers/interface/l2cap_records.h"
#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/profile_links.h"
#include "drivers/radio/sdp.h"
#include "radio_host.h"

#include <set>

namespace zorian::testing {
namespace {

// Event 21 and 22 fields.
struct LinkNews {
    BdAddr addr;
    uint16_t first = 0, second = 0;
    uint8_t byte = 0;
};
LinkNews LinkNewsOf(const Event& e) {
    return {e.Addr(8), static_cast<uint16_t>(e.U16(14)), static_cast<uint16_t>(e.U16(16)),
            static_cast<uint8_t>(e.U8(18))};
}

// Event 23 fields.
struct PanNews {
    BdAddr addr;
    uint16_t serviceClass = 0, handle = 0;
    uint32_t status = 0;
    uint16_t serverFlag = 0;
};
PanNews PanNewsOf(const Event& e) {
    return {e.Addr(8), static_cast<uint16_t>(e.U16(14)), static_cast<uint16_t>(e.U16(16)),
            e.U32(18), static_cast<uint16_t>(e.U16(22))};
}

Bytes PanUuid16(uint16_t serviceClass) {
    BtmPanUuid u{};
    u.length = 2;
    u.value[0] = static_cast<uint8_t>(serviceClass);
    u.value[1] = static_cast<uint8_t>(serviceClass >> 8);
    return Rec(u);
}

struct ProfileLinkFixture : TwoHostFixture {
    ProfileLinkFixture() : TwoHostFixture("Peer B", 0x002540) {}
    void Offer(Controller& c, uint16_t serviceClass) {
        radio.Locked([&](Radio&) {
            c.offeredProfiles.push_back(serviceClass);
            return 0;
        });
    }
    // Both controllers keep a link key for each other: a HID link needs a bond.
    void Bond(Controller& x, Controller& y) {
        radio.Locked([&](Radio&) {
            const LinkKey key{1, 2, 3};
            x.devices[y.addr].key = key;
            y.devices[x.addr].key = key;
            return 0;
        });
    }
    // Lets the page, the security and the channels run.
    void Air(uint64_t ms = 10) { radio.Advance(ms); }
    LinkNews Await(Host& host, uint32_t code) {
        auto e = host.Await(code);
        EXPECT_TRUE(e.has_value()) << "event " << code;
        return e ? LinkNewsOf(*e) : LinkNews{};
    }
    PanNews AwaitPan(Host& host) {
        auto e = host.Await(BTM_EVT_GNW_STATUS);
        EXPECT_TRUE(e.has_value());
        return e ? PanNewsOf(*e) : PanNews{};
    }
    uint8_t State(Host& host, uint32_t code, const Bytes& in) {
        return host.Call(code, in, 1).out.at(0);
    }
    Bytes AvRequest(const BdAddr& peer, uint32_t value = 0) {
        BtmAvRequest r{};
        peer.To(r.addr);
        r.value = value;
        return Rec(r);
    }
    Bytes PanRequest(BtmPanOperation op, const BdAddr& peer, uint16_t client = 0,
                     uint16_t server = 0, uint16_t handle = 0) {
        BtmPanRequest r{};
        r.operation = op;
        peer.To(r.addr);
        if (op == BTM_PAN_CONNECT) {
            Bytes first = PanUuid16(client), second = PanUuid16(server);
            std::memcpy(r.connect.first, first.data(), first.size());
            std::memcpy(r.connect.second, second.data(), second.size());
        } else {
            r.stats.handle = handle;
        }
        return Rec(r);
    }
    template <typename F>
    auto Links(F&& f) {
        return radio.Locked([&](Radio& r) { return f(ProfileLinksOf(r)); });
    }
    void NoEvent(Host& host, Controller& c, uint32_t code) {
        Settle(radio, c, host.index());
        EXPECT_TRUE(host.Take(code).empty()) << "event " << code;
    }
};

TEST_F(ProfileLinkFixture, HidHostConnectsToADeviceAndDisconnects) {
    Offer(b, UUID_HID);
    Bond(a, b);
    const Bytes dev = AddrBytes(b.addr);
    ASSERT_TRUE(hostA.Call(IOCTL_BTM_HID_CONNECT, dev, 0).ok);
    EXPECT_EQ(State(hostA, IOCTL_BTM_HID_GET_STATE, dev), HID_STATE_CONNECTING);
    Air();
    LinkNews up = Await(hostA, BTM_EVT_HID);
    EXPECT_EQ(up.addr, b.addr);
    EXPECT_EQ(up.byte, HID_STATUS_UP);
    EXPECT_NE(up.first, 0);
    EXPECT_NE(up.second, 0);
    EXPECT_NE(up.first, up.second);
    EXPECT_EQ(State(hostA, IOCTL_BTM_HID_GET_STATE, dev), HID_STATE_CONNECTED);
    // The two channels are the host's to count: control and interrupt.
    L2capStatsRequest stats{up.first, up.second};
    EXPECT_EQ(hostA.Call(IOCTL_L2CA_STATS, Rec(stats), sizeof(LinkStatsReply)).out.size(),
              sizeof(LinkStatsReply));
    // A second connect while it stands changes nothing.
    ASSERT_TRUE(hostA.Call(IOCTL_BTM_HID_CONNECT, dev, 0).ok);
    Air();

    ASSERT_TRUE(hostA.Call(IOCTL_BTM_HID_DISCONNECT, dev, 0).ok);
    LinkNews down = Await(hostA, BTM_EVT_HID);
    EXPECT_EQ(down.byte, HID_STATUS_CLOSED);
    EXPECT_EQ(down.first, up.first);
    EXPECT_EQ(State(hostA, IOCTL_BTM_HID_GET_STATE, dev), HID_STATE_IDLE);
    EXPECT_FALSE(hostA.Call(IOCTL_L2CA_STATS, Rec(stats), sizeof(LinkStatsReply)).ok);
    // The device side is the driver's own: its host hears nothing.
    NoEvent(hostB, b, BTM_EVT_HID);
    NoEvent(hostA, a, BTM_EVT_HID);
}

TEST_F(ProfileLinkFixture, HidDeviceReconnectsByItselfAndUnplugs) {
    Offer(b, UUID_HID);
    Bond(a, b);
    ASSERT_TRUE(Links([&](ProfileLinks& l) {
        return l.Start(ProfileKind::Hid, {&b, {}, UUID_HID, false}, {&a, {}, UUID_HID, true});
    }));
    Air();
    LinkNews up = Await(hostA, BTM_EVT_HID);
    EXPECT_EQ(up.addr, b.addr);
    EXPECT_EQ(up.byte, HID_STATUS_UP_BY_DEVICE);
    EXPECT_TRUE(HidLinkUp(up.byte));
    ASSERT_TRUE(Links([&](ProfileLinks& l) { return l.End(ProfileKind::Hid, b, a.addr, true); }));
    LinkNews down = Await(hostA, BTM_EVT_HID);
    EXPECT_EQ(down.byte, HID_STATUS_UNPLUGGED);
    EXPECT_EQ(down.second, up.second);
}

// What the initiator of each kind hears when its link cannot be made.
TEST_F(ProfileLinkFixture, LinksThatCannotBeMadeFailOnTheAskingHost) {
    const BdAddr nobody = Addr("00:00:00:00:00:99");
    // b offers nothing: paged and secured, then refused.
    ASSERT_TRUE(hostA.Call(IOCTL_BTM_HID_CONNECT, AddrBytes(b.addr), 0).ok);
    Air();
    LinkNews hid = Await(hostA, BTM_EVT_HID);
    EXPECT_EQ(hid.byte, HID_STATUS_FAILED);
    EXPECT_EQ(hid.first, 0);

    ASSERT_EQ(State(hostA, IOCTL_BTM_AV_CONNECT, AvRequest(b.addr)), AV_CONNECT_ACCEPTED);
    Air();
    LinkNews av = Await(hostA, BTM_EVT_AV);
    EXPECT_EQ(av.byte, AV_DOWN_FAILED);
    EXPECT_EQ(av.first, AV_NO_CHANNEL);  // reaches the source slot
    EXPECT_EQ(av.second, 0);

    EXPECT_EQ(hostA.Status(IOCTL_BTM_PAN, PanRequest(BTM_PAN_CONNECT, b.addr, UUID_PANU, UUID_NAP)),
              BTM_CMD_STARTED);
    Air();
    PanNews pan = AwaitPan(hostA);
    EXPECT_EQ(pan.status, PAN_STATUS_FAILED);
    EXPECT_EQ(pan.serverFlag, 0);

    // Nobody answers the page: the failure comes after the page timeout.
    ASSERT_TRUE(hostA.Call(IOCTL_BTM_HID_CONNECT, AddrBytes(nobody), 0).ok);
    const uint64_t page = radio.Locked([](Radio& r) { return r.Options().pageTimeoutMs; });
    radio.Advance(page - 1);
    NoEvent(hostA, a, BTM_EVT_HID);
    radio.Advance(2);
    EXPECT_EQ(Await(hostA, BTM_EVT_HID).byte, HID_STATUS_FAILED);
    NoEvent(hostB, b, BTM_EVT_AV);
    NoEvent(hostB, b, BTM_EVT_GNW_STATUS);
}

TEST_F(ProfileLinkFixture, AudioSourceAndSinkEachHearTheLinkInTheirSlot) {
    Offer(b, UUID_AUDIO_SINK);
    ASSERT_EQ(State(hostA, IOCTL_BTM_AV_CONNECT, AvRequest(b.addr, 0x00010003)),
              AV_CONNECT_ACCEPTED);
    // One link to a peer at a time.
    EXPECT_EQ(State(hostA, IOCTL_BTM_AV_CONNECT, AvRequest(b.addr)), AV_CONNECT_REFUSED);
    Air();
    LinkNews source = Await(hostA, BTM_EVT_AV);
    EXPECT_EQ(source.addr, b.addr);
    EXPECT_NE(source.first, 0);
    EXPECT_EQ(source.second, 0);
    EXPECT_EQ(source.byte, AV_EVENT_UP);
    LinkNews sink = Await(hostB, BTM_EVT_AV);
    EXPECT_EQ(sink.addr, a.addr);
    EXPECT_EQ(sink.first, 0);
    EXPECT_NE(sink.second, 0);
    EXPECT_EQ(sink.byte, AV_FORMAT_44K_STEREO);
    EXPECT_EQ(State(hostA, IOCTL_BTM_AV_GET_STATE, AvRequest(b.addr)), AV_STATE_CONNECTED);

    // The sink's remote-control keys reach the source, pressed and released.
    ASSERT_TRUE(Links([&](ProfileLinks& l) { return l.PassThrough(b, a.addr, 0x44, true); }));
    ASSERT_TRUE(Links([&](ProfileLinks& l) { return l.PassThrough(b, a.addr, 0x44, false); }));
    EXPECT_FALSE(Links([&](ProfileLinks& l) { return l.PassThrough(a, b.addr, 0x44, true); }));
    LinkNews press = Await(hostA, BTM_EVT_AV);
    LinkNews release = Await(hostA, BTM_EVT_AV);
    EXPECT_EQ(press.first, AV_KEY_PRESSED);
    EXPECT_EQ(press.first & 0x7FFF, 0);
    EXPECT_EQ(release.first, AV_KEY_RELEASED);
    EXPECT_EQ(release.byte, 0x44);

    ASSERT_TRUE(hostA.Call(IOCTL_BTM_AV_DISCONNECT, AvRequest(b.addr), 0).ok);
    EXPECT_EQ(Await(hostA, BTM_EVT_AV).byte, AV_DOWN_BY_HOST);
    LinkNews sinkDown = Await(hostB, BTM_EVT_AV);
    EXPECT_EQ(sinkDown.byte, AV_DOWN_BY_PEER);
    EXPECT_EQ(sinkDown.second, sink.second);
    EXPECT_EQ(State(hostA, IOCTL_BTM_AV_GET_STATE, AvRequest(b.addr)), AV_STATE_IDLE);
}

// A phone (scripted source) streams to a host that publishes an audio sink record, in the
// format the phone chose; a link lost reaches both.
TEST_F(ProfileLinkFixture, SourceStreamsToAHostSinkFoundByItsSdpRecord) {
    radio.Locked([&](Radio&) {
        a.sdp = std::make_shared<SdpState>();
        Element sinkClass{SDP_DE_UUID, Bytes{0x11, 0x0B}, {}};
        a.sdp->records[0x10000].attributes[0x0001] = Element{SDP_DE_SEQUENCE, {}, {sinkClass}};
        return 0;
    });
    ASSERT_TRUE(Links([&](ProfileLinks& l) {
        return l.Start(ProfileKind::Av, {&b, {}, UUID_AUDIO_SOURCE, false},
                       {&a, {}, UUID_AUDIO_SINK, false}, AV_FORMAT_44K_MONO);
    }));
    Air();
    LinkNews sink = Await(hostA, BTM_EVT_AV);
    EXPECT_EQ(sink.byte, AV_FORMAT_44K_MONO);
    EXPECT_EQ(sink.first, 0);
    EXPECT_NE(sink.second, 0);
    EXPECT_EQ(Await(hostB, BTM_EVT_AV).byte, AV_EVENT_UP);  // the phone's own side
    radio.Locked([&](Radio& r) { return r.admin(r, {"drop", "Host A", "Peer B"}); });
    LinkNews lost = Await(hostA, BTM_EVT_AV);
    EXPECT_EQ(lost.byte, AV_DOWN_LINK_LOST);
    EXPECT_EQ(Await(hostB, BTM_EVT_AV).byte, AV_DOWN_LINK_LOST);
}

TEST_F(ProfileLinkFixture, PanClientAndServerHearTheirOwnFormsAndTheLinkCounts) {
    BtmLapConfig lap{};
    lap.networkMode = 40;
    ASSERT_TRUE(hostB.Call(IOCTL_BTM_LAP_SERVICE_START, Rec(lap), 0).ok);
    EXPECT_EQ(hostA.Status(IOCTL_BTM_PAN, PanRequest(BTM_PAN_CONNECT, b.addr, UUID_PANU, UUID_NAP)),
              BTM_CMD_STARTED);
    Air();
    PanNews client = AwaitPan(hostA);
    EXPECT_EQ(client.addr, b.addr);
    EXPECT_EQ(client.serviceClass, UUID_NAP);
    EXPECT_EQ(client.status, PAN_STATUS_UP);
    EXPECT_EQ(client.serverFlag, 0);
    EXPECT_NE(client.handle, 0);
    PanNews server = AwaitPan(hostB);
    EXPECT_EQ(server.addr, a.addr);
    EXPECT_EQ(server.serviceClass, UUID_NAP);  // the server's own class
    EXPECT_EQ(server.serverFlag, UUID_PANU);   // the client's class, never 0
    EXPECT_NE(server.handle, 0);

    radio.Advance(3000);
    auto stats = hostA.Call(IOCTL_BTM_PAN, PanRequest(BTM_PAN_STATS, b.addr, 0, 0, client.handle),
                            sizeof(LinkStatsReply));
    ASSERT_EQ(stats.out.size(), sizeof(LinkStatsReply));
    EXPECT_EQ(U32At(stats.out, 16), 3u);  // seconds connected
    auto wrong = hostA.Call(IOCTL_BTM_PAN, PanRequest(BTM_PAN_STATS, b.addr, 0, 0, 0x7777),
                            sizeof(LinkStatsReply));
    EXPECT_EQ(U32At(wrong.out, 16), 0u);

    EXPECT_EQ(hostB.Status(IOCTL_BTM_PAN, PanRequest(BTM_PAN_DISCONNECT, a.addr)), BTM_SUCCESS);
    EXPECT_EQ(AwaitPan(hostB).status, PAN_STATUS_CLOSED);
    PanNews down = AwaitPan(hostA);
    EXPECT_EQ(down.status, PAN_STATUS_CLOSED);
    EXPECT_EQ(down.handle, client.handle);
    EXPECT_EQ(hostB.Status(IOCTL_BTM_PAN, PanRequest(BTM_PAN_DISCONNECT, a.addr)), BTM_NO_LINK);
}

// LAN access clients (scripted) reach the host's running service, each link with a handle of its
// own; a PAN client as well. Stopping the service ends all it serves.
TEST_F(ProfileLinkFixture, TheLanAccessServiceServesLinksUntilItStops) {
    Controller& c = radio.AddController("00:00:00:00:00:0c", "Client C", 0x000104);
    auto lan = [&](Controller& client) {
        return Links([&](ProfileLinks& l) {
            return l.Start(ProfileKind::Lan, {&client, {}, UUID_LAN_ACCESS, false},
                           {&b, {}, UUID_LAN_ACCESS, false});
        });
    };
    ASSERT_TRUE(lan(a));
    Air();
    NoEvent(hostB, b, BTM_EVT_LAN_UP);  // no service, no link
    BtmLapConfig config{};
    ASSERT_TRUE(hostB.Call(IOCTL_BTM_LAP_SERVICE_START, Rec(config), 0).ok);
    ASSERT_TRUE(lan(a));
    ASSERT_TRUE(lan(c));
    EXPECT_EQ(hostA.Status(IOCTL_BTM_PAN, PanRequest(BTM_PAN_CONNECT, b.addr, UUID_PANU, UUID_GN)),
              BTM_CMD_STARTED);
    Air();
    auto upA = hostB.Await(BTM_EVT_LAN_UP);
    auto upC = hostB.Await(BTM_EVT_LAN_UP);
    ASSERT_TRUE(upA && upC);
    EXPECT_EQ(upA->Addr(8), a.addr);
    EXPECT_EQ(upC->Addr(8), c.addr);
    EXPECT_NE(upA->U16(14), upC->U16(14));
    EXPECT_GT(upA->U16(14), PORT_MAX_HANDLES);  // never one of the host's port handles
    EXPECT_EQ(AwaitPan(hostA).status, PAN_STATUS_UP);
    EXPECT_EQ(AwaitPan(hostB).serverFlag, UUID_PANU);
    // A LAN access link holds its ACL link though it opens no channel here.
    const uint64_t idle = radio.Locked([](Radio& r) { return r.Options().aclIdleMs; });
    radio.Advance(idle + 1);
    EXPECT_TRUE(radio.Locked([&](Radio& r) { return r.FindLink(c, b) != nullptr; }));

    ASSERT_TRUE(hostB.Call(IOCTL_BTM_LAP_SERVICE_STOP, {}, 0).ok);
    std::vector<uint32_t> ended;
    for (int i = 0; i < 2; ++i) {
        auto down = hostB.Await(BTM_EVT_LAN_DOWN);
        ASSERT_TRUE(down);
        ended.push_back(down->U16(14));
    }
    EXPECT_EQ(std::set<uint32_t>(ended.begin(), ended.end()),
              (std::set<uint32_t>{upA->U16(14), upC->U16(14)}));
    EXPECT_EQ(AwaitPan(hostA).status, PAN_STATUS_CLOSED);
    EXPECT_EQ(AwaitPan(hostB).status, PAN_STATUS_CLOSED);
}

// The links hold their ACL link like channels: it stays while they stand and goes after the
// idle time once they ended.
TEST_F(ProfileLinkFixture, ProfileLinksHoldTheirAclLink) {
    Offer(b, UUID_HID);
    Bond(a, b);
    ASSERT_TRUE(hostA.Call(IOCTL_BTM_HID_CONNECT, AddrBytes(b.addr), 0).ok);
    Air();
    Await(hostA, BTM_EVT_HID);
    const uint64_t idle = radio.Locked([](Radio& r) { return r.Options().aclIdleMs; });
    radio.Advance(idle + 1);
    EXPECT_TRUE(radio.Locked([&](Radio& r) { return r.FindLink(a, b) != nullptr; }));
    ASSERT_TRUE(hostA.Call(IOCTL_BTM_HID_DISCONNECT, AddrBytes(b.addr), 0).ok);
    radio.Advance(idle + 1);
    EXPECT_FALSE(radio.Locked([&](Radio& r) { return r.FindLink(a, b) != nullptr; }));
}

TEST(PanServiceClassTest, ShortFormsAndBaseUuidOnly) {
    struct Case {
        uint16_t length;
        std::vector<uint8_t> value;
        uint16_t expected;
    };
    const std::vector<uint8_t> nap128 = {0x00, 0x00, 0x11, 0x16, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    std::vector<uint8_t> offBase = nap128;
    offBase[15] = 0xFC;
    const std::vector<Case> cases = {
        {2, {0x15, 0x11}, UUID_PANU},     {4, {0x17, 0x11, 0x00, 0x00}, UUID_GN},
        {4, {0x17, 0x11, 0x01, 0x00}, 0},  // above 16 bits
        {16, nap128, UUID_NAP},           {16, offBase, 0},
        {3, {0x15, 0x11, 0x00}, 0},
    };
    for (const Case& c : cases) {
        BtmPanUuid u{};
        u.length = c.length;
        std::copy(c.value.begin(), c.value.end(), u.value);
        EXPECT_EQ(PanServiceClass(u), c.expected) << "length " << c.length;
    }
}

}  // namespace
}  // namespace zorian::testing
