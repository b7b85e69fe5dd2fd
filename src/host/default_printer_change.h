// A change of the user's default printer as the hidden window receives it (WM_SETTINGCHANGE):
// the held default printer is read again and, when it changed and the radio is up, the
// services' configuration is reset so that the printing service follows the new printer.
#pragma once

#include "win32/windows.h"

struct PrinterChangeHooks {
    bool (*isRadioUp)() = nullptr;
    // Whether the print server that the manager started itself runs.
    bool (*isPrintServerRunning)() = nullptr;
    LONG (*resetConfiguration)() = nullptr;
};
// Null hooks put the connection manager's own operations back.
void SetPrinterChangeHooks(const PrinterChangeHooks& hooks);

void OnDefaultPrinterChange();
