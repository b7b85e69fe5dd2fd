// Changes of the user's default printer and of the printer list, turned into WM_SETTINGCHANGE
// for the hidden window, as the system announces a new default printer.
//
// The print spooler is polled: the default can be the user's own choice, kept in the user's
// printing options or environment where the scheduler never sees it, so no scheduler event
// reports every change. A poll reads the default printer's "device" entry and the printers'
// names and ports, two short requests to a local scheduler, once every kPrinterPollMs.
#pragma once

#include "win32/windows.h"

#include <string>
#include <thread>

inline constexpr DWORD kPrinterPollMs = 5000;

// The printer settings a change is judged by, as the print spooler gives them now.
std::string ReadPrinterSettings();

// Remembers the settings it last saw.
class PrinterSettingsWatch {
  public:
    PrinterSettingsWatch() : last_(ReadPrinterSettings()) {}
    // True when the settings differ from those seen before; they are then remembered.
    bool Changed();

  private:
    std::string last_;
};

// Polls on a thread of its own and posts WM_SETTINGCHANGE to the window on every change.
class PrinterChangeSource {
  public:
    PrinterChangeSource() = default;
    ~PrinterChangeSource();
    PrinterChangeSource(const PrinterChangeSource&) = delete;
    PrinterChangeSource& operator=(const PrinterChangeSource&) = delete;

    // The settings are first read on the poll thread, before its first wait.
    bool Start(HWND window);
    void Stop();

  private:
    HANDLE stopEvent_ = nullptr;
    std::thread thread_;
};
