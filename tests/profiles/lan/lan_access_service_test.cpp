// The LAN access and PAN service on host A with peer B on the in-process radio: the registration
// record, the refusals by role, the slot limit, a PAN user joining B's network access point and
// renewing its address, B joining A's network access point, a LAN access link the host ends,
// and the address renewal's tries on the fake clock.
#include "profiles/lan/lan_access_reconnection.h"
#include "profiles/lan/lan_access_service.h"
#include "profiles/lan/lan_results.h"
#include "support/installed_network_adapter.h"
#include "support/service_harness.h"

#include "config/app_cfg.h"
#include "common/rem_dev_info.h"
#include "drivers/radio/profile_links.h"

#include <future>
#include <mutex>
#include <net/if.h>

namespace {

using namespace comif_test;

// What the requesters heard, in order.
struct Heard {
    std::vector<DWORD> values;  // PAN clients: the result; the service: value * 0x10000 + state
};
std::mutex g_heardLock;
Heard g_client, g_server;

void ClientCallback(void*, const BYTE*, const BYTE*, const char*, const BYTE*, DWORD result) {
    std::lock_guard g(g_heardLock);
    g_client.values.push_back(result);
}
void ServerCallback(void*, const BYTE*, const BYTE*, const char*, const BYTE*, DWORD value,
                    DWORD state) {
    std::lock_guard g(g_heardLock);
    g_server.values.push_back(value * 0x10000 + state);
}
std::vector<DWORD> HeardBy(const Heard& h) {
    std::lock_guard g(g_heardLock);
    return h.values;
}

class LanServiceTest : public ComIfTest {
  protected:
    static void SetUpTestSuite() { UsePrivateNetworkNamespace(); }
    void SetUp() override {
        ComIfTest::SetUp();
        {
            std::lock_guard g(g_heardLock);
            g_client = {};
            g_server = {};
        }
        SetDhcpClientRun([this](const std::string& name, bool renew) {
            std::lock_guard g(dhcpLock);
            dhcpRuns.push_back((renew ? "renew " : "release ") + name);
            return dhcpResult;
        });
    }
    void TearDown() override {
        // A renewal whose bounded wait ran out while the stop moved the clock is left to end by
        // itself: it must not start the system's DHCP client in the next test.
        SetDhcpClientRun([](const std::string&, bool) -> DWORD { return 0; });
        ComIfTest::TearDown();
    }
    // Up, with the adapter installed, the local service configured in `mode` and started, and
    // B known to the host.
    CBtLanAccessService* Start(DWORD mode, const char* name = "Network Access") {
        Up();
        InstallNetworkAdapter();
        CBTLAPServiceCfg cfg(nullptr);
        cfg.m_guid = ShortGuid(UUID_LAN_ACCESS);
        cfg.m_uuid = UUID_LAN_ACCESS;
        CopyTextField(cfg.m_name, sizeof cfg.m_name, name);
        cfg.m_networkMode = mode;
        EXPECT_EQ(cfg.Write(), 0);
        const GUID guid = ShortGuid(UUID_LAN_ACCESS);
        CBtComIfLock lock;
        (new CBtRemDevInfo(kB, nullptr, 0, 0, 0))->SetName(6, "Peer B");
        auto* service =
            new CBtLanAccessService(nullptr, ServerCallback, reinterpret_cast<const BYTE*>(&guid));
        g_btComIf.m_lanAccess.object.reset(service);
        EXPECT_EQ(service->Register(), BT_SUCCESS);
        return service;
    }
    // B runs the driver's LAN access and PAN service (it serves NAP, GN and PANU).
    void PeerServes() {
        BtmLapConfig config{};
        ASSERT_TRUE(peer->Call(IOCTL_BTM_LAP_SERVICE_START, zorian::testing::Rec(config), 0).ok);
    }
    BtResult ConnectTo(CBtLanAccessService* s, WORD serviceClass) {
        const GUID guid = ShortGuid(serviceClass);
        return s->Connect(nullptr, ClientCallback, kB, reinterpret_cast<const BYTE*>(&guid),
                          "Network");
    }
    // B opens a PAN link to A, B in the role of `peerClass`, A in that of `localClass`.
    bool PeerOpensPanLink(WORD peerClass, WORD localClass) {
        return radio.Locked([&](zorian::Radio& r) {
            return zorian::ProfileLinksOf(r).Start(zorian::ProfileKind::Pan,
                                                   {b, {}, peerClass, false},
                                                   {a, {}, localClass, false});
        });
    }
    static DWORD RoleOf(CBtLanAccessService* s) {
        CBtComIfLock lock;
        return s->m_Role;
    }
    // Moves the air on until the requester heard n reports (bounded).
    bool HeardCount(const Heard& h, size_t n) {
        return Eventually([&] {
            radio.Advance(20);
            return HeardBy(h).size() >= n;
        });
    }

    std::vector<std::string> DhcpRuns() {
        std::lock_guard g(dhcpLock);
        return dhcpRuns;
    }

    std::mutex dhcpLock;
    std::vector<std::string> dhcpRuns;
    DWORD dhcpResult = 0;
};

TEST_F(LanServiceTest, TheRegistrationRecordCarriesModeSecurityAndCutTexts) {
    struct Case {
        DWORD mode;
        BYTE modeByte;
    } cases[] = {{0, 0}, {1, 20}, {2, 40}, {7, 0}};
    CBtLanAccessService* s = Start(1, std::string(150, 'n').c_str());
    for (const Case& c : cases) {
        CBtComIfLock lock;
        auto& cfg = *static_cast<CBTLAPServiceCfg*>(s->m_pCfg);
        cfg.m_networkMode = c.mode;
        cfg.m_authentication = 1;
        cfg.m_securityId = 0x1234;
        const BtmLapConfig r = s->BuildRegistration();
        EXPECT_EQ(r.networkMode, c.modeByte) << "mode " << c.mode;
        EXPECT_EQ(r.security[1], 1);
        EXPECT_EQ(r.security[3], 0x34);  // the low byte
        EXPECT_EQ(r.computed, 1);        // Windows XP or later
        EXPECT_EQ(std::string(r.serviceName, strnlen(r.serviceName, 100)), std::string(99, 'n'));
    }
    // What Register sent is what the driver keeps.
    auto sent = radio.Locked([&](zorian::Radio&) { return a->lapConfig; });
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->size(), sizeof(BtmLapConfig));
    EXPECT_EQ(sent->at(4), 20);
}

// Which roles may open which links: each refusal with its own result, before any slot is taken.
TEST_F(LanServiceTest, AnOutgoingLinkTheRoleForbidsIsRefused) {
    CBtLanAccessService* s = Start(1);
    struct Case {
        DWORD role;
        DWORD mode;
        WORD destination;
        BtResult want;
    } cases[] = {
        {kRoleNap, 1, UUID_NAP, BT_ERR_LAN_NAP_EXISTS},  // a second NAP link
        {kRoleGn, 1, UUID_NAP, BT_ERR_LAN_CONDITIONS},
        {kRolePanu, 1, UUID_NAP, BT_ERR_LAN_ROLE_FORBIDS},
        {kRolePanu, 1, UUID_PANU, BT_ERR_LAN_CONDITIONS},  // a PAN user with no link to serve
        {kRoleNone, 2, UUID_GN, BT_ERR_LAN_NAP_NEEDS_PANU},
    };
    for (const Case& c : cases) {
        {
            CBtComIfLock lock;
            s->m_Role = c.role;
            static_cast<CBTLAPServiceCfg*>(s->m_pCfg)->m_networkMode = c.mode;
        }
        EXPECT_EQ(ConnectTo(s, c.destination), c.want) << "role " << c.role;
        CBtComIfLock lock;
        for (const auto& link : s->m_Links)
            EXPECT_FALSE(link.InUse());
    }
}

TEST_F(LanServiceTest, AnEighthLinkIsRefusedBothWays) {
    CBtLanAccessService* s = Start(1);
    {
        CBtComIfLock lock;
        for (DWORD i = 0; i < CBtLanAccessService::kSlots; ++i) {
            s->m_Links[i].hLink = 0x40 + i;
            s->m_Links[i].BdAddr[5] = static_cast<BYTE>(i + 1);
            s->m_Links[i].PeerRole = UUID_PANU;
        }
    }
    EXPECT_EQ(ConnectTo(s, UUID_NAP), BT_ERR_LAN_NO_FREE_SLOT);
    s->ServerMgmtCallback(kB, UUID_NAP, 0x99, 1, UUID_PANU);  // logged and dropped
    CBtComIfLock lock;
    for (const auto& link : s->m_Links)
        EXPECT_NE(link.hLink, 0x99u);
    EXPECT_TRUE(HeardBy(g_server).empty());
}

// A PAN user joins B's network access point in mode 1: it hears the link up while the address
// is renewed, then the renewal's outcome; B ending the link is an ended link and role 0.
TEST_F(LanServiceTest, APanUserJoinsANapAndRenewsItsAddress) {
    CBtLanAccessService* s = Start(1);
    PeerServes();
    ASSERT_EQ(ConnectTo(s, UUID_NAP), BT_SUCCESS);
    ASSERT_TRUE(HeardCount(g_client, 2));
    std::vector<DWORD> heard = HeardBy(g_client);
    EXPECT_EQ(heard[0], BT_LINK_UP_NETWORK);
    EXPECT_EQ(RoleOf(s), kRolePanu);
    EXPECT_EQ(s->GetConnectionState(kB, nullptr, nullptr), 2u);
    EXPECT_TRUE(s->QuerySuspend());
    EXPECT_EQ(CBtLanAccessService::LinkCount(), 1u);
    // The renewal ran on the adapter the driver made for this host, when the rights allowed it.
    const std::string adapter = LocalNetworkAdapterName();
    if (::if_nametoindex(adapter.c_str()) != 0) {
        std::printf("ran with the TAP adapter %s\n", adapter.c_str());
        EXPECT_EQ(heard[1], BT_SUCCESS);
        std::lock_guard g(dhcpLock);
        EXPECT_EQ(dhcpRuns, (std::vector<std::string>{"release " + adapter, "renew " + adapter}));
    } else {
        std::printf("no TAP adapter here (no rights or no /dev/net/tun): the renewal fails\n");
        EXPECT_EQ(heard[1], BT_LINK_RENEW_FAILED);
    }

    ASSERT_EQ(peer->Status(IOCTL_BTM_PAN,
                           [&] {
                               BtmPanRequest r{};
                               r.operation = BTM_PAN_DISCONNECT;
                               std::memcpy(r.addr, a->addr.b.data(), 6);
                               return zorian::testing::Rec(r);
                           }()),
              BTM_SUCCESS);
    ASSERT_TRUE(HeardCount(g_client, 3));
    EXPECT_EQ(HeardBy(g_client)[2], BT_LINK_LOST);
    EXPECT_EQ(RoleOf(s), kRoleNone);
    EXPECT_EQ(CBtLanAccessService::LinkCount(), 0u);
    EXPECT_EQ(s->GetConnectionState(kB, nullptr, nullptr), 1u);
    // The adapter went with the link: the address is given back, which ends the DHCP client.
    if (heard[1] == BT_SUCCESS) {
        EXPECT_TRUE(Eventually([&] { return DhcpRuns().back() == "release " + adapter; }))
            << "the client that held the address outlived the link";
    }
}

// A link the driver could not make is reported with the driver's "start failed" and frees its
// slot; the role stays none.
TEST_F(LanServiceTest, ALinkThatFailsFreesItsSlot) {
    CBtLanAccessService* s = Start(1);  // B serves nothing
    ASSERT_EQ(ConnectTo(s, UUID_NAP), BT_SUCCESS);
    ASSERT_TRUE(HeardCount(g_client, 1));
    EXPECT_EQ(HeardBy(g_client)[0], BT_LINK_FAILED_TO_START);
    EXPECT_EQ(RoleOf(s), kRoleNone);
    CBtComIfLock lock;
    for (const auto& link : s->m_Links)
        EXPECT_FALSE(link.InUse());
}

// B joins A's network access point: A takes role 3, its requester hears slot 128 up, and a
// link to another NAP is refused; B leaving reports the slot down and role 0.
TEST_F(LanServiceTest, APanUserJoiningTheLocalNapMakesItANap) {
    CBtLanAccessService* s = Start(2);
    ASSERT_TRUE(PeerOpensPanLink(UUID_PANU, UUID_NAP));
    ASSERT_TRUE(HeardCount(g_server, 1));
    EXPECT_EQ(HeardBy(g_server)[0], 128u * 0x10000 + 0);
    EXPECT_EQ(RoleOf(s), kRoleNap);
    BYTE peerAddr[6];
    EXPECT_TRUE(s->GetConnectionAddress(0, peerAddr));
    EXPECT_EQ(std::memcmp(peerAddr, kB, 6), 0);
    EXPECT_EQ(s->GetConnectionState(kB, nullptr, nullptr), 1u);  // not an outgoing link
    EXPECT_EQ(ConnectTo(s, UUID_NAP), BT_ERR_LAN_NAP_EXISTS);

    radio.Locked([&](zorian::Radio& r) {
        return zorian::ProfileLinksOf(r).End(zorian::ProfileKind::Pan, *b, a->addr);
    });
    ASSERT_TRUE(HeardCount(g_server, 2));
    EXPECT_EQ(HeardBy(g_server)[1], 0u * 0x10000 + 1);
    EXPECT_EQ(RoleOf(s), kRoleNone);
    EXPECT_FALSE(s->GetConnectionAddress(0, peerAddr));
}

// The host ends a LAN access client's link by dropping DTR and carrier on its handle, not by a
// PAN disconnect; the driver's link-down frees the slot.
TEST_F(LanServiceTest, DisconnectingALanAccessClientDropsItsSignals) {
    CBtLanAccessService* s = Start(1);
    ASSERT_TRUE(radio.Locked([&](zorian::Radio& r) {
        return zorian::ProfileLinksOf(r).Start(zorian::ProfileKind::Lan,
                                               {b, {}, UUID_LAN_ACCESS, false},
                                               {a, {}, UUID_LAN_ACCESS, false});
    }));
    ASSERT_TRUE(HeardCount(g_server, 1));
    {
        CBtComIfLock lock;
        EXPECT_EQ(s->m_Links[0].PeerRole, UUID_LAN_ACCESS);
        EXPECT_EQ(s->m_Links[0].hLink, PORT_FIRST_LAN_HANDLE);
    }
    EXPECT_EQ(RoleOf(s), kRoleNone);  // a LAN access link leaves the role alone
    EXPECT_EQ(s->Disconnect(kB), BT_SUCCESS);
    ASSERT_TRUE(HeardCount(g_server, 2));
    EXPECT_EQ(HeardBy(g_server)[1], 0u * 0x10000 + 1);
    EXPECT_TRUE(radio.Locked([&](zorian::Radio& r) {
        return zorian::ProfileLinksOf(r).Find(zorian::ProfileKind::Lan, *a, b->addr) == nullptr;
    }));
    EXPECT_EQ(s->Disconnect(kB), BT_ERR_LAN_NO_LINK);
}

// A DHCP client that hangs holds neither the disconnect nor the manager: the wait for the renew
// thread is bounded, the thread is told to stop, and its requester hears nothing more.
TEST_F(LanServiceTest, DisconnectWaitsABoundedTimeForAHangingRenewal) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> renewing{0};
    SetDhcpClientRun([&, released](const std::string& name, bool renew) -> DWORD {
        if (renew) {
            ++renewing;
            released.wait();
        }
        std::lock_guard g(dhcpLock);
        dhcpRuns.push_back((renew ? "renew " : "release ") + name);
        return 0;
    });
    CBtLanAccessService* s = Start(1);
    PeerServes();
    ASSERT_EQ(ConnectTo(s, UUID_NAP), BT_SUCCESS);
    ASSERT_TRUE(HeardCount(g_client, 1));
    EXPECT_EQ(HeardBy(g_client)[0], BT_LINK_UP_NETWORK);
    if (LocalNetworkAdapterName().empty() ||
        ::if_nametoindex(LocalNetworkAdapterName().c_str()) == 0) {
        release.set_value();
        GTEST_SKIP() << "no TAP adapter here (no rights or no /dev/net/tun): nothing to renew";
    }
    ASSERT_TRUE(Eventually([&] { return renewing.load() == 1; }));
    BtResult result = 1;
    WhileAdvancing([&] { result = s->Disconnect(kB); });
    EXPECT_EQ(result, BT_SUCCESS);
    {
        CBtComIfLock lock;
        EXPECT_FALSE(s->m_IpRenewal.Running());  // let go
    }
    const std::string adapter = LocalNetworkAdapterName();
    release.set_value();  // the renewal gets its address after all
    ASSERT_TRUE(HeardCount(g_client, 2));
    EXPECT_EQ(HeardBy(g_client), (std::vector<DWORD>{BT_LINK_UP_NETWORK, BT_LINK_LOST}));
    // The renewal let go got an address no link wants: its own thread gives it back.
    EXPECT_TRUE(Eventually([&] {
        const auto runs = DhcpRuns();
        return !runs.empty() && runs.back() == "release " + adapter;
    })) << "a late renewal left its DHCP client running";
}

// B's network access point joins A, a PAN user (A renews its address for the link with no
// requester), and A's service then ends, as at the host's stop: the address is given back
// before the service is gone, with no client link to disconnect.
TEST_F(LanServiceTest, TheServiceEndingGivesBackTheAddressOfAnIncomingNapLink) {
    CBtLanAccessService* s = Start(1);
    ASSERT_TRUE(PeerOpensPanLink(UUID_NAP, UUID_PANU));
    ASSERT_TRUE(HeardCount(g_server, 1));
    EXPECT_EQ(RoleOf(s), kRolePanu);
    const std::string adapter = LocalNetworkAdapterName();
    if (::if_nametoindex(adapter.c_str()) == 0)
        GTEST_SKIP() << "no TAP adapter here (no rights or no /dev/net/tun): nothing to renew";
    const std::vector<std::string> renewed = {"release " + adapter, "renew " + adapter};
    ASSERT_TRUE(Eventually([&] { return DhcpRuns() == renewed; })) << DhcpRuns().size();
    ASSERT_TRUE(Eventually([&] {
        CBtComIfLock lock;
        return !s->m_IpRenewal.Running();
    }));
    g_btComIf.m_lanAccess.object.reset();
    auto expected = renewed;
    expected.push_back("release " + adapter);
    EXPECT_EQ(DhcpRuns(), expected) << "the host's stop left the DHCP client running";
}

TEST_F(LanServiceTest, RenewalRetriesTenSecondsApartUntilThirtySecondsPassed) {
    dhcpResult = 1460;
    std::vector<DWORD> starts;
    SetDhcpClientRun([&](const std::string&, bool) {
        starts.push_back(GetTickCount());
        return dhcpResult;
    });
    DWORD result = 0;
    std::atomic<bool> done{false};
    const DWORD t0 = GetTickCount();
    std::thread renew([&] {
        result = RenewAddress("bt0000000a0a0a");
        done = true;
    });
    while (!done)
        if (clock.AwaitTimedWaiters(1, std::chrono::milliseconds(5)))
            clock.Advance(1000);
    renew.join();
    EXPECT_EQ(result, 1460u);
    std::vector<DWORD> offsets;
    for (DWORD t : starts)
        offsets.push_back(t - t0);
    EXPECT_EQ(offsets, (std::vector<DWORD>{0, 10000, 20000, 30000, 40000}));
}

TEST(NetworkAdapterName, OnlyNamesTheKernelTakesAndNoProgramReadsAsAnOption) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"bt0000000a0a0a", true},
        {"eth0", true},
        {"br-lan.1_x", true},
        {"", false},
        {"-r", false},
        {".", false},
        {"..", false},
        {"a b", false},
        {"a/b", false},
        {"x;reboot", false},
        {"sixteen-chars-xx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidInterfaceName(c.name), c.valid) << c.name;
}

}  // namespace

namespace {

using namespace comif_test;

// After a suspend with a PAN user's link up and automatic reconnection on, the resume brings
// the link back: 5 seconds on the BTU timer, then a 3-second pause, then the connect. With the
// radio gone the timer ticks on and gives up at the seventh tick.
class LanReconnectionTest : public LanServiceTest {
  protected:
    void SetUp() override {
        LanServiceTest::SetUp();
        service = Start(1);
        PeerServes();
        CBTLAPAppCfg app(nullptr);
        app.m_uuid = UUID_LAN_ACCESS;
        app.m_guid = ShortGuid(UUID_LAN_ACCESS);
        app.m_enableAutoReconnect = 1;
        ASSERT_EQ(app.Write(), 0);
        ASSERT_EQ(ConnectTo(service, UUID_NAP), BT_SUCCESS);
        ASSERT_TRUE(HeardCount(g_client, 2));
        CBtLanAccessService::Suspend();
        CBtComIfLock lock;
        ASSERT_EQ(g_lanReconnection.m_bPending, 1u);
    }
    void TearDown() override {
        {
            CBtComIfLock lock;
            g_lanReconnection.StopTimer();
            g_lanReconnection.m_bPending = 0;
            g_lanReconnection.m_bTimerRunning = 0;
        }
        LanServiceTest::TearDown();
    }
    // One second on the stack's timer, and the BTU task done with it.
    void Second() {
        stack.Tick();
        BTU_WaitIdle();
    }
    bool PanLinkUp() {
        return radio.Locked([&](zorian::Radio& r) {
            auto* l = zorian::ProfileLinksOf(r).Find(zorian::ProfileKind::Pan, *a, b->addr);
            return l != nullptr && l->up;
        });
    }
    bool TimerRunning() {
        CBtComIfLock lock;
        return g_lanReconnection.m_bTimerRunning != 0;
    }
    CBtLanAccessService* service = nullptr;
};

TEST_F(LanReconnectionTest, AResumeReconnectsAfterFiveSecondsAndAPause) {
    // The suspend took the link down.
    ASSERT_EQ(service->Disconnect(kB), BT_SUCCESS);
    ASSERT_TRUE(HeardCount(g_client, 3));
    ASSERT_FALSE(PanLinkUp());
    // The link's teardown may still be in a timed wait of its own (a loaded machine): the
    // pause below must be the only one, or the clock would move before the pause begins.
    ASSERT_TRUE(Eventually([&] { return clock.TimedWaiters() == 0; }, 10000));

    CBtLanAccessService::Resume();
    EXPECT_TRUE(TimerRunning());
    for (int s = 0; s < 4; ++s)
        Second();
    EXPECT_TRUE(TimerRunning());
    stack.Tick();  // the fifth second: the reconnect begins with its pause
    ASSERT_TRUE(Eventually([&] { return !TimerRunning(); }));
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));
    stack.Tick(2);
    radio.Advance(100);
    EXPECT_FALSE(PanLinkUp());
    stack.Tick();
    EXPECT_TRUE(Eventually([&] {
        radio.Advance(20);
        return PanLinkUp();
    }));
    CBtComIfLock lock;
    EXPECT_EQ(g_lanReconnection.m_bPending, 0u);
}

TEST_F(LanReconnectionTest, WithoutTheRadioItGivesUpAtTheSeventhTick) {
    SetAttached(false);
    ASSERT_TRUE(SawDeviceStatus(0));
    CBtLanAccessService::Resume();
    for (int s = 0; s < 30; ++s)
        Second();
    EXPECT_TRUE(TimerRunning());  // six ticks waited for the radio
    for (int s = 0; s < 5; ++s)
        Second();
    EXPECT_FALSE(TimerRunning());
    CBtComIfLock lock;
    EXPECT_EQ(g_lanReconnection.m_Retries, 0u);
}

TEST_F(LanReconnectionTest, TheRadioGoingDownInterruptsTheTimerAndItsReturnRestartsIt) {
    CBtLanAccessService::Resume();
    SetAttached(false);
    ASSERT_TRUE(SawDeviceStatus(0));
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_lanReconnection.m_bInterrupted, 1u);
    }
    for (int s = 0; s < 40; ++s)
        Second();
    EXPECT_TRUE(TimerRunning());  // stopped, not given up: the radio may come back
    CBtLanAccessService::DeviceUp();
    CBtComIfLock lock;
    EXPECT_EQ(g_lanReconnection.m_bInterrupted, 0u);
    EXPECT_EQ(g_lanReconnection.m_Retries, 0u);
}

}  // namespace
