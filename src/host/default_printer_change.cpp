#include "host/default_printer_change.h"

#include "automation/code_semaphore.h"
#include "config/service_cfg.h"
#include "common/comif_trace.h"
#include "common/printer_utils.h"
#include "host/manager_link.h"
#include "host/startup_configuration.h"

#include <cstring>

namespace {

PrinterChangeHooks g_hooks;

bool IsRadioUp() {
    return g_hooks.isRadioUp ? g_hooks.isRadioUp() : HostManager::IsRadioUp();
}

// A printer that is not usable while the print service is meant to start by itself and the
// manager has not started it: the configuration is reset even when nothing else changed, so
// that the service gets its chance with the printer as it is now.
bool ResetIsForced() {
    CBTPrintServiceCfg record;
    if (record.Read() != 0 || !record.m_auto)
        return false;
    return !(g_hooks.isPrintServerRunning ? g_hooks.isPrintServerRunning()
                                          : HostManager::IsPrintServerRunning());
}

}  // namespace

void SetPrinterChangeHooks(const PrinterChangeHooks& hooks) {
    g_hooks = hooks;
}

void OnDefaultPrinterChange() {
    // The probe fills whole printer texts.
    char name[kPrinterTextSize] = {};
    char port[kPrinterTextSize] = {};
    const int usable = ProbeDefaultPrinter(name, port, FALSE) ? 1 : 0;
    const bool radioUp = IsRadioUp();
    const bool forced = usable == 0 && ResetIsForced();
    if (usable == g_defaultPrinter.usable && std::strcmp(name, g_defaultPrinter.name) == 0 &&
        !forced)
        return;
    APP_TRACE(5, "BTMorvane::Default Printer change: %s - Usable?: %d", name, usable);
    static_assert(sizeof g_defaultPrinter.name == sizeof name);
    std::memcpy(g_defaultPrinter.name, name, sizeof name);
    std::memcpy(g_defaultPrinter.port, port, sizeof port);
    g_defaultPrinter.usable = usable;
    if (!radioUp)
        return;
    CodeSemaphoreHold hold;
    try {
        (g_hooks.resetConfiguration ? g_hooks.resetConfiguration
                                    : &HostManager::ResetConfiguration)();
    } catch (...) {
        // The next change tries again; the failure is traced, not raised.
        BtTraceCaughtException("BTMorvane::Default Printer change");
    }
}
