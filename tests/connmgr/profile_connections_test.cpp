// Removing and disconnecting the serial, LAN access, audio and HID links through the manager:
// removes name their port and kind, the LAN access disconnect drops only the link to the peer
// named, stop codes act on one LAN access slot or the whole service, audio refusals while a link
// is set up, and a HID device already held starts nothing.
#include "automation/lap_api.h"
#include "drivers/interface/profile_link_records.h"
#include "support/installed_network_adapter.h"
#include "support/service_harness.h"

#include "common/service_class.h"

namespace {

using namespace comif_test;

const BYTE kC[6] = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};

class ProfileConnectionsTest : public ComIfTest {
  protected:
    // A client of `kind` on `port` to `to`, as a completed request leaves it.
    template <typename App>
    static App* PlaceClient(DWORD port, DWORD kind, WORD uuid16, const BYTE* to) {
        const GUID uuid = ShortGuid(uuid16);
        CBtComIfLock lock;
        auto* app = new App(nullptr, nullptr, to, reinterpret_cast<const BYTE*>(&uuid), "");
        app->m_bConnected = 1;
        g_btComIf.m_portTable[port].kind = kind;
        g_btComIf.m_portTable[port].client.reset(app);
        return app;
    }
    static DWORD KindAt(DWORD port) {
        CBtComIfLock lock;
        return g_btComIf.m_portTable[port].kind;
    }
};

TEST_F(ProfileConnectionsTest, RemovesNameThePortAndTheKind) {
    Up();
    PlaceClient<CBtSerialApp>(5, kPortSerialClient, 0x1101, kB);
    PlaceClient<CBtDialupApp>(6, kPortDialupClient, 0x1103, kB);
    const struct {
        const char* what;
        BtResult got;
        BtResult want;
    } cases[] = {
        {"serial server form on a client's port", g_btComIf.SPPRemoveConnection(nullptr, 1, 5), 1},
        {"fax client on a dial-up port", g_btComIf.FaxRemoveConnection(nullptr, 0, 6), 1},
        {"port outside the table", g_btComIf.SPPRemoveConnection(nullptr, 0, 200), 1},
        {"LAN access client on an empty port", g_btComIf.LAPRemoveConnection(nullptr, 0, 7), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(KindAt(5), kPortSerialClient);
    EXPECT_EQ(KindAt(6), kPortDialupClient);
    EXPECT_EQ(g_btComIf.SPPRemoveConnection(nullptr, 0, 5), BT_SUCCESS);
    EXPECT_EQ(g_btComIf.DUNRemoveConnection(nullptr, 0, 6), BT_SUCCESS);
    EXPECT_EQ(KindAt(5), kPortEmpty);
    EXPECT_EQ(KindAt(6), kPortEmpty);
}

TEST_F(ProfileConnectionsTest, LanAccessDisconnectDropsOnlyThePeersLink) {
    Up();
    PlaceClient<CBtLanAccessApp>(5, kPortLanClient, 0x1102, kC);
    PlaceClient<CBtLanAccessApp>(6, kPortLanClient, 0x1102, kB);
    EXPECT_EQ(g_btComIf.LAPDisconnect(kB), BT_SUCCESS);
    EXPECT_EQ(KindAt(5), kPortLanClient);
    EXPECT_EQ(KindAt(6), kPortEmpty);
    // No client to that peer: the LAN access service drops the peer's link.
    InstallNetworkAdapter();
    const GUID lap = ShortGuid(0x1102);
    ASSERT_EQ(g_btComIf.LAPCreateConnection(nullptr, nullptr, kAnyPeer,
                                            reinterpret_cast<const BYTE*>(&lap), "LAN", 1),
              BT_SUCCESS);
    EXPECT_EQ(g_btComIf.LAPDisconnect(kB), BT_SUCCESS);
    EXPECT_EQ(KindAt(5), kPortLanClient);
    {
        CBtComIfLock lock;
        EXPECT_NE(g_btComIf.m_lanAccess.object.get(), nullptr);  // asked to end a link, not deleted
    }
}

TEST_F(ProfileConnectionsTest, LanAccessStopCodesActOnASlotOrTheService) {
    Up();
    InstallNetworkAdapter();
    const GUID lap = ShortGuid(0x1102);
    ASSERT_EQ(g_btComIf.LAPCreateConnection(nullptr, LapStateChangeCallback, kAnyPeer,
                                            reinterpret_cast<const BYTE*>(&lap), "LAN", 1),
              BT_SUCCESS);
    EXPECT_EQ(g_btComIf.LAPRemoveConnection(nullptr, 1, 130), BT_SUCCESS);
    {
        CBtComIfLock lock;
        EXPECT_NE(g_btComIf.m_lanAccess.object.get(), nullptr);
        EXPECT_EQ(g_lapStateCallback, nullptr);
    }
    EXPECT_EQ(g_btComIf.LAPRemoveConnection(nullptr, 1, 0x1102), BT_SUCCESS);
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_lanAccess.object.get(), nullptr);
}

TEST_F(ProfileConnectionsTest, AudioLinksOneAtATime) {
    Up();
    EXPECT_EQ(g_btComIf.HAGConnectHeadset(nullptr, nullptr, kB, "", 0x1101),
              BT_ERR_SERVICE_NOT_OFFERED);
    ASSERT_EQ(g_btComIf.HSPCreateServerConnection(nullptr, nullptr), BT_SUCCESS);
    {
        CBtComIfLock lock;
        g_btComIf.m_headset.object->m_bOutgoing = 1;  // a link being set up
    }
    EXPECT_EQ(g_btComIf.HSPConnectGateway(nullptr, nullptr, kB, ""), BT_ERR_BUSY);
    EXPECT_EQ(g_btComIf.HAGConnectHeadset(nullptr, nullptr, kB, "", 0x1108), BT_ERR_BUSY);
    {
        CBtComIfLock lock;
        g_btComIf.m_headset.object->m_bOutgoing = 0;
    }
    // An audio source link to the peer counts for the headset connect too.
    {
        CBtComIfLock lock;
        g_btComIf.m_avApps[0] = new CBtAvApp(nullptr, nullptr, kB, 0);
    }
    EXPECT_EQ(g_btComIf.HAGConnectHeadset(nullptr, nullptr, kB, "", 0), BT_ERR_BUSY);
    EXPECT_EQ(g_btComIf.HAGDisconnectHeadset(nullptr, kB, 0), BT_SUCCESS);
    // The driver took the disconnect; its link-down event ends the application.
    CBtAvApp::AvMgmtCallback(kB, 0, 0, AV_DOWN_BY_HOST);
    EXPECT_EQ(CBtAvApp::GetConnectionState(kB), 1u);
    EXPECT_EQ(g_btComIf.HAGConnectHeadset(nullptr, nullptr, kB, "", 0), BT_SUCCESS);
}

TEST_F(ProfileConnectionsTest, GatewayDisconnectDeletesAUnitMadeForTheConnection) {
    Up();
    ASSERT_EQ(g_btComIf.HandsFreeCreateServer(nullptr, nullptr), BT_SUCCESS);
    const GUID headset = ShortGuid(0x1108);
    {
        CBtComIfLock lock;
        auto* unit =
            new CBtHeadsetService(nullptr, nullptr, reinterpret_cast<const BYTE*>(&headset));
        unit->m_bDeleteWhenDone = 1;
        unit->m_bConnected = 1;
        g_btComIf.m_headset.object.reset(unit);
        g_btComIf.m_handsFree.object->m_bConnected = 1;
    }
    EXPECT_EQ(g_btComIf.HSPDisconnectGateway(nullptr, kB, 0), BT_SUCCESS);
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_headset.object.get(), nullptr);    // temporary: gone
    ASSERT_NE(g_btComIf.m_handsFree.object.get(), nullptr);  // a server: stays, disconnected
    EXPECT_EQ(g_btComIf.m_handsFree.object->m_bConnected, 0u);
}

TEST_F(ProfileConnectionsTest, HidConnectToAHeldDeviceStartsNothing) {
    Up();
    {
        CBtComIfLock lock;
        g_btComIf.m_hidApps[3] = std::make_unique<CBtHidApp>(nullptr, nullptr, kB, 3);
    }
    EXPECT_EQ(g_btComIf.HidConnect(nullptr, nullptr, kB, 0), BT_SUCCESS);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_pendingRequest.busy, 0u);
    }
    EXPECT_EQ(g_btComIf.HidDisconnect(nullptr, kB, 4), BT_SUCCESS);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_hidApps[3].get(), nullptr);  // the device was removed
    }
    // Seven devices held: no slot for an eighth.
    {
        CBtComIfLock lock;
        for (int slot = 0; slot < kHidSlots; ++slot) {
            const BYTE peer[6] = {0, 0, 0, 9, 9, static_cast<BYTE>(slot)};
            if (!g_btComIf.m_hidApps[slot])
                g_btComIf.m_hidApps[slot] =
                    std::make_unique<CBtHidApp>(nullptr, nullptr, peer, slot);
        }
    }
    EXPECT_EQ(g_btComIf.HidConnect(nullptr, nullptr, kC, 0), BT_ERR_NO_RESOURCES);
    CBtComIfLock lock;
    for (auto& app : g_btComIf.m_hidApps)
        app.reset();
}

}  // namespace
