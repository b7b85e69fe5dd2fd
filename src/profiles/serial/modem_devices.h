// The suite's modem devices on virtual COM ports, as the device library lists them: the
// Bluetooth modem (dial-up client), null modem (LAN access client) and fax modem (fax client).
// Their hardware ids are the ones the device installer records.
#pragma once

#include "win32/types.h"

#include <string>

class CBtModemUtils;

struct SuiteModem {
    const char* hardwareId;
    BYTE installerCode;  // the installer request that makes it
};
inline constexpr SuiteModem kBluetoothModem = {"KELKRX\\BTMODEM", 161};
inline constexpr SuiteModem kNullModem = {"KELKRX\\BTNULLMODEM", 163};
inline constexpr SuiteModem kFaxModem = {"KELKRX\\BTFAXMODEM", 165};

// The COM port of the last listed modem with the modem's hardware id; 0 when none is listed.
DWORD FindSuiteModemPort(const CBtModemUtils& modems, const SuiteModem& modem);
// As FindSuiteModemPort; when none is listed, asks the installer for one and looks again.
// `installedNow` (may be null) tells whether it came by that request.
DWORD EnsureSuiteModemPort(const SuiteModem& modem, bool* installedNow);
// The COM port of a listed modem whose device path (its "<MORVANE_HOME>/dev/COMn" link) is
// `device`; 0 when none is.
DWORD ModemPortOfDevice(const std::string& device);
