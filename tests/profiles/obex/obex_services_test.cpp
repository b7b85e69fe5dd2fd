// The file transfer and object push services on a host's stack: what they publish, what their
// engines accept, when they ask the user, their session reports, and the push commands.
#include "config/dev_per_user_cfg.h"
#include "config/device_cfg.h"
#include "obexapps/bt_file.h"
#include "stack/btu/btu.h"
#include "obexapps/ftp_server.h"
#include "obexapps/opp_server.h"
#include "obexapps/opp_store.h"
#include "connmgr/bt_security.h"
#include "connmgr/manager_events.h"
#include "support/service_harness.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace comif_test {
namespace {

// Counts the questions the services raise at the security object.
class CountingTarget : public SecurityEventTarget {
  public:
    bool HoldLive() override { return true; }
    void ReleaseHold() override {}
    HRESULT RaisePINCodeRequest(const BYTE*, const BYTE*, const char*) override { return 0; }
    HRESULT RaiseAuthorizeRequest(const BYTE*, const BYTE*, const char*, BYTE, const char*) override { return 0; }
    HRESULT RaiseAuthenticationComplete(const BYTE*, const BYTE*, const char*, DWORD) override { return 0; }
    HRESULT RaiseLinkKeyNotification(const BYTE*, const BYTE*, const char*, const BYTE*) override { return 0; }
    HRESULT RaiseSyncServerEvent(LONG event, const BYTE*, const BYTE*, const char*, LONG, const WCHAR*) override {
        serverEvents.push_back(event);
        return 0;
    }
    HRESULT RaiseFTPServerEvent(LONG event, const BYTE*, const BYTE*, const char*, LONG, const WCHAR*) override {
        ftpEvents.push_back(event);
        return 0;
    }
    HRESULT RaiseServerEvent7(LONG, const BYTE*, const BYTE*, const char*, LONG, const WCHAR*) override { return 0; }
    HRESULT RaiseSyncConflictEvent(const BYTE*, const BYTE*, const char*, LONG, const WCHAR*, LONG, LONG) override { return 0; }
    HRESULT RaiseSync0VcfEvent(const BYTE*, const BYTE*, const char*, LONG, const WCHAR*) override { return 0; }
    HRESULT RaiseOAPPAuthenticateOBEX(LONG, const BYTE*, const BYTE*, const char*, BYTE, BYTE, LONG,
                                      const WCHAR*, const WCHAR*) override { return 0; }
    HRESULT RaiseHFPNotification(const BYTE*, const BYTE*, const char*, BYTE, BYTE, BYTE, const WCHAR*) override { return 0; }
    std::vector<LONG> serverEvents, ftpEvents;
};

void WriteOppRecord(DWORD cards, DWORD calendars, DWORD other, const char* inbox) {
    CBTOPPServiceCfg cfg;
    cfg.Read();
    cfg.m_acceptBusinessCards = cards;
    cfg.m_acceptCalendarItems = calendars;
    cfg.m_acceptOther = other;
    cfg.m_acceptNotes = 0;
    cfg.m_acceptEmailMessages = 0;
    cfg.m_sendBusinessCardOnRequest = 0;
    std::snprintf(cfg.m_inboxDirectory, sizeof cfg.m_inboxDirectory, "%s", inbox);
    ASSERT_EQ(cfg.Write(), 0);
}

class ObexServicesTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        g_btSecurity.RegisterCallbackObject(&target);
    }
    void TearDown() override {
        g_btSecurity.UnregisterCallbackObject(&target);
        ComIfTest::TearDown();
    }
    CBtOppService* StartOpp() {
        const GUID guid = ShortGuid(0x1105);
        EXPECT_EQ(g_btComIf.OPP_CreateServerConnection(reinterpret_cast<const BYTE*>(&guid)), BT_SUCCESS);
        CBtComIfLock lock;
        return g_btComIf.m_oppServer.object.get();
    }
    CountingTarget target;
};

TEST_F(ObexServicesTest, FormatsAndTheEngineMaskFollowTheSettings) {
    AddServiceRecord(0x1105, "Object Push", 0);
    Up();
    std::string inbox = home.path() + "/Inbox";
    struct Case {
        const char* what;
        DWORD cards, calendars, other;
        const char* inbox;
        std::vector<BYTE> formats;
        WORD mask;
    } cases[] = {
        {"cards to the PIM only", 2, 0, 0, inbox.c_str(), {0x01}, 0x03},
        {"cards to the inbox", 1, 0, 0, inbox.c_str(), {0x01, 0x02}, 0x03},
        {"other data without an inbox is not offered", 0, 0, 1, "", {}, 0x00},
        {"calendars and other data", 0, 1, 1, inbox.c_str(), {0x02, 0x03, 0x04, 0xFF}, 0x4C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteOppRecord(c.cards, c.calendars, c.other, c.inbox);
        CBtOppService* opp = StartOpp();
        ASSERT_NE(opp, nullptr);
        EXPECT_EQ(std::vector<BYTE>(opp->m_SupportedFormats, opp->m_SupportedFormats + opp->m_NumSupportedFormats),
                  c.formats);
        if (c.inbox[0]) {
            EXPECT_EQ(OPP_ServerTypeMask(), c.mask);
        }
        EXPECT_EQ(g_btComIf.OPP_RemoveServerConnection(), BT_SUCCESS);
        BTU_WaitIdle();  // the engine lets the channel go on its own task
    }
}

TEST_F(ObexServicesTest, ObjectPushAlwaysAsksBeforeAGetOrAPut) {
    const BYTE peer[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(CBtOppService::ServerEventCallback(OPP_EVT_PUT, peer, nullptr, "", 1, u"/x"), PENDING);
    EXPECT_EQ(CBtOppService::ServerEventCallback(OPP_EVT_GET, peer, nullptr, "", 1, u"/x"), PENDING);
    EXPECT_EQ(CBtOppService::ServerEventCallback(OPP_EVT_OPEN, peer, nullptr, "", 1, nullptr), AUTHORIZED);
    EXPECT_EQ(target.serverEvents, (std::vector<LONG>{OPP_EVT_PUT, OPP_EVT_GET}));
}

TEST_F(ObexServicesTest, FileTransferAsksUnlessTrustedOrNotRequired) {
    AddServiceRecord(0x1106, "File Transfer", 0);
    Up();
    {
        CBTFTPServiceCfg cfg;
        cfg.Read();
        cfg.m_authorization = 1;
        cfg.Write();
    }
    const GUID guid = ShortGuid(0x1106);
    ASSERT_EQ(g_btComIf.FTP_CreateServerConnection(reinterpret_cast<const BYTE*>(&guid)), BT_SUCCESS);
    const BYTE peer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const char* text = "00:11:22:33:44:55";
    CBTDevCfg device(text);
    device.Write();
    CBTDevPerUserCfg user(text);
    user.WriteTrustedMask(0, 0);  // known to this user, trusted for nothing
    auto ask = [&] { return CBtFtpService::ServerEventCallback(FTP_EVT_PUT, peer, nullptr, "", 2, u"/f"); };
    EXPECT_EQ(ask(), PENDING);
    std::strcpy(device.m_ftpAuthorizationExpires, "36526.5");  // 2000-01-01 noon: past
    device.Write();
    EXPECT_EQ(ask(), PENDING);
    std::strcpy(device.m_ftpAuthorizationExpires, "99999");  // 2173: not yet
    device.Write();
    EXPECT_EQ(ask(), AUTHORIZED);
    device.m_ftpAuthorizationExpires[0] = 0;
    device.Write();
    user.WriteTrustedMask(0x40, 0);
    EXPECT_EQ(ask(), AUTHORIZED);
    EXPECT_EQ(CBtFtpService::ServerEventCallback(FTP_EVT_OPEN, peer, nullptr, "", 2, nullptr), AUTHORIZED);
    EXPECT_EQ(target.ftpEvents, (std::vector<LONG>{FTP_EVT_PUT, FTP_EVT_PUT}));
    EXPECT_EQ(g_btComIf.FTP_RemoveServerConnection(), BT_SUCCESS);
}

TEST_F(ObexServicesTest, SessionsReportTheirPeerAndMultiplePeers) {
    AddServiceRecord(0x1105, "Object Push", 0);
    WriteOppRecord(1, 0, 0, (home.path() + "/Inbox").c_str());
    Up();
    CBtOppService* opp = StartOpp();
    ASSERT_NE(opp, nullptr);
    ObexSessionTable table(255);
    const BYTE p1[6] = {1, 1, 1, 1, 1, 1}, p2[6] = {2, 2, 2, 2, 2, 2};
    // Unknown peers are looked up ten times, 100 ms apart, on the clock.
    WhileAdvancing([&] {
        table.Open(*opp, 0, p1, 10);
        table.Open(*opp, 1, p1, 11);
    });
    EXPECT_EQ(std::memcmp(opp->m_BdAddr, p1, 6), 0);
    WhileAdvancing([&] { table.Open(*opp, 2, p2, 12); });
    const BYTE multiple[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(opp->m_BdAddr, multiple, 6), 0);
    EXPECT_STREQ(opp->m_DevName, "Multiple");
    table.Close(*opp, 2);
    EXPECT_EQ(std::memcmp(opp->m_BdAddr, p1, 6), 0);
    table.Close(*opp, 0);
    EXPECT_EQ(opp->m_bConnected, 1u);
    table.Close(*opp, 1);
    EXPECT_EQ(opp->m_bConnected, 0u);
}

TEST(OppSyncCommands, LinesOfAPushCommandFile) {
    TempHome home;
    struct Case {
        const char* text;
        DWORD types;
    } cases[] = {
        {"SYNC:telecom/pb.vcf\r\nSYNC:telecom/sentmsg.vmg\r\n", 0x21},
        {"SYNC:telecom/cal.vcs\nSYNC:telecom/note.vnt", 0x14},
        {"SYNC:telecom/other.txt\r\nsync:telecom/pb.vcf\r\n", 0},
        {"SYNC:telecom/pb.vcf extra\r\n", 0},
    };
    for (const Case& c : cases) {
        std::string path = home.path() + "/push.txt";
        std::ofstream(path) << c.text;
        std::u16string wide(path.begin(), path.end());
        EXPECT_EQ(OppSyncCommandTypes(wide.c_str()), c.types) << c.text;
    }
    // A line longer than 259 bytes is never compared, not even its start.
    std::string path = home.path() + "/push.txt";
    std::ofstream(path) << "SYNC:telecom/pb.vcf" << std::string(300, 'x') << "\n";
    std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(OppSyncCommandTypes(wide.c_str()), 0u);
}

TEST_F(ObexServicesTest, APushCommandFromAnUntrustedDeviceWaitsForTheUser) {
    AddServiceRecord(0x1105, "Object Push", 0);
    WriteOppRecord(1, 0, 0, (home.path() + "/Inbox").c_str());
    Up();
    ASSERT_NE(StartOpp(), nullptr);
    std::string path = home.path() + "/push.txt";
    std::ofstream(path) << "SYNC:telecom/pb.vcf\r\n";
    std::u16string wide(path.begin(), path.end());
    const BYTE peer[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(CBtOppService::ServerEventCallback(OPP_EVT_PUSH_COMMAND, peer, nullptr, "", 0, wide.c_str()),
              AUTHORIZED);
    EXPECT_EQ(target.serverEvents, std::vector<LONG>{OPP_EVT_PUSH_COMMAND});
    EXPECT_TRUE(std::filesystem::exists(path)) << "kept until the user answers";
    // The user refuses: no synchronisation, the file is gone.
    EXPECT_EQ(g_btComIf.OPP_ServerEventAuthorization(0, OPP_EVT_PUSH_COMMAND, DENIED, nullptr), BT_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(path));
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_syncClient, nullptr);
}

}  // namespace
}  // namespace comif_test
