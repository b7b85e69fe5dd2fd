// The hidden window's procedure: power notices reach the stack once per suspend and resume, the
// stop request stops the stack and ends the loop, the end of the session writes the status, the
// session lock and unlock move the HID host's coexistence callback.
#include "host/server_window.h"
#include "profiles/hid/hid_app.h"
#include "stack/btm/btm_slots.h"
#include "stack/driver/bt_stack.h"
#include "support/temp_home.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

namespace {

struct Seen {
    int querySuspend = 0;
    int suspend = 0;
    int resume = 0;
    int stops = 0;
    int classSuspends = 0;
    BOOL allowSuspend = TRUE;
} seen;

class ServerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        seen = Seen{};
        ResetServerWindowState();
        StackLayerHooks hooks;
        hooks.connMgrSuspend = [](int flag) {
            if (flag == 1)
                ++seen.suspend;
        };
        hooks.connMgrResume = [] { ++seen.resume; };
        hooks.connMgrQuerySuspend = []() -> BOOL {
            ++seen.querySuspend;
            return seen.allowSuspend;
        };
        BtStack_SetLayerHooks(hooks);
        ServerWindowContext context;
        context.stopSequence = [] { ++seen.stops; };
        context.suspendClassObjects = [] { ++seen.classSuspends; };
        SetServerWindowContext(context);
    }
    void TearDown() override {
        BtStack_SetLayerHooks(StackLayerHooks{});
        SetServerWindowContext(ServerWindowContext{});
    }
    static LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam = 0) {
        return ServerWndProc(nullptr, message, wParam, lParam);
    }
};

TEST_F(ServerWindow, PowerNoticesActOncePerSuspendAndResume) {
    // A resume that no suspend preceded does nothing.
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC), TRUE);
    EXPECT_EQ(seen.resume, 0);
    // A query that may not ask the user is granted without the stack.
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    EXPECT_EQ(seen.querySuspend, 0);
    seen.allowSuspend = FALSE;
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 1), BROADCAST_QUERY_DENY);
    EXPECT_EQ(seen.querySuspend, 1);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMSUSPEND), TRUE);
    EXPECT_EQ(seen.suspend, 1);
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC), TRUE);
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND), TRUE);
    EXPECT_EQ(seen.resume, 1);
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMSUSPEND), TRUE);
    EXPECT_EQ(seen.suspend, 2);
}

TEST_F(ServerWindow, StopRequestStopsTheStackSuspendsTheClassesAndEndsTheLoop) {
    Send(WM_SERVER_STOP, 0);
    EXPECT_EQ(seen.stops, 1);
    EXPECT_EQ(seen.classSuspends, 1);
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(ServerWindow, EndOfSessionStopsTheStackAndClearsTheStatus) {
    TempHome home;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BtConfig\\General", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    DWORD two = 2;
    RegSetValueExA(key, "ServerStatus", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4);
    Send(WM_ENDSESSION, FALSE);
    EXPECT_EQ(seen.stops, 0);
    Send(WM_ENDSESSION, TRUE);
    EXPECT_EQ(seen.stops, 1);
    DWORD status = 9, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "ServerStatus", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&status), &size),
              0);
    EXPECT_EQ(status, 0u);
    RegCloseKey(key);
}

}  // namespace

namespace {

// The HID host's coexistence callback is withdrawn while the session is locked.
TEST_F(ServerWindow, SessionLockWithdrawsTheCoexistenceCallbackAndUnlockRestoresIt) {
    auto registered = [] { return BtmSlotTable().event27.load(); };
    Send(WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK);
    EXPECT_EQ(registered(), &CBtHidApp::CoexistenceCallback);
    Send(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK);
    EXPECT_EQ(registered(), nullptr);
    Send(WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK);
    EXPECT_EQ(registered(), &CBtHidApp::CoexistenceCallback);
    Send(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK);
}

}  // namespace
