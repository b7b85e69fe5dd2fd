#include "host/startup_configuration.h"

#include "build_paths.h"

#include "common/printer_utils.h"
#include "platform/dll_utils.h"
#include "platform/run_program.h"
#include "platform/startup_config.h"

#include <cstdio>

DefaultPrinterState g_defaultPrinter;

void CallServiceConfiguration(const char* function, bool withFlags) {
    CDllUtils carvell("carvell.dll", false, true);
    FARPROC entry = carvell.GetProcAddress(function);
    if (!entry)
        return;
    if (withFlags)
        reinterpret_cast<int (*)(int)>(entry)(0);
    else
        reinterpret_cast<int (*)()>(entry)();
}

namespace {

// The setup wizard library is registered once, unless the handheld-sync auto-start entry
// says it already is.
void RegisterSetupWizard() {
    HKEY key = nullptr;
    bool present = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "SOFTWARE\\Microsoft\\Windows CE Services\\AutoStartOnConnect", 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
        char value[100];
        DWORD size = sizeof value, type = 0;
        present = RegQueryValueExA(key, "Krx Setup Wizard", nullptr, &type,
                                   reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    if (present)
        return;
    // The suite's folder stands for the system folder that holds the registration tool.
    char program[MAX_PATH];
    std::snprintf(program, sizeof program, "%s/regsvr32", MORVANE_SUITE_DIR);
    RunProgram(program, " /s Lumbrae.dll", 60000);
}

}  // namespace

void RunStartupConfiguration() {
    UserConfigMigration();
    CallServiceConfiguration("CARVELL_DisableOutlookPreFirstRunMessage", false);
    g_defaultPrinter.usable = ProbeDefaultPrinter(g_defaultPrinter.name, g_defaultPrinter.port, 0);
    CallServiceConfiguration("CARVELL_ConfigureServices", true);
    AgeDeviceList();
    RegisterSetupWizard();
}
