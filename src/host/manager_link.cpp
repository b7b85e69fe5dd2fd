// Where the server host calls the connection manager.
#include "host/manager_link.h"

#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "profiles/hid/hid_app.h"
#include "stack/driver/bt_stack.h"

namespace HostManager {

void InstallStackHooks() {
    StackLayerHooks hooks;
    hooks.connMgrInit = [] { g_btComIf.Init(); };
    // 0 before a stop (the shutdown path without the power steps), 1 on a system suspend.
    hooks.connMgrSuspend = [](int systemSuspend) { g_btComIf.Suspend(systemSuspend != 0); };
    hooks.connMgrResume = [] { g_btComIf.Resume(); };
    hooks.connMgrQuerySuspend = [] { return BtComIf::QuerySuspend(); };
    BtStack_SetLayerHooks(hooks);
}

void DelayedDeviceExpire() {
    g_btComIf.DelyedDeviceExpire();
}

LONG ResetConfiguration() {
    return static_cast<LONG>(g_btComIf.ResetConfiguration());
}

BOOL HandleCopyData(HWND sender, COPYDATASTRUCT* data) {
    return g_btComIf.HandleCopyData(reinterpret_cast<WPARAM>(sender),
                                    reinterpret_cast<LPARAM>(data)) != 0;
}

bool IsRadioUp() {
    return CBtComIf::IsRadioUp() != 0;
}

bool IsPrintServerRunning() {
    CBtComIfLock lock;
    return g_btComIf.m_hcrpServer.autoStarted != 0;
}

void RemoveSerialConnection(bool server, DWORD port) {
    g_btComIf.SPPRemoveConnection(nullptr, server ? 1 : 0, port);
}

void Lock() {
    EnterComIfLock();
}

void Unlock() {
    LeaveComIfLock();
}

void SessionLocked(bool locked) {
    if (locked)
        CBtHidApp::UnregisterCoexistenceCallback();
    else
        CBtHidApp::RegisterCoexistenceCallback();
}

}  // namespace HostManager
