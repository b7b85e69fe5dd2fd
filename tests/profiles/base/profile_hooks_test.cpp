// The profiles' calls up into the manager when no manager has installed its hooks: each gives a
// refusal and calls nothing, so a profile object used on its own cannot reach a stale manager.
#include "connmgr/profile_hooks_install.h"
#include "profiles/base/profile_hooks.h"

#include <gtest/gtest.h>

namespace {

class ProfileHooksUnsetTest : public ::testing::Test {
  protected:
    void SetUp() override { SetProfileHooks({}); }
    // The test binary's manager is constructed once; put its hooks back for the other tests.
    void TearDown() override { InstallProfileHooks(); }
};

TEST_F(ProfileHooksUnsetTest, ManagerOperationsAreRefused) {
    const BYTE peer[6] = {1, 2, 3, 4, 5, 6};
    const BYTE uuid[16] = {};
    const DWORD mask[2] = {0, 0};
    EXPECT_EQ(ManagerSynchronize(nullptr, nullptr, nullptr, peer, uuid, "sync", 0),
              BT_ERR_RADIO_NOT_UP);
    EXPECT_EQ(ManagerHidConnect(nullptr, nullptr, peer, 0), BT_ERR_RADIO_NOT_UP);
    EXPECT_EQ(ManagerDisconnectHeadset(nullptr, peer, 0), BT_ERR_RADIO_NOT_UP);
    EXPECT_EQ(ManagerDisconnectGateway(nullptr, peer, 0), BT_ERR_RADIO_NOT_UP);
    EXPECT_EQ(ManagerBond(peer, 0, nullptr, mask), BT_ERR_RADIO_NOT_UP);
    EXPECT_EQ(ManagerBppStartServiceDiscovery(nullptr, nullptr, peer, uuid, 0),
              BT_ERR_RADIO_NOT_UP);
    EXPECT_FALSE(ManagerDelayedDeviceRemove(peer));
    ManagerStopInquiry();
    ManagerReportServiceState(BtServiceRecord{});
}

TEST_F(ProfileHooksUnsetTest, SecurityQuestionsReachNobody) {
    const BYTE peer[6] = {1, 2, 3, 4, 5, 6};
    const BYTE cls[3] = {};
    const WCHAR path[] = u"inbox";
    const auto reply = [](const BYTE*, BYTE) {};
    EXPECT_EQ(SecurityAuthorizeRequest(peer, cls, "peer", "Headset", 2, 0), 0)
        << "an authorization nobody took must not count as passed on";
    EXPECT_FALSE(SecurityAddPendingReply(peer, reply));
    EXPECT_FALSE(SecurityRemovePendingReply(peer, reply));
    EXPECT_FALSE(SecurityFireServerEvent(1, peer, cls, "peer", 7, path));
    EXPECT_FALSE(SecurityFireFtpServerEvent(1, peer, cls, "peer", 7, path));
    EXPECT_FALSE(SecurityFireObexAuthenticate(1, peer, cls, "peer", 0, 0, 7, path, path));
    EXPECT_FALSE(SecurityFireSyncConflictEvent(peer, cls, "peer", 1, path, 0, 0));
    EXPECT_FALSE(SecurityFireSync0VcfEvent(peer, cls, "peer", 1, path));
    EXPECT_FALSE(SecurityFireHeadsetIndication(peer, cls, "peer", 1, 0, 0, path));
}

}  // namespace
