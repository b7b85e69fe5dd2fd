// Where COM port n of this host lives: "<MORVANE_HOME>/dev/COMn", a link to a terminal device
// (a virtual port's pseudo-terminal, or a real modem's tty the user linked there).
#pragma once

#include "win32/types.h"

#include <string>

// The link programs open for COM port `port`.
std::string ComPortLinkPath(DWORD port);

// The device the link of COM port `port` resolves to, when it is a character device under
// /dev; empty for port 0, a missing or dangling link, or anything else.
std::string ComPortDevicePath(DWORD port);
