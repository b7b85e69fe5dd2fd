// The configuration steps the host runs once at start-up, on its main thread, before it
// registers its classes and starts the stack.
#pragma once

#include "win32/windows.h"

// The default printer as the process last saw it: set at start-up.
struct DefaultPrinterState {
    char name[MAX_PATH] = {};
    char port[MAX_PATH] = {};
    int usable = 0;
};
extern DefaultPrinterState g_defaultPrinter;

// Calls an export of the suite's service configuration library, with the argument 0 when
// `withFlags`; a missing library or export is skipped.
void CallServiceConfiguration(const char* function, bool withFlags);

// The user's configuration brought up to date with the machine's template, the suite's service
// configuration, the default printer read, old devices aged out, the setup wizard registered.
void RunStartupConfiguration();
