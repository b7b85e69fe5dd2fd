// The object push application's own decisions on the engine's reports, without a peer: what it
// reports to its requester, with which transaction, and that it goes once the last report is out.
// And the manager's abort, which reaches the client without the manager's lock.
#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "profiles/obex/opp_app.h"
#include "stack/obex/engine_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr BYTE kPeer[6] = {0x00, 0x00, 0x00, 0x0b, 0x0b, 0x0b};

std::vector<std::pair<DWORD, DWORD>> g_reports;  // (transaction, result)
std::u16string g_lastName;

void OnResult(void*, const BYTE*, const BYTE*, const char*, const BYTE*, DWORD transaction,
              DWORD result, void* name) {
    g_reports.emplace_back(transaction, result);
    g_lastName = static_cast<const char16_t*>(name);
}

std::unique_ptr<CBtOppApp> NewApp() {
    const GUID uuid{0x00001105, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    return std::make_unique<CBtOppApp>(nullptr, OnResult, nullptr, kPeer,
                                       reinterpret_cast<const BYTE*>(&uuid), "Object Push",
                                       nullptr, 0);
}

class OppAppTest : public ::testing::Test {
  protected:
    void SetUp() override { g_reports.clear(); }
    void TearDown() override {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_oppClient.get(), nullptr) << "the application went";
    }
    // An application the manager holds, as if its client had been opened (handle 1) for
    // `operation`; there is no engine client behind it.
    CBtOppApp* Running(DWORD operation) {
        auto* app = NewApp().release();
        app->m_hClient = 1;
        app->m_Operation = operation;
        CBtComIfLock lock;
        g_btComIf.m_oppClient.reset(app);
        return app;
    }
    TempHome home;
};

TEST_F(OppAppTest, AConnectionThatClosesBeforeItOpenedReportsSo) {
    CBtOppApp* app = Running(kOppAppPush);
    app->OnClose(1, nullptr, 0);
    EXPECT_EQ(g_reports, (std::vector<std::pair<DWORD, DWORD>>{{kOppAppPush, 0x81000130}}));
}

TEST_F(OppAppTest, AnExchangePullsAfterAFailedPushAndEndsAsTransactionFour) {
    CBtOppApp* app = Running(kOppAppExchangePush);
    app->m_bOpened = 1;
    // What an engine report being made holds: the application outlives its slot's reference.
    std::shared_ptr<CBtOppApp> reported;
    {
        CBtComIfLock lock;
        reported = g_btComIf.m_oppClient;
    }
    // The push step fails: reported as transaction 3, and the pull is still asked for. With no
    // client behind it the pull and the close are refused: the end is reported at once and the
    // application goes rather than stay and block the next request.
    app->OnPushDone(1, u"ada.vcf", nullptr, 0x8100012E);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0], (std::pair<DWORD, DWORD>{kOppAppExchangePush, 0x8100012E}));
    EXPECT_EQ(g_reports[1].first, kOppAppExchangePull);
    EXPECT_NE(g_reports[1].second, 0u);
    // The engine's report of the client's end, made meanwhile, reports nothing more.
    reported->OnClose(1, nullptr, 0);
    EXPECT_EQ(g_reports.size(), 2u);
}

TEST_F(OppAppTest, APushReportsOnceFromTheCloseWithTheStepsResult) {
    CBtOppApp* app = Running(kOppAppPush);
    app->m_bOpened = 1;
    const std::u16string path = u"/tmp/ada.vcf";
    std::char_traits<char16_t>::copy(app->m_ObjectPath, path.c_str(), path.size() + 1);
    app->m_StepResult = 0x8100012F;  // what the push step ended with
    app->OnClose(1, nullptr, 0);
    EXPECT_EQ(g_reports, (std::vector<std::pair<DWORD, DWORD>>{{kOppAppPush, 0x8100012F}}));
    EXPECT_EQ(g_lastName, path);
}

// An owner of the engine's client that notes whether the manager's lock is held when the
// engine reports the client's end to it.
struct LockProbe final : IOPPSink {
    int closes = 0;
    bool heldLock = false;
    DWORD OnOpen(DWORD, DWORD, WORD) override { return 0; }
    DWORD OnClose(DWORD, const WCHAR*, DWORD) override {
        ++closes;
        heldLock = HoldsComIfLock();
        return 0;
    }
    DWORD OnPushDone(DWORD, const WCHAR*, const WCHAR*, DWORD) override { return 0; }
    DWORD OnPullDone(DWORD, const WCHAR*, const WCHAR*, DWORD) override { return 0; }
    DWORD OnAbort(DWORD, const WCHAR*, DWORD) override { return 0; }
    DWORD OnProgress(DWORD, DWORD, DWORD, const WCHAR*, DWORD, DWORD, DWORD) override { return 0; }
};

class OppAbortTest : public obex_engine_test::EngineTest {
  protected:
    TempHome home;
};

// The engine reports on the thread that asked it, once its own lock is let go; the manager must
// have let its lock go too before it asked, or the owner would be called under it. The ABORT
// cannot be sent (the OBEX engine is marked stopped), so the engine ends the client and reports
// that at once, inside the manager's call.
TEST_F(OppAbortTest, TheManagerAsksTheClientToAbortWithoutItsLock) {
    auto owner = std::make_shared<LockProbe>();
    DWORD handle = 0;
    ASSERT_EQ(OPP_Client_Open(kPeer, 9, owner, nullptr, 1, 0, &handle), 0u);
    Settle();
    WORD port = 0;
    for (auto& [h, p] : ports_.ports) {
        if (p.open && !p.is_server) {
            port = h;
        }
    }
    ASSERT_NE(port, 0);
    Feed(port, obex_engine_test::Packet(0xA0, obex_engine_test::ConnectFields(0x2000)));
    ASSERT_EQ(OPP_ClientState(), OPP_CLI_OPEN);
    std::shared_ptr<CBtOppApp> app = NewApp();
    app->m_hClient = handle;
    {
        CBtComIfLock lock;
        g_btComIf.m_oppClient = app;
    }

    OBEX_ForgetStartForTests();
    EXPECT_EQ(g_btComIf.OPP_Abort(0), 0u);
    EXPECT_EQ(owner->closes, 1);
    EXPECT_FALSE(owner->heldLock);
    EXPECT_EQ(OPP_ClientState(), OPP_CLI_CLOSED);

    CBtComIfLock lock;
    g_btComIf.m_oppClient.reset();
}

}  // namespace
