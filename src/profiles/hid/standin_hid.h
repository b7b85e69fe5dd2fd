// STAND-IN for the HID host (see profiles/base/standin.h).
#pragma once

#include "connmgr/requester_callbacks.h"
#include "profiles/base/standin.h"

struct CBtHidAppStatics {
    static void DeviceUp();
    static void DeviceDown();
};

class CBtHidApp : public StandinApp {
  public:
    CBtHidApp(void* owner, HidStateCallback cb, const BYTE* peer, int slot);
    static void DeviceUp() { CBtHidAppStatics::DeviceUp(); }
    static void DeviceDown() { CBtHidAppStatics::DeviceDown(); }
    static void RemoveDevice(const BYTE* peer, DWORD value);
    // 2 when one of the HID links has the address, else 1.
    static DWORD GetConnectionState(const BYTE* peer);
    static void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
};
