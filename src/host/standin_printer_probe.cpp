// STAND-IN: see standin_printer_probe.h.
#include "host/standin_printer_probe.h"

int ProbeDefaultPrinter(char* name, char* port, int) {
    name[0] = '\0';
    port[0] = '\0';
    return 0;
}
