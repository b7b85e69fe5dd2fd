#include "host/printer_change_source.h"

#include "win32/print_spooler.h"

#include <vector>

std::string ReadPrinterSettings() {
    char device[3 * MAX_PATH];
    GetProfileStringA("windows", "device", "", device, sizeof device);
    std::string settings = device;
    std::vector<win32::SpoolerPrinter> printers;
    if (!win32::EnumLocalPrinters(&printers)) {
        // A scheduler that comes back may come back with other settings.
        return settings + "\n(no scheduler)";
    }
    for (const win32::SpoolerPrinter& p : printers)
        settings += "\n" + p.name + "\t" + p.port;
    return settings;
}

bool PrinterSettingsWatch::Changed() {
    std::string now = ReadPrinterSettings();
    if (now == last_)
        return false;
    last_ = std::move(now);
    return true;
}

PrinterChangeSource::~PrinterChangeSource() {
    Stop();
}

bool PrinterChangeSource::Start(HWND window) {
    if (thread_.joinable())
        return true;
    stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent_)
        return false;
    thread_ = std::thread([window, stop = stopEvent_] {
        PrinterSettingsWatch watch;
        while (WaitForSingleObject(stop, kPrinterPollMs) == WAIT_TIMEOUT)
            if (watch.Changed())
                PostMessageA(window, WM_SETTINGCHANGE, 0, 0);
    });
    return true;
}

void PrinterChangeSource::Stop() {
    if (!thread_.joinable())
        return;
    SetEvent(stopEvent_);
    thread_.join();
    CloseHandle(stopEvent_);
    stopEvent_ = nullptr;
}
