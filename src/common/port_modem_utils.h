// The machine's COM ports and modems as the suite's device library lists them, with the
// Bluetooth ones marked: the serial services pick free port numbers from the first, and the
// dial-up, fax and LAN access services and clients pick a real modem from the second. Each is
// built on the caller's stack and read afresh by Refresh.
#pragma once

#include "win32/types.h"

inline constexpr int kPortEntries = 127;  // COM port numbers 0 to 126; 0 is never used
inline constexpr DWORD kMaxModems = 16;
inline constexpr DWORD kNoModem = 16;  // FindModem's answer for none
inline constexpr size_t kDeviceEntrySize = 524;

#pragma pack(push, 1)
// A port entry of the device library.
struct DevicePortEntry {
    char description[260];  // 0
    char hardwareId[260];   // 260
    DWORD comPort;          // 520
};
static_assert(sizeof(DevicePortEntry) == kDeviceEntrySize);
#pragma pack(pop)

struct ComPortEntry {
    DWORD bluetooth;  // 1 for a port of the suite's virtual COM port driver
    DevicePortEntry port;
    DWORD present;
};

struct ModemEntry {
    DWORD bluetooth;               // 1 when the name contains "Bluetooth"
    BYTE entry[kDeviceEntrySize];  // begins with the modem's name; the rest is the library's
};

class CBtPortUtils {
  public:
    CBtPortUtils() = default;
    virtual ~CBtPortUtils() = default;

    // Rebuilds the table from the device library and the system's COM name database; 0, or 1
    // when the library cannot be used.
    int Refresh();
    BOOL IsFree(DWORD n) const;
    BOOL IsBluetooth(DWORD n) const;
    DWORD IsPresent(DWORD n) const;
    // The first free number from `start` up to 126, 0 when none.
    DWORD FindFree(DWORD start) const;
    // The first port from `start` up to 126 whose Bluetooth flag is `bluetooth`, 0 when none.
    DWORD FindPort(DWORD start, DWORD bluetooth) const;
    void ClearPort(DWORD n);

    DWORD m_count = 0;
    ComPortEntry m_entries[kPortEntries] = {};
};

class CBtModemUtils {
  public:
    CBtModemUtils() { Refresh(); }
    virtual ~CBtModemUtils() = default;

    // Reloads the list; 0, or 1 (and an empty list) when the library cannot be used.
    int Refresh();
    // The index of the first entry from `start` whose Bluetooth flag is `bluetooth`; kNoModem
    // when none.
    DWORD FindModem(DWORD bluetooth, DWORD start) const;
    BOOL IsBluetooth(DWORD index) const;
    // The modem's name (the text the entry begins with).
    const char* Name(DWORD index) const;

    DWORD m_count = 0;
    ModemEntry m_entries[kMaxModems] = {};
};
