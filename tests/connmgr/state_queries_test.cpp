// The state queries for a connected peer, another peer and the any-peer address.
#include "support/service_harness.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace comif_test {
namespace {

const BYTE kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const BYTE kOther[6] = {0x00, 0x00, 0x00, 0x0e, 0x0e, 0x0e};

// A connected object-push server and a connected file-transfer client, both with peer B, put in
// the manager's slots for the test and taken out again.
class StateQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const GUID opp = ShortGuid(0x1105);
        const GUID ftp = ShortGuid(0x1106);
        AddServiceRecord(0x1105, "Object Push", 0);  // the server reads its GUID from it
        server = new CBtOppService(reinterpret_cast<const BYTE*>(&opp));
        server->m_bConnected = 1;
        std::memcpy(server->m_BdAddr, kB, 6);
        client = new CBtFtpApp(1, nullptr, kB, reinterpret_cast<const BYTE*>(&ftp), "FTP");
        client->m_bConnected = 1;
        std::memcpy(client->m_BdAddr, kB, 6);
        CBtComIfLock lock;
        g_btComIf.m_oppServer.object.reset(server);
        g_btComIf.m_ftpClients[0].reset(client);
    }
    void TearDown() override {
        {
            CBtComIfLock lock;
            // The manager's slots own them: taken out under the lock, deleted after it.
            owned = {std::move(g_btComIf.m_oppServer.object), std::move(g_btComIf.m_ftpClients[0])};
        }
        owned = {};
    }
    TempHome home;
    CBtOppService* server = nullptr;
    CBtFtpApp* client = nullptr;
    std::pair<std::unique_ptr<CBtOppService>, std::unique_ptr<CBtFtpApp>> owned;
};

TEST_F(StateQueryTest, EachPeerGetsItsAnswer) {
    struct Case {
        const char* what;
        const BYTE* asked;
        DWORD serviceState;
        DWORD appState;
        const BYTE* peerAfter;
    };
    const Case cases[] = {
        {"connected peer", kB, 2, 2, kB},
        {"other peer", kOther, 0, 1, kOther},
        {"any peer", kAny, 2, 2, kB},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BYTE peer[6];
        std::memcpy(peer, k.asked, 6);
        DWORD state = 9, extra = 9;
        EXPECT_EQ(g_btComIf.GAPGetServiceState(peer, ShortGuid(0x1105), "", &state, &extra),
                  BT_SUCCESS);
        EXPECT_EQ(state, k.serviceState);
        EXPECT_EQ(extra, 0u);
        EXPECT_EQ(std::memcmp(peer, k.peerAfter, 6), 0);
        state = 9;
        std::memcpy(peer, k.asked, 6);
        EXPECT_EQ(g_btComIf.GAPGetApplicationState(peer, ShortGuid(0x1106), "", &state, &extra),
                  BT_SUCCESS);
        EXPECT_EQ(state, k.appState);
        EXPECT_EQ(std::memcmp(peer, k.peerAfter, 6), 0);
    }
}

TEST_F(StateQueryTest, ManagerQueriesReportStartedAndConnected) {
    const GUID opp = ShortGuid(0x1105);
    BYTE peer[6] = {};
    EXPECT_EQ(g_btComIf.GetServiceState(peer, reinterpret_cast<const BYTE*>(&opp), "", nullptr),
              2u);
    EXPECT_EQ(std::memcmp(peer, kB, 6), 0);
    server->m_bConnected = 0;
    EXPECT_EQ(g_btComIf.GetServiceState(peer, reinterpret_cast<const BYTE*>(&opp), "", nullptr),
              1u);
    const GUID sync = ShortGuid(0x1104);
    EXPECT_EQ(g_btComIf.GetServiceState(peer, reinterpret_cast<const BYTE*>(&sync), "", nullptr),
              0u);
    const GUID ftp = ShortGuid(0x1106);
    EXPECT_EQ(g_btComIf.GetApplicationState(kB, reinterpret_cast<const BYTE*>(&ftp), "", nullptr),
              2u);
    EXPECT_EQ(
        g_btComIf.GetApplicationState(kOther, reinterpret_cast<const BYTE*>(&ftp), "", nullptr),
        1u);
}

}  // namespace
}  // namespace comif_test
