// The local printers that the printing services can hand Bluetooth print jobs to: their port
// kinds, whether they are offline, their stored IEEE 1284 device ids and their readiness as a
// parallel-port status byte; and the user's default printer.
//
// The device ids live per user under BtConfig\BTPrintServer, one subkey "%04d" per probed port
// with "IEEE_1284_String" (a 16-bit big-endian length that counts itself, then the id text),
// "IEEE_1284_StringLength", "PrinterPort" and, for a device probed through its interface,
// "PrinterDeviceFilePath".
#pragma once

#include "win32/types.h"

#include <vector>

inline constexpr DWORD kMaxPrinters = 16;
inline constexpr DWORD kNoPrinter = 16;  // FindPrinter's answer for no such printer
inline constexpr size_t kPrinterTextSize = 260;

enum PrinterPortKind : DWORD {
    kPortLpt = 0,
    kPortUsb = 1,  // USB or DOT4
    kPortCom = 2,
    kPortKindNone = 5,  // GetPortKind of an index past the list
};

// The status byte of a ready printer: no error (0x08) and selected (0x10); 0x20 is paper end.
inline constexpr BYTE kPrinterReady = 0x18;

struct PrinterEntry {
    DWORD portKind;
    DWORD offline;
    char portName[kPrinterTextSize];
    char printerName[kPrinterTextSize];
};

class CBtPrinterUtils {
  public:
    // Lists the local printers on LPT, USB, DOT4 and COM ports (at most 16); printers on files
    // and network ports are left out.
    CBtPrinterUtils();
    virtual ~CBtPrinterUtils() = default;

    DWORD FindPrinter(const char* name) const;
    DWORD GetPortKind(DWORD index) const;
    DWORD IsOffline(DWORD index) const;
    const char* PortName(DWORD index) const;
    const char* PrinterName(DWORD index) const;
    // Whether the printer can take Bluetooth print jobs: on an LPT or USB port, not offline,
    // with a stored device id when `requireId`, and a non-zero status byte.
    BOOL IsUsable(const char* name, BOOL requireId) const;
    // The stored device id of the entry's port (empty when none); `devicePath`, when given
    // (kPrinterTextSize bytes), gets the stored device path.
    std::vector<BYTE> Load1284Id(DWORD index, char* devicePath) const;
    // Replaces the stored device ids: first those the devices report themselves (USB printers
    // through sysfs, parallel ports through the parport autoprobe), then, for the USB and LPT
    // printers whose port got none, those the spooler knows.
    void Probe1284Ids() const;
    // The first index from `start` with that port kind; kNoPrinter when none.
    DWORD FindPrinterByKind(DWORD kind, DWORD start) const;
    // Whether the entry's port kind is 4, which no port kind is.
    BOOL HasKind4(DWORD index) const;

    DWORD m_count = 0;
    PrinterEntry m_entries[kMaxPrinters] = {};
};

// Reads the default printer into `name` and `port` (kPrinterTextSize bytes each) and answers
// whether it is usable; with `probe` set, an unusable printer that lacks only its stored id is
// probed for the ids and asked again. 0 when there is no default printer.
BOOL ProbeDefaultPrinter(char* name, char* port, BOOL probe);
// The stored device id of the named printer's port; empty for none or an unknown printer.
std::vector<BYTE> GetPrinter1284Id(const char* name);
// The printer's status byte; 0 for no name. A USB printer with a device path is asked itself
// first; a printer that reports ready is then judged by the spooler's state and jobs.
BYTE GetPrinterStatusByte(const char* name, DWORD kind, const char* devicePath);

// Where the device probes look: the sysfs and procfs roots ("/sys" and "/proc"; tests point
// them at a folder of their own). Null restores the default.
void SetPrinterProbeRoots(const char* sysRoot, const char* procRoot);

// The stored device ids, by port.
void Save1284Data(const std::vector<BYTE>& id, const char* port, const char* devicePath);
void Delete1284Data();

// The printer utilities' own debug lines (at most 512 characters), to standard error.
void PrinterDebugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
