// Taking the manager's objects out of its tables. Objects leave their tables under the lock
// and are deleted after it is left: a destructor may wait for a stack reader thread (a dial-up
// client waits for its link to go down), and that thread may itself wait for the lock.
#pragma once

#include "connmgr/bt_comif.h"
#include "profiles/base/doomed_objects.h"

// Empties a port-table entry; its object, when of a kind the manager owns, goes to `doomed`.
void DetachPortEntry(PortTableEntry& entry, DoomedObjects& doomed);

// Moves every object the manager owns out of its tables, in the radio-down order: the audio
// sink, the port table, then the FTP server and clients, the OPP server and client, the imaging
// servers, the BPP server, the sync server and client, the dial-up, HCRP and fax servers, the
// LAN access service, the hands-free, headset and audio gateway services.
void DetachAllObjects(CBtComIf& m, DoomedObjects& doomed);

// The HCRP server with the print-mode imaging and BPP servers that run beside it.
void DetachPrintServers(CBtComIf& m, DoomedObjects& doomed);
