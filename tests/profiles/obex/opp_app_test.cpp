// The object push application's own decisions on the engine's reports, without a peer: what it
// reports to its requester, with which transaction, and that it goes once the last report is out.
#include "connmgr/bt_comif.h"
#include "connmgr/comif_lock.h"
#include "profiles/obex/opp_app.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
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
        const GUID uuid{0x00001105, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
        auto* app = new CBtOppApp(nullptr, OnResult, nullptr, kPeer,
                                  reinterpret_cast<const BYTE*>(&uuid), "Object Push", nullptr, 0);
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
    // The push step fails: reported as transaction 3, and the pull is still asked for. With no
    // client behind it the pull and the close are refused: the end is reported at once and the
    // application goes rather than stay and block the next request.
    app->OnPushDone(1, u"ada.vcf", nullptr, 0x8100012E);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0], (std::pair<DWORD, DWORD>{kOppAppExchangePush, 0x8100012E}));
    EXPECT_EQ(g_reports[1].first, kOppAppExchangePull);
    EXPECT_NE(g_reports[1].second, 0u);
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

}  // namespace
