// The connection manager (CBtComIf) is not part of the build yet: until it is, the stack runs
// without it (no radio-up path, so no DeviceStatus from the radio), the delayed-device sweep
// and copy-data reports do nothing, and IBTMApi::ResetConfiguration answers E_NOTIMPL (its
// CBtComIf::ResetConfiguration is not bound). Each entry
// below names the manager operation it stands for.
#include "host/manager_link.h"

#include "stack/driver/bt_stack.h"

namespace HostManager {

void InstallStackHooks() {
    // CBtComIf::Init (second tick); the manager's shutdown and suspend path, resume and
    // suspend query; its radio state callback raises CBTMApi::BroadcastDeviceStatus.
    BtStack_SetLayerHooks(StackLayerHooks{});
}

void DelayedDeviceExpire() {
    // CBtComIf::DelyedDeviceExpire
}

BOOL HandleCopyData(HWND, COPYDATASTRUCT*) {
    // CBtComIf::HandleCopyData
    return FALSE;
}

bool IsRadioUp() {
    // CBtComIf::IsRadioUp
    return false;
}

void Lock() {
    // CBtComIfLock
}

void Unlock() {}

}  // namespace HostManager
