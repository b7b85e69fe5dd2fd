// The configuration reset on a running host: records switched on start their servers, records
// switched off remove what the system started, running servers re-read their settings, and a
// server whose start fails is left absent.
#include "support/service_harness.h"
#include "config/cfg_iterator.h"

namespace comif_test {
namespace {

// Sets Auto of the first record of a service class.
void SetAuto(WORD uuid, DWORD autoStart) {
    CBTServiceCfgIterator it;
    char sub[kCfgPathSize];
    while (it.Next(sub)) {
        CBTServiceCfg cfg(sub);
        ASSERT_EQ(cfg.Read(), 0);
        if (cfg.m_uuid != uuid)
            continue;
        cfg.m_auto = autoStart;
        ASSERT_EQ(cfg.Write(), 0);
        return;
    }
    FAIL() << "no record " << uuid;
}

using ConfigResetTest = ComIfTest;

TEST_F(ConfigResetTest, BringsTheServersInLineWithTheirRecords) {
    AddServiceRecord(0x1105, "Object Push", 1);
    AddServiceRecord(0x1106, "File Transfer", 1);
    AddServiceRecord(0x1103, "Dial-up", 0);
    AddServiceRecord(0x1104, "Sync", 0);
    {
        // The dial-up gateway starts only with a modem to bridge to (opened when a peer comes).
        CBTDUNServiceCfg dialup;
        ASSERT_EQ(dialup.Read(), 0);
        dialup.m_modemComPortNumber = 5;
        ASSERT_EQ(dialup.Write(), 0);
    }
    Up();
    CBtOppService* opp = nullptr;
    {
        CBtComIfLock lock;
        opp = g_btComIf.m_oppServer.object.get();
        ASSERT_NE(opp, nullptr);
        ASSERT_NE(g_btComIf.m_ftpServer.object.get(), nullptr);
        // What the real servers' copies of their records hold: the system started them.
        g_btComIf.m_ftpServer.object->m_pCfg->m_auto = 1;
    }
    SetAuto(0x1106, 0);
    SetAuto(0x1103, 1);
    SetAuto(0x1104, 1);
    // The sync service's record names no store: its start fails.
    EXPECT_EQ(g_btComIf.ResetConfiguration(), BT_SUCCESS);
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_oppServer.object.get(), opp);  // kept, its configuration read again
    EXPECT_EQ(g_btComIf.m_ftpServer.object.get(), nullptr);
    EXPECT_EQ(g_btComIf.m_ftpServer.autoStarted, 0u);
    EXPECT_NE(g_btComIf.m_dialupServer.object.get(), nullptr);
    EXPECT_EQ(g_btComIf.m_syncServer.object.get(), nullptr);
}

TEST_F(ConfigResetTest, ASyncServerIsStartedAgainWhateverItsFlag) {
    AddServiceRecord(0x1104, "Sync", 1);
    Up();  // no store to offer yet: the start fails
    {
        CBTSYNCServiceCfg sync;
        ASSERT_EQ(sync.Read(), 0);
        CopyTextField(sync.m_localStoreDirectory, sizeof sync.m_localStoreDirectory,
                      (home.path() + "/sync").c_str());
        sync.m_syncBusinessCards = 1;
        ASSERT_EQ(sync.Write(), 0);
    }
    EXPECT_EQ(g_btComIf.ResetConfiguration(), BT_SUCCESS);
    CBtComIfLock lock;
    EXPECT_NE(g_btComIf.m_syncServer.object.get(), nullptr);
}

TEST_F(ConfigResetTest, DoesNothingWhileTheRadioIsDown) {
    AddServiceRecord(0x1105, "Object Push", 1);
    EXPECT_EQ(g_btComIf.ResetConfiguration(), BT_SUCCESS);
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_oppServer.object.get(), nullptr);
}

}  // namespace
}  // namespace comif_test
