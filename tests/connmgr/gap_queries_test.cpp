// The generic access client's queries on the in-process radio: discoveries answer through the
// callback (from the cache, or with the refusal), bonding widens the trust mask, unbonding drops
// the device's auto-connect entries, and the lists of links, devices and statistics hold what the
// manager runs.
#include "support/installed_network_adapter.h"
#include "support/service_harness.h"

#include "config/app_cfg.h"
#include "config/auto_connect.h"
#include "config/device_address.h"
#include "config/dev_per_user_cfg.h"
#include "connmgr/rem_dev_info.h"
#include "common/service_class.h"

#include <mutex>

namespace {

using namespace comif_test;

const BYTE kC[6] = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};

std::mutex g_lock;
std::vector<std::pair<WORD, BtResult>> g_answers;  // (found count, result)

void OnDiscovery(void*, const BYTE*, WORD found, BtResult result) {
    std::lock_guard g(g_lock);
    g_answers.emplace_back(found, result);
}

std::pair<WORD, BtResult> LastAnswer() {
    std::lock_guard g(g_lock);
    return g_answers.empty() ? std::pair<WORD, BtResult>{0xFFFF, 0xFFFFFFFF} : g_answers.back();
}

size_t AnswerCount() {
    std::lock_guard g(g_lock);
    return g_answers.size();
}

// A serial client whose link is up on COM5 with its record, as its start and link callback
// leave it.
class LinkedSerialClient : public CBtSerialApp {
  public:
    LinkedSerialClient(const BYTE* peer, const GUID& uuid)
        : CBtSerialApp(nullptr, nullptr, peer, reinterpret_cast<const BYTE*>(&uuid), "Serial") {
        SetCfg(std::make_unique<CBTSPPAppCfg>());
        Cfg()->m_guid = uuid;
        m_ComPort = 5;
        m_bConnected = 1;
    }
};

class GapQueriesTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        std::lock_guard g(g_lock);
        g_answers.clear();
    }
    // A connected service of the manager's, as a peer's link leaves it.
    template <typename Service>
    static void Connect(Service* s, const BYTE* to) {
        s->m_bConnected = 1;
        std::memcpy(s->m_BdAddr, to, 6);
    }
};

TEST_F(GapQueriesTest, DiscoveryAnswersThroughTheCallback) {
    RecordOnB(0x1105, 4);
    Up();
    ASSERT_EQ(g_btComIf.GAPStartDiscovery(kB, 0, this, OnDiscovery), BT_SUCCESS);
    // Another requester while the first waits: refused through its callback.
    ASSERT_EQ(g_btComIf.GAPStartDiscovery(kB, 1, this, OnDiscovery), BT_SUCCESS);
    EXPECT_EQ(LastAnswer(), (std::pair<WORD, BtResult>{0, BT_ERR_BUSY}));
    ASSERT_TRUE(Eventually(
        [this] {
            radio.Advance(20);
            return AnswerCount() == 2;
        },
        4000));
    const WORD found = LastAnswer().first;  // the discovered services this host has use for
    EXPECT_EQ(LastAnswer().second, BT_SUCCESS);

    // Later, without refresh, the results answer at once; with refresh a new search runs.
    ASSERT_EQ(g_btComIf.GAPStartDiscovery(kB, 0, this, OnDiscovery), BT_SUCCESS);
    EXPECT_EQ(AnswerCount(), 3u);
    EXPECT_EQ(LastAnswer(), (std::pair<WORD, BtResult>{found, BT_SUCCESS}));
    ASSERT_EQ(g_btComIf.GAPStartDiscovery(kB, 1, this, OnDiscovery), BT_SUCCESS);
    EXPECT_EQ(AnswerCount(), 3u);
    {
        CBtComIfLock lock;
        EXPECT_TRUE(CBtRemDevInfo::Find(kB)->HasRequester());
    }

    // Without the radio, a device is refused through the callback.
    SetAttached(false);
    ASSERT_TRUE(Eventually([] { return CBtComIf::IsRadioUp() == 0; }));
    ASSERT_EQ(g_btComIf.GAPStartDiscovery(kB, 0, this, OnDiscovery), BT_SUCCESS);
    EXPECT_EQ(LastAnswer(), (std::pair<WORD, BtResult>{0, BT_ERR_RADIO_NOT_UP}));
    const GUID opp = ShortGuid(0x1105);
    ASSERT_EQ(g_btComIf.GAPStartServiceDiscovery(kC, opp, 0, this, OnDiscovery), BT_SUCCESS);
    EXPECT_EQ(LastAnswer(), (std::pair<WORD, BtResult>{0, BT_ERR_RADIO_NOT_UP}));
    DWORD count = 7;
    EXPECT_EQ(g_btComIf.GAPGetAvailableServices(kC, &count, 4, nullptr), 1u);
    EXPECT_EQ(count, 0u);
}

// A search that fails answers with its failure, never as a search that found nothing: a peer
// that does not answer the page, a link that goes while the search runs, and a discovery that
// never got to search (another record's search held the stack through every try).
TEST_F(GapQueriesTest, FailedSearchesAnswerWithTheirFailure) {
    RecordOnB(0x1105, 4);
    Up();
    auto answer = [this](const BYTE* peer, const std::function<void()>& meanwhile) {
        const size_t before = AnswerCount();
        EXPECT_EQ(g_btComIf.GAPStartDiscovery(peer, 1, this, OnDiscovery), BT_SUCCESS);
        Eventually(
            [&] {
                meanwhile();
                radio.Advance(20);
                stack.Tick();
                return AnswerCount() > before;
            },
            4000);
        return AnswerCount() > before ? LastAnswer() : std::pair<WORD, BtResult>{0xFFFF, 0};
    };
    const BYTE absent[6] = {0x00, 0x00, 0x00, 0x0e, 0x0e, 0x0e};
    EXPECT_EQ(answer(absent, [] {}), (std::pair<WORD, BtResult>{0, BT_ERR_DISCOVERY_PAGE}));

    // B's link is dropped as soon as the search has paged it.
    auto dropLink = [this] {
        radio.Locked([&](zorian::Radio& r) {
            if (zorian::AclLink* link = r.FindLink(*a, *b))
                r.DropLink(*link, 0x13);
            return 0;
        });
    };
    EXPECT_EQ(answer(kB, dropLink), (std::pair<WORD, BtResult>{0, BT_ERR_DISCOVERY_LINK_LOST}));

    // Another record's search holds the stack's one search while the air stands still.
    const BYTE other[6] = {0x00, 0x00, 0x00, 0x0d, 0x0d, 0x0d};
    {
        CBtComIfLock lock;
        auto* rec = new CBtRemDevInfo(other, nullptr, 0, 0, 0);
        rec->StartDiscovery(nullptr, nullptr, FALSE);
        ASSERT_EQ(rec->m_state, kDiscoveryRunning);
    }
    const size_t before = AnswerCount();
    ASSERT_EQ(g_btComIf.GAPStartDiscovery(kB, 1, this, OnDiscovery), BT_SUCCESS);
    for (int tick = 0; tick < 20 && AnswerCount() == before; ++tick) {
        stack.Tick();
        Eventually([&] { return AnswerCount() > before; }, 50);
    }
    EXPECT_EQ(LastAnswer(), (std::pair<WORD, BtResult>{0, BT_ERR_DISCOVERY_FAILED}));
}

TEST_F(GapQueriesTest, BondingWidensTheMaskAndUnbondingDropsAutoConnectEntries) {
    Up();
    const DWORD mask[2] = {1u << 14, 0};
    ASSERT_EQ(g_btComIf.GAPBond(kB, 4, reinterpret_cast<const BYTE*>("1234"), mask), BT_SUCCESS);
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(kB, text);
    CBTDevPerUserCfg perUser(text);
    ASSERT_EQ(perUser.ReadTrustedMask(), 0);
    EXPECT_EQ(perUser.m_trustedMask[0], 0x0001C004u);  // bits 2, 14, 15 and 16

    for (const auto& [port, to] : {std::pair<int, const BYTE*>{5, kB}, {7, kC}}) {
        CBTAutoConnect entry(port);
        std::memcpy(entry.m_bdAddr, to, 6);
        ASSERT_EQ(entry.Write(), 0);
    }
    const DWORD none[2] = {0, 0};
    ASSERT_EQ(g_btComIf.GAPBond(kB, 0, nullptr, none), BT_SUCCESS);
    EXPECT_NE(CBTAutoConnect(5).Read(), 0);
    EXPECT_EQ(CBTAutoConnect(7).Read(), 0);
    ASSERT_EQ(perUser.ReadTrustedMask(), 0);
    EXPECT_EQ(perUser.m_trustedMask[0], 0u);

    // A bond the driver cannot take is a failure, and the device gains no trust.
    SetAttached(false);
    ASSERT_TRUE(Eventually([] { return CBtComIf::IsRadioUp() == 0; }));
    EXPECT_EQ(g_btComIf.GAPBond(kB, 4, reinterpret_cast<const BYTE*>("1234"), mask),
              BT_ERR_RADIO_NOT_UP);
    ASSERT_EQ(perUser.ReadTrustedMask(), 0);
    EXPECT_EQ(perUser.m_trustedMask[0], 0u);
}

TEST_F(GapQueriesTest, ActiveConnectionsListEveryLinkUpToTheCapacity) {
    Up();
    const GUID opp = ShortGuid(0x1105);
    InstallNetworkAdapter();
    const GUID lap = ShortGuid(0x1102);
    ASSERT_EQ(g_btComIf.OPP_CreateServerConnection(reinterpret_cast<const BYTE*>(&opp)),
              BT_SUCCESS);
    ASSERT_EQ(g_btComIf.LAPCreateConnection(nullptr, nullptr, kAnyPeer,
                                            reinterpret_cast<const BYTE*>(&lap), "LAN", 1),
              BT_SUCCESS);
    {
        CBtComIfLock lock;
        (new CBtRemDevInfo(kB, nullptr, 0, 0, 0))->SetName(6, "Peer B");
        Connect(g_btComIf.m_oppServer.object.get(), kB);
        CBtLanAccessService* lan = g_btComIf.m_lanAccess.object.get();
        Connect(lan, kB);
        for (DWORD slot : {1u, 2u}) {
            lan->m_Links[slot].hLink = 0x100 + slot;
            std::memcpy(lan->m_Links[slot].BdAddr, slot == 1 ? kB : kC, 6);
        }
        auto client = std::make_unique<LinkedSerialClient>(kC, ShortGuid(0x1101));
        PortTableEntry& entry = g_btComIf.m_portTable[client->m_ComPort];
        entry.kind = kPortSerialClient;
        entry.client = std::move(client);
    }
    BtConnectionRecord records[8];
    DWORD count = 0;
    ASSERT_EQ(g_btComIf.GAPGetActiveConnections(&count, 8, records), BT_SUCCESS);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(static_cast<int>(records[0].server), 0);  // the port table comes first
    EXPECT_STREQ(records[0].serviceName, "Serial");
    EXPECT_EQ(0, std::memcmp(records[0].peerAddr, kC, 6));
    EXPECT_EQ(static_cast<int>(records[1].server), 1);  // the object push server
    EXPECT_STREQ(records[1].peerName, "Peer B");
    EXPECT_EQ(static_cast<int>(records[2].port), 129);  // LAN access slot 1
    EXPECT_EQ(static_cast<int>(records[3].port), 130);
    EXPECT_EQ(0, std::memcmp(records[3].peerAddr, kC, 6));
    ASSERT_EQ(g_btComIf.GAPGetActiveConnections(&count, 2, records), BT_SUCCESS);
    EXPECT_EQ(count, 2u);
}

TEST_F(GapQueriesTest, StatesAndStatisticsOfClientLinks) {
    Up();
    const GUID spp = ShortGuid(0x1101);
    {
        CBtComIfLock lock;
        auto client = std::make_unique<LinkedSerialClient>(kB, spp);
        PortTableEntry& entry = g_btComIf.m_portTable[client->m_ComPort];
        entry.kind = kPortSerialClient;
        entry.client = std::move(client);
    }
    BtConnectionStats stats{};
    stats.words[0] = 77;
    ASSERT_EQ(g_btComIf.GAPGetConnectionStats(kB, spp, "Serial", 0, &stats), BT_SUCCESS);
    EXPECT_EQ(stats.words[0], 1u);  // the link is up, whatever the driver says
    ASSERT_EQ(g_btComIf.GAPGetConnectionStats(kC, spp, "Serial", 0, &stats), BT_SUCCESS);
    EXPECT_EQ(stats.words[0], 0u);

    // A headset link of the audio gateway, and an audio source link, as details of 0x1108.
    ASSERT_EQ(g_btComIf.HAGCreateServerConnection(nullptr, nullptr), BT_SUCCESS);
    {
        CBtComIfLock lock;
        CBtHeadsetAGService* gateway = g_btComIf.m_audioGateway.object.get();
        const GUID link = ShortGuid(0x1108);
        gateway->m_bOutgoing = 1;
        gateway->m_pPeerApp = new CBtApp(nullptr, kB, reinterpret_cast<const BYTE*>(&link));
    }
    const GUID headset = ShortGuid(0x1108);
    BYTE peerB[6], peerC[6];
    std::memcpy(peerB, kB, 6);
    std::memcpy(peerC, kC, 6);
    DWORD state = 0, detail = 0;
    ASSERT_EQ(g_btComIf.GAPGetApplicationState(peerB, headset, "", &state, &detail), BT_SUCCESS);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(detail, 1u);
    // The manager's own query: the links as a digit of the port text.
    auto managerState = [](const BYTE* peer, WORD uuid, std::string* portText) {
        const GUID guid = ShortGuid(uuid);
        char text[8] = "COM?";
        DWORD s =
            g_btComIf.GetApplicationState(peer, reinterpret_cast<const BYTE*>(&guid), "", text);
        *portText = text;
        return s;
    };
    std::string text;
    EXPECT_EQ(managerState(kB, 0x1108, &text), 2u);
    EXPECT_EQ(text, "1");
    {
        CBtComIfLock lock;  // an audio source link to the peer
        g_btComIf.m_avApps[0] = new CBtAvApp(nullptr, nullptr, kB, 0);
    }
    g_btComIf.GAPGetApplicationState(peerB, headset, "", &state, &detail);
    EXPECT_EQ(detail, 3u);
    g_btComIf.GAPGetApplicationState(peerC, headset, "", &state, &detail);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(detail, 0u);

    // Audio, HID, PAN and outside programs' client links: the manager's query answers for each
    // (0 = not its class), and the link statistics' word 0 follows it.
    const GUID imaging = ShortGuid(0x111B);
    ASSERT_TRUE(CBtExtApp::Create(kB, reinterpret_cast<const BYTE*>(&imaging)));
    struct Case {
        WORD uuid;
        const BYTE* peer;
        DWORD state;
        const char* portText;  // null: untouched
    } cases[] = {
        {0x1108, kB, 2, "3"},     {0x110B, kB, 2, "3"},     {0x1108, kC, 1, "0"},
        {0x1124, kB, 1, nullptr}, {0x1115, kB, 1, nullptr}, {0x1117, kC, 1, nullptr},
        {0x111B, kB, 2, nullptr}, {0x111B, kC, 1, nullptr}, {0x1126, kB, 1, nullptr},
        {0x1110, kB, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.uuid << " peer " << int(c.peer[5]));
        EXPECT_EQ(managerState(c.peer, c.uuid, &text), c.state);
        EXPECT_EQ(text, c.portText ? c.portText : "COM?");
        BtConnectionStats stats{};
        stats.words[0] = 77;
        ASSERT_EQ(g_btComIf.GAPGetConnectionStats(c.peer, ShortGuid(c.uuid), "", 0, &stats),
                  BT_SUCCESS);
        EXPECT_EQ(stats.words[0], c.state == 2 ? 1u : 0u);
    }
    CBtExtApp::DeleteAll();
}

TEST_F(GapQueriesTest, InquiredDevicesAreTheNamedOnesFoundOrConnected) {
    Up();
    const BYTE d[6] = {0x00, 0x00, 0x00, 0x0d, 0x0d, 0x0d};
    {
        CBtComIfLock lock;
        auto* named = new CBtRemDevInfo(kB, nullptr, 0, 0, 1);
        named->SetName(4, "Name");
        new CBtRemDevInfo(kC, nullptr, 0, 0, 1);  // found, no name
        auto* quiet = new CBtRemDevInfo(d, nullptr, 0, 0, 0);
        quiet->SetName(5, "Quiet");  // named, neither found nor connected
    }
    BtInquiredDeviceRecord records[4];
    std::memset(records, 0xEE, sizeof records);
    DWORD count = 0;
    ASSERT_EQ(g_btComIf.GAPGetInquiredDevices(&count, 4, records), BT_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(0, std::memcmp(records[0].addr, kB, 6));
    EXPECT_STREQ(records[0].name, "Name");
    EXPECT_EQ(records[1].addr[0], 0);  // the rest cleared
    // Asking for none, with no array, as a client asking for 0 records does.
    ASSERT_EQ(g_btComIf.GAPGetInquiredDevices(&count, 0, nullptr), BT_SUCCESS);
    EXPECT_EQ(count, 0u);
}

}  // namespace
