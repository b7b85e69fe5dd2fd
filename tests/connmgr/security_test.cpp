// Security routing without a radio: who may register and answer, which questions are
// outstanding, how service ids and trust masks travel, and the services' pending replies.
#include "connmgr/bt_security.h"
#include "support/security_handler.h"
#include "support/temp_home.h"
#include "win32/errors.h"
#include "win32/handle.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const BYTE kPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BYTE kOther[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

class SecurityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto events = [this](DISPID id, const std::vector<VARIANT>& args) -> LONG {
            switch (id) {
                case DISPID_BTPINCodeRequest:
                    ++asked;
                    return answer.load();
                case DISPID_BTAuthorizeRequest:
                    lastId = args[3].lVal;
                    return answer.load();
                case DISPID_BTFTPServerEventCallback:
                    questions.push_back("BTFTPServerEventCallback " +
                                        Hex(test_security::BytesOf(args[1])));
                    return 0;
                case DISPID_BTSyncServerEventCallback:
                    questions.push_back("BTSyncServerEventCallback " +
                                        Hex(test_security::BytesOf(args[1])));
                    return 0;
                case DISPID_BTHFPNotificationCallback:
                    questions.push_back("BTHFPNotificationCallback " +
                                        Hex(test_security::BytesOf(args[0])));
                    return 0;
                default:
                    return 0;
            }
        };
        handler = std::make_unique<test_security::TestSecurityHandler>(events);
        second = std::make_unique<test_security::TestSecurityHandler>(events);
        ASSERT_EQ(g_btSecurity.RegisterCallbackObject(handler->get()), BT_SUCCESS);
    }
    static std::string Hex(const std::vector<BYTE>& addr) {
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1],
                      addr[2], addr[3], addr[4], addr[5]);
        return text;
    }
    void TearDown() override { g_btSecurity.UnregisterCallbackObject(handler->get()); }

    TempHome home;
    std::atomic<int> asked{0};
    std::atomic<int> lastId{-1};
    std::atomic<HRESULT> answer{S_OK};
    std::vector<std::string> questions;
    std::unique_ptr<test_security::TestSecurityHandler> handler, second;
};

TEST_F(SecurityTest, OneHandlerAndOnlyItAnswersOutstandingQuestions) {
    // A second handler is refused while one is registered, and cannot unregister the first.
    EXPECT_EQ(g_btSecurity.RegisterCallbackObject(second->get()), BT_ERR_BUSY);
    EXPECT_EQ(g_btSecurity.UnregisterCallbackObject(second->get()), BT_ERR_BUSY);
    EXPECT_EQ(g_btSecurity.RegisteredObject(), handler->get());

    const BYTE pin[4] = {'1', '2', '3', '4'};
    // Nothing asked yet: no answer goes out.
    EXPECT_EQ(g_btSecurity.AnswerPinRequest(handler->get(), kPeer, pin, 4, 0, 0, TRUE), BT_ERR_BUSY);
    EXPECT_EQ(CBtSecurity::OnPinCodeRequest(kPeer, nullptr, "Peer"), 1);
    EXPECT_EQ(asked, 1);
    // Another object, another address, an over-long PIN: refused; the question stays open.
    EXPECT_EQ(g_btSecurity.AnswerPinRequest(second->get(), kPeer, pin, 4, 0, 0, TRUE), BT_ERR_BUSY);
    EXPECT_EQ(g_btSecurity.AnswerPinRequest(handler->get(), kOther, pin, 4, 0, 0, TRUE),
              BT_ERR_BUSY);
    EXPECT_EQ(g_btSecurity.AnswerPinRequest(handler->get(), kPeer, pin, 17, 0, 0, TRUE),
              BT_ERR_BUSY);
    EXPECT_EQ(g_btSecurity.AnswerPinRequest(handler->get(), kPeer, pin, 4, 0, 0, TRUE), BT_SUCCESS);
    // Answered once: a second answer has nothing to answer.
    EXPECT_EQ(g_btSecurity.AnswerPinRequest(handler->get(), kPeer, pin, 4, 0, 0, TRUE), BT_ERR_BUSY);

    // A handler that fails the event: the request is refused at once and not left open.
    answer = E_FAIL;
    EXPECT_EQ(CBtSecurity::OnPinCodeRequest(kPeer, nullptr, "Peer"), 3);
    EXPECT_EQ(g_btSecurity.AnswerPinRequest(handler->get(), kPeer, pin, 4, 0, 0, TRUE), BT_ERR_BUSY);

    // Without a handler every question is refused.
    answer = S_OK;
    ASSERT_EQ(g_btSecurity.UnregisterCallbackObject(handler->get()), BT_SUCCESS);
    EXPECT_EQ(CBtSecurity::OnPinCodeRequest(kPeer, nullptr, "Peer"), 3);
    EXPECT_EQ(CBtSecurity::OnAuthorizeRequest(kPeer, nullptr, "Peer", "Serial", 3, 0), 3);
    ASSERT_EQ(g_btSecurity.RegisterCallbackObject(handler->get()), BT_SUCCESS);
}

TEST_F(SecurityTest, WizardRefusesPinRequestsWithoutAskingTheHandler) {
    HANDLE wizard = CreateEventA(nullptr, TRUE, FALSE, "WizardHandlesPairingResult");
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(CBtSecurity::OnPinCodeRequest(kPeer, nullptr, "Peer"), 3);
    EXPECT_EQ(asked, 0);
    CloseHandle(wizard);
}

TEST_F(SecurityTest, ServiceIdsAndTrustGroups) {
    for (auto [id, want] : {std::pair{15, 2}, {27, 17}, {18, 8}, {20, 20}, {2, 2}}) {
        EXPECT_EQ(CBtSecurity::OnAuthorizeRequest(kPeer, nullptr, "Peer", "Svc",
                                                  static_cast<BYTE>(id), 0),
                  1);
        EXPECT_EQ(lastId, want) << id;
        EXPECT_EQ(g_btSecurity.AnswerAuthorizeRequest(handler->get(), kPeer, 0, 0, FALSE),
                  BT_SUCCESS);
    }
    EXPECT_EQ(ExpandTrustedMask(1u << 15), 0x0001C004u);
    EXPECT_EQ(ExpandTrustedMask((1u << 8) | (1u << 26)), 0x000C0100u | 0x1C020000u);
    EXPECT_EQ(ExpandTrustedMask(1u << 5), 1u << 5);
}

std::atomic<int> g_replied{-1};
void ServiceReply(const BYTE*, BYTE accept) {
    g_replied = accept;
}
void OtherReply(const BYTE*, BYTE) {}

TEST_F(SecurityTest, AuthorizationAnswerGoesToTheAskingService) {
    ASSERT_TRUE(g_btSecurity.AddPendingReply(kPeer, ServiceReply));
    EXPECT_EQ(CBtSecurity::OnAuthorizeRequest(kPeer, nullptr, "Peer", "Headset", 5, 0), 1);
    EXPECT_EQ(g_btSecurity.AnswerAuthorizeRequest(handler->get(), kPeer, 0, 0, TRUE), BT_SUCCESS);
    EXPECT_EQ(g_replied, 1);
    EXPECT_EQ(g_btSecurity.FindPendingReply(kPeer), nullptr);

    // Four entries; the same wait added again (a ring repeated) stays one; a fifth does not
    // fit; removal goes by callback.
    ASSERT_TRUE(g_btSecurity.AddPendingReply(kOther, OtherReply));
    ASSERT_TRUE(g_btSecurity.AddPendingReply(kOther, OtherReply));
    for (BYTE i = 1; i < 4; ++i) {
        const BYTE another[6] = {0x00, 0x00, 0x00, 0x0e, 0x0e, i};
        ASSERT_TRUE(g_btSecurity.AddPendingReply(another, OtherReply));
    }
    EXPECT_FALSE(g_btSecurity.AddPendingReply(kPeer, ServiceReply));
    EXPECT_TRUE(g_btSecurity.RemovePendingReply(kPeer, OtherReply));
    EXPECT_FALSE(g_btSecurity.RemovePendingReply(kPeer, ServiceReply));
    while (g_btSecurity.RemovePendingReply(kPeer, OtherReply)) {
    }
}

}  // namespace

namespace {

TEST_F(SecurityTest, ServerQuestionsReachOnlyARegisteredHandler) {
    EXPECT_FALSE(g_btSecurity.FireFTPServerEvent(1, kPeer, nullptr, "Peer", 7, u"file"));
    EXPECT_FALSE(g_btSecurity.FireHeadsetIndication(kPeer, nullptr, "Peer", 1, 2, 3, u"ring"));
    ASSERT_EQ(g_btSecurity.UnregisterCallbackObject(handler->get()), BT_SUCCESS);
    EXPECT_FALSE(g_btSecurity.FireServerEvent(1, kPeer, nullptr, "Peer", 7, u"card"));
    ASSERT_EQ(g_btSecurity.RegisterCallbackObject(handler->get()), BT_SUCCESS);
    const std::vector<std::string> want = {"BTFTPServerEventCallback 00:11:22:33:44:55",
                                           "BTHFPNotificationCallback 00:11:22:33:44:55"};
    EXPECT_EQ(questions, want);
}

}  // namespace
