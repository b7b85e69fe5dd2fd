// The fax ports that fax software sends and receives through: a small store of ours in the
// registry (HKLM Software\Kelvorn\BTConfig\FaxPorts\<port>, each with "DeviceName", "Flags"
// (1 may send, 2 may receive) and "Priority" (1 is tried first for sending)). Fax software
// that honours it sends through the Bluetooth fax modem's COM port.
#pragma once

#include "win32/types.h"

inline constexpr char kFaxPortsRoot[] = "Software\\Kelvorn\\BTConfig\\FaxPorts";
inline constexpr DWORD kFaxPortSend = 1;
inline constexpr DWORD kFaxPortReceive = 2;

// Leaves the Bluetooth fax modem alone able to fax out: the Bluetooth modem and null modem
// neither send (moved to the last sending priority first) nor receive, and the fax modem does
// not receive. FALSE when the store does not exist.
BOOL ConfigureFaxPorts();
