// What the automation classes ask of the server host and of the connection manager. The host
// fills these at start-up; tests fill their own. An unset entry is a service that is not there.
#pragma once

#include "win32/types.h"

struct AutomationHostServices {
    // Starts the stack on the thread that runs the stack's timer (BtCom::Initialize).
    void (*initializeStack)() = nullptr;
    // The stack's stop on a client's word: the connection manager's shutdown, then the stop
    // (BtCom::Stop).
    void (*stopStack)() = nullptr;
    // The connection manager's configuration re-read: a BtResult, negative on failure.
    LONG (*resetConfiguration)() = nullptr;
    // The connection manager's global lock (CBtComIfLock), taken and released.
    void (*lockManager)() = nullptr;
    void (*unlockManager)() = nullptr;
};

void SetAutomationHostServices(const AutomationHostServices& services);
const AutomationHostServices& HostServices();
