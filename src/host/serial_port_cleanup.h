// Clean-up of serial-port settings whose virtual COM port has gone. A device-node change arms
// window timer 444 (5 s, once); when it fires, at most one serial-port application or one
// serial-port service bound to a vanished port is deleted, with the shortcuts that point at
// vanished ports, and the management objects hear ConfigurationReset.
#pragma once

#include "platform/installer_library.h"
#include "win32/windows.h"

inline constexpr UINT_PTR kSerialCleanupTimer = 444;
inline constexpr UINT kSerialCleanupDelayMs = 5000;

struct SerialCleanupHooks {
    // Fills table[n] non-zero for each installed virtual COM port n (0..126); false when the
    // ports cannot be listed, and then nothing is deleted.
    bool (*enumeratePorts)(BYTE* table) = nullptr;
    bool (*isRadioUp)() = nullptr;
    // The manager's SPPRemoveConnection: no requester, the server flag, the port.
    void (*removeConnection)(bool server, DWORD port) = nullptr;
};
void SetSerialCleanupHooks(const SerialCleanupHooks& hooks);

// WM_DEVICECHANGE with DBT_DEVNODES_CHANGED: arms the timer unless it is armed or the suite's
// device installer is at work ("BtDevAdded" exists).
void OnDeviceNodesChanged(HWND window);
void CALLBACK AutoDeleteSppTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
// The timer's flag, for tests that start over.
void ResetSerialCleanupState();
