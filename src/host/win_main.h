// The entry of the server process and its command line.
#pragma once

#include "win32/windows.h"

// The position just after the first "-" or "/" in `text` (multibyte aware); null at its end.
LPCSTR FindSwitchToken(LPCSTR text, LPCSTR separators);

enum class RegistrationCommand { None, Register, Unregister };
// "RegServer" or "UnregServer", in any letter case, as the whole rest of the command line after
// a "-" or "/"; anything else (also a word followed by more text) serves.
RegistrationCommand FindRegistrationCommand(LPCSTR commandLine);

// Registers or unregisters (the result is the exit code, 0 or 1) or runs the server until it
// stops (0).
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
