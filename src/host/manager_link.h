// The connection manager as the server host reaches it. Every call the host makes into the
// manager goes through here, so that its entry points are bound in one place.
#pragma once

#include "win32/windows.h"

namespace HostManager {

// Gives the stack the manager's start (second tick), shutdown, suspend, resume and suspend
// query, and the manager's radio state reports the management object's DeviceStatus.
void InstallStackHooks();
// Window timer 1: the sweep of the delayed-device table.
void DelayedDeviceExpire();
// An external application's connection report; non-zero when handled.
BOOL HandleCopyData(HWND sender, COPYDATASTRUCT* data);
bool IsRadioUp();
// Whether the print server that the manager started itself (not one a client asked for) runs.
bool IsPrintServerRunning();
// The configuration re-read: a BtResult, negative on failure.
LONG ResetConfiguration();
// SPPRemoveConnection without a requester: the server or the client object of a COM port.
void RemoveSerialConnection(bool server, DWORD port);
void Lock();
void Unlock();
// The user's session was locked (true) or unlocked: the HID host's coexistence callback is
// withdrawn while it is locked.
void SessionLocked(bool locked);

}  // namespace HostManager
