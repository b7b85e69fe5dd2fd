// The port-table kind of a serial-family client by its service class.
#pragma once

#include "win32/types.h"

// The port-table kind of the client of a serial-family class (0x1101, 0x1102, 0x1103, 0x1111);
// kPortEmpty for the others.
DWORD AppKindFromUuid(WORD uuid16);
