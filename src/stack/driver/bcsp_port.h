// Finds the COM port of a BCSP radio: the port whose description in the device helper
// library's port list contains the "DeviceDesc" text of the LocalDevice settings.
#pragma once

// The port number, or -1 when it cannot be found.
int BtStack_FindBcspPort();

// Whether port n is the BCSP radio's port.
bool BtStack_IsBcspPort(int port);
