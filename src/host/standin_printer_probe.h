// STAND-IN for the printer utilities' default-printer probe, until they exist: this system has
// no default printer yet. Replace this file and standin_printer_probe.cpp with the real probe.
#pragma once

#include "win32/types.h"

// Fills the default printer's name and port (MAX_PATH bytes each) and answers whether it is
// usable; with `probe` set, may probe the printers' device ids first. The stand-in answers
// "none": both texts empty and 0.
int ProbeDefaultPrinter(char* name, char* port, int probe);
