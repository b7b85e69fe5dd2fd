// The driver's profile links as the host's BTM layer hands them out: the HID, A/V (source and
// sink slots), PAN (client and server) and LAN access callbacks each get their link from the
// in-process radio with the values their profiles read.
#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/profile_links.h"
#include "platform/sdp_uuid.h"
#include "stack/btm/btm_requests.h"
#include "stack/l2cap/l2cap_api.h"
#include "stack_harness.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

struct Call {
    zorian::BdAddr addr;
    DWORD a = 0, b = 0, c = 0, d = 0;
};
std::mutex g_lock;
std::vector<Call> g_hid, g_source, g_sink, g_gnw, g_lap;

void Record(std::vector<Call>& to, const BYTE* addr, DWORD a, DWORD b, DWORD c, DWORD d = 0) {
    std::lock_guard g(g_lock);
    to.push_back({zorian::BdAddr::From(addr), a, b, c, d});
}
void OnHid(const BYTE* addr, WORD first, WORD second, BYTE status) {
    Record(g_hid, addr, first, second, status);
}
void OnSource(const BYTE* addr, WORD first, WORD second, BYTE event) {
    Record(g_source, addr, first, second, event);
}
void OnSink(const BYTE* addr, WORD first, WORD second, BYTE event) {
    Record(g_sink, addr, first, second, event);
}
void OnGnw(const BYTE* addr, WORD handle, DWORD status) {
    Record(g_gnw, addr, handle, status, 0);
}
void OnLap(const BYTE* addr, WORD localClass, WORD handle, BYTE up, WORD peerClass) {
    Record(g_lap, addr, localClass, handle, up, peerClass);
}

class ProfileLinksOnStackTest : public StackOnRadioTest {
  protected:
    void SetUp() override {
        StackOnRadioTest::SetUp();
        std::lock_guard g(g_lock);
        g_hid.clear(), g_source.clear(), g_sink.clear(), g_gnw.clear(), g_lap.clear();
    }
    void TearDown() override {
        BTM_RegisterHidMgmtCallback(nullptr);
        BTM_RegisterAvMgmtCallback(nullptr, 0);
        BTM_RegisterAvMgmtCallback(nullptr, 1);
        BTM_RegisterGnwAppMgmtCallback(nullptr);
        BTM_RegisterLapMgmtCallback(nullptr);
        StackOnRadioTest::TearDown();
    }
    // Lets the air run and the BTM reader hand out what came.
    void Air() {
        radio.Advance(10);
        WaitIdle();
    }
    std::vector<Call> Seen(const std::vector<Call>& of) {
        std::lock_guard g(g_lock);
        return of;
    }
    void Offer(zorian::Controller& c, WORD serviceClass) {
        radio.Locked([&](zorian::Radio&) {
            c.offeredProfiles.push_back(serviceClass);
            return 0;
        });
    }
    template <typename F>
    auto Links(F&& f) {
        return radio.Locked([&](zorian::Radio& r) { return f(zorian::ProfileLinksOf(r)); });
    }
};

TEST_F(ProfileLinksOnStackTest, HidLinkComesUpWithBothChannelsAndGoesDown) {
    Up();
    BTM_RegisterHidMgmtCallback(OnHid);
    Offer(*b, UUID_HID);
    radio.Locked([&](zorian::Radio&) {  // a HID link needs a bond
        const zorian::LinkKey key{5, 5, 5};
        a->devices[b->addr].key = key;
        b->devices[a->addr].key = key;
        return 0;
    });
    BTM_HidConnect(kB);
    Air();
    ASSERT_EQ(Seen(g_hid).size(), 1u);
    const Call up = Seen(g_hid)[0];
    EXPECT_EQ(up.addr, b->addr);
    EXPECT_TRUE(HidLinkUp(static_cast<BYTE>(up.c)));
    EXPECT_NE(up.a, 0u);
    EXPECT_NE(up.b, 0u);
    EXPECT_EQ(BTM_HidGetState(kB), HID_STATE_CONNECTED);
    BtConnectionStats stats{};
    EXPECT_TRUE(L2CAP_GetConnectionStats(static_cast<WORD>(up.a), static_cast<WORD>(up.b), &stats));
    BTM_HidDisconnect(kB);
    Air();
    ASSERT_EQ(Seen(g_hid).size(), 2u);
    EXPECT_FALSE(HidLinkUp(static_cast<BYTE>(Seen(g_hid)[1].c)));
    EXPECT_EQ(BTM_HidGetState(kB), HID_STATE_IDLE);
}

TEST_F(ProfileLinksOnStackTest, AvEventsReachTheSlotOfTheHostsRole) {
    Up();
    BTM_RegisterAvMgmtCallback(OnSource, 0);
    BTM_RegisterAvMgmtCallback(OnSink, 1);
    // As the source: the first slot alone, link up then a key pressed.
    Offer(*b, UUID_AUDIO_SINK);
    EXPECT_EQ(BTM_AvConnect(kB, 0x00010003), 0u);
    Air();
    ASSERT_TRUE(
        Links([&](zorian::ProfileLinks& l) { return l.PassThrough(*b, a->addr, 0x44, true); }));
    Air();
    auto source = Seen(g_source);
    ASSERT_EQ(source.size(), 2u);
    EXPECT_EQ(source[0].c, AV_EVENT_UP);
    EXPECT_NE(source[0].a, 0u);
    EXPECT_EQ(source[1].a & 0x7FFF, 0u);  // key down
    EXPECT_EQ(source[1].c, 0x44u);
    EXPECT_EQ(BTM_AvDisconnect(kB, 0), 0u);
    Air();
    EXPECT_EQ(Seen(g_source).size(), 3u);
    EXPECT_TRUE(Seen(g_sink).empty());

    // As the sink of a phone: the second slot alone, with the stream's format.
    Offer(*a, UUID_AUDIO_SINK);
    ASSERT_TRUE(Links([&](zorian::ProfileLinks& l) {
        return l.Start(zorian::ProfileKind::Av, {b, {}, UUID_AUDIO_SOURCE, false},
                       {a, {}, UUID_AUDIO_SINK, false}, AV_FORMAT_48K_STEREO);
    }));
    Air();
    auto sink = Seen(g_sink);
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink[0].a, 0u);
    EXPECT_NE(sink[0].b, 0u);
    EXPECT_EQ(sink[0].c, AV_FORMAT_48K_STEREO);
    EXPECT_EQ(Seen(g_source).size(), 3u);
}

TEST_F(ProfileLinksOnStackTest, PanClientHearsItsLinkAndTheServiceItsClients) {
    Up();
    BTM_RegisterGnwAppMgmtCallback(OnGnw);
    BTM_RegisterLapMgmtCallback(OnLap);
    // The host as a client of b's network access point.
    Offer(*b, UUID_NAP);
    SdpUuid panu{}, nap{};
    panu.len = nap.len = 2;
    const WORD panuClass = UUID_PANU, napClass = UUID_NAP;
    std::memcpy(panu.value, &panuClass, 2);
    std::memcpy(nap.value, &napClass, 2);
    ASSERT_EQ(BTM_PANConnect(reinterpret_cast<const BYTE*>(&panu),
                             reinterpret_cast<const BYTE*>(&nap), kB, 1),
              1);
    Air();
    auto gnw = Seen(g_gnw);
    ASSERT_EQ(gnw.size(), 1u);
    EXPECT_EQ(gnw[0].addr, b->addr);
    EXPECT_NE(gnw[0].a, 0u);
    EXPECT_EQ(gnw[0].b, PAN_STATUS_UP);
    radio.Advance(2000);
    DWORD counters[5] = {9, 9, 9, 9, 9};
    BTM_PANGetConnectionStats(kB, static_cast<WORD>(gnw[0].a), counters);
    EXPECT_EQ(counters[0], 0u);
    EXPECT_EQ(counters[1], 2u);  // seconds connected, the driver's last word
    BTM_PANDisconnect(kB);
    Air();
    ASSERT_EQ(Seen(g_gnw).size(), 2u);
    EXPECT_EQ(Seen(g_gnw)[1].b, PAN_STATUS_CLOSED);

    // The host's service: a PAN client and a LAN access client of b's.
    BtmLapConfig config{};
    BTM_LAPServiceStart(&config);
    ASSERT_TRUE(Links([&](zorian::ProfileLinks& l) {
        return l.Start(zorian::ProfileKind::Pan, {b, {}, UUID_PANU, false},
                       {a, {}, UUID_GN, false});
    }));
    Air();
    ASSERT_TRUE(Links([&](zorian::ProfileLinks& l) {
        return l.Start(zorian::ProfileKind::Lan, {b, {}, UUID_LAN_ACCESS, false},
                       {a, {}, UUID_LAN_ACCESS, false});
    }));
    Air();
    auto lap = Seen(g_lap);
    ASSERT_EQ(lap.size(), 2u);
    EXPECT_EQ(lap[0].a, UUID_GN);    // local class
    EXPECT_EQ(lap[0].c, 1u);         // connected
    EXPECT_EQ(lap[0].d, UUID_PANU);  // the peer's class
    EXPECT_EQ(lap[1].a, UUID_LAN_ACCESS);
    EXPECT_EQ(lap[1].c, 1u);
    EXPECT_NE(lap[1].b, lap[0].b);
    BTM_LAPServiceStop();
    Air();
    lap = Seen(g_lap);
    ASSERT_EQ(lap.size(), 4u);
    EXPECT_EQ(lap[2].c + lap[3].c, 0u);
    EXPECT_EQ(Seen(g_gnw).size(), 2u);  // the client callback heard none of the server's links
}

}  // namespace
