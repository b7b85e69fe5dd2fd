// COM-port arrival and removal as the hidden window receives them (WM_DEVICECHANGE with
// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a port record): a port named "COM<n>" is
// passed to the stack, which takes it up or lets it go when it is the radio's serial port.
#pragma once

#include "win32/windows.h"

struct PortChangeHooks {
    // The suite's service configuration, run before an arrived port reaches the stack.
    void (*configureServices)() = nullptr;
    void (*arrival)(int port) = nullptr;
    void (*removal)(int port) = nullptr;
};
// Null hooks put the defaults back: the suite's CARVELL_ConfigureServices (0) and the stack's
// BtStack_OnComPortArrival and BtStack_OnComPortRemoval.
void SetPortChangeHooks(const PortChangeHooks& hooks);

// The COM number in a port record; false for no record, another device type, a record whose
// size does not hold a terminated name, or a name without "COM" followed by a number.
bool ComPortOfRecord(LPARAM record, int* port);
// DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE; anything else is left alone.
void OnPortDeviceChange(WPARAM event, LPARAM record);
