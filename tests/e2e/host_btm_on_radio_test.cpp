// The host's BTM layer on the in-process radio: its records and reader against the radio's side.
#include "drivers/radio_host.h"

#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/driver_channel.h"

#include <array>
#include <condition_variable>
#include <mutex>

namespace zorian::testing {
namespace {

struct Seen {
    std::mutex lock;
    std::condition_variable cv;
    std::optional<std::array<BYTE, 16>> key;
    std::optional<DWORD> authResult;
};
Seen g_seen;

BYTE OnLinkKey(const BYTE*, const BYTE*, const char*, const BYTE* key, BYTE) {
    std::lock_guard g(g_seen.lock);
    g_seen.key.emplace();
    std::memcpy(g_seen.key->data(), key, 16);
    g_seen.cv.notify_all();
    return 0;
}

BYTE OnAuthComplete(const BYTE*, const BYTE*, const char*, DWORD result) {
    std::lock_guard g(g_seen.lock);
    g_seen.authResult = result;
    g_seen.cv.notify_all();
    return 0;
}

class HostBtmOnRadio : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard g(g_seen.lock);
            g_seen.key.reset();
            g_seen.authResult.reset();
        }
        radio.UseFor(a);
        ASSERT_EQ(BTM_Register(1), 1);
    }
    void TearDown() override {
        BTM_Shutdown();
        BTM_WaitReaderExit();
        BtmSecurityCallbacks none{};
        BTM_SecRegister(&none);
        BTM_SecRegisterLinkKeyNotificationCallback(nullptr);
    }
    bool AwaitAuth() {
        std::unique_lock lk(g_seen.lock);
        return g_seen.cv.wait_for(lk, std::chrono::seconds(20),
                                  [] { return g_seen.authResult.has_value(); });
    }

    TestRadio radio;
    Controller& a = radio.AddController("00:00:00:00:00:0a", "Host A", 0x000104);
    Controller& b = radio.AddController("00:00:00:00:00:0b", "Headset", 0x200404);
};

TEST_F(HostBtmOnRadio, BondingWithAFixedPinPeerDeliversTheKeyToTheHost) {
    radio.SetFixedPin(b, "0000");
    BtmSecurityCallbacks callbacks{};
    callbacks.authComplete = OnAuthComplete;
    ASSERT_TRUE(BTM_SecRegister(&callbacks));
    BTM_SecRegisterLinkKeyNotificationCallback(OnLinkKey);
    TrustedServiceMask mask{};
    const BYTE pin[4] = {'0', '0', '0', '0'};
    EXPECT_EQ(BTM_SecBond(b.addr.b.data(), 4, pin, &mask), BTM_CMD_STARTED);
    radio.Advance(1);
    ASSERT_TRUE(AwaitAuth());
    std::lock_guard g(g_seen.lock);
    EXPECT_EQ(*g_seen.authResult, 0u);
    ASSERT_TRUE(g_seen.key);
    radio.Locked([&](Radio&) {
        EXPECT_EQ(a.devices.at(b.addr).key, std::optional<LinkKey>(*g_seen.key));
        return 0;
    });
    EXPECT_NE(BTM_IsAclConnectionUp(b.addr.b.data()), 0);
}

TEST_F(HostBtmOnRadio, PinRequestWithoutAHandlerIsRefusedAtOnce) {
    BtmSecurityCallbacks callbacks{};  // registered, but no PIN handler
    callbacks.authComplete = OnAuthComplete;
    ASSERT_TRUE(BTM_SecRegister(&callbacks));
    Host peer(radio, b);
    peer.Register();
    BtmSecBondRequest bond{};
    a.addr.To(bond.addr);
    bond.pinLength = 4;
    std::memcpy(bond.pin, "1234", 4);
    EXPECT_EQ(peer.Status(IOCTL_BTM_SEC_BOND, Rec(bond)), BTM_CMD_STARTED);
    radio.Advance(1);
    auto done = peer.Await(BTM_EVT_AUTH_COMPLETE);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->U32(265), hci::kPinMissing);
    ASSERT_TRUE(AwaitAuth());
}

}  // namespace
}  // namespace zorian::testing
