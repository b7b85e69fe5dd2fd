// The pool of the suite's virtual COM ports (COM3 to COM126): which are installed (listed by
// the installation library), which are named by a configuration record (a serial port
// application or service record's "ComPortNumber"), which to hand out next, and reserving and
// releasing a port with the device installer.
//
// Every operation reads the tables afresh. On top of them the pool remembers, under its lock,
// the ports it handed out in this process for kComPortHoldMs or until they are released, so
// that two threads are never handed the same port while the first is still writing it into
// its record.
#pragma once

#include "platform/installer_library.h"

#include "win32/types.h"

inline constexpr BYTE kFirstPoolPort = 3;
inline constexpr BYTE kLastPoolPort = 126;
// How long a port handed out stays taken without a record naming it.
inline constexpr DWORD kComPortHoldMs = 60000;
inline constexpr size_t kComDbSize = 32;  // bit n-1 stands for COMn

struct ComPortTables {
    int installed[kComPortTableSize];  // 1: a virtual port of that number is installed and free
    int used[kComPortTableSize];       // 1: a record names it, or the pool holds it for a caller
};

// A port from 3 to 126, or 0 when none is free. A non-zero hint is taken as it is: not
// checked and not reserved. With no free port the installer is asked for more (on the NT
// family), *askedForPorts (may be null) is set and the pool looks once more. With `reserve`
// the port is also reserved with the installer.
BYTE AllocateComPort(BYTE hint, BOOL reserve, BOOL* askedForPorts);
// Gives a port back to the pool; with `unreserve` also gives its reservation back.
void ReleaseComPort(BYTE port, BOOL unreserve);
// Fills the kComPortTableSize entries with the installed-port table; false when the ports
// could not be listed (no installation library), the table then left empty.
bool EnumInstalledComPorts(int* table);
// Fills the kComPortTableSize entries with the used-port table.
void EnumUsedComPorts(int* table);
ComPortTables RefreshComPortTables();

// Makes sure the user's client record of a service class has a port: a serial port client gets
// one from the pool; LAN access (0x1102), dial-up (0x1103) and fax (0x1111) clients get theirs
// from the installer. 0 when that failed; 1 otherwise (also for every other class).
int EnsureAppComPort(DWORD serviceClass);
int CountFreeComPorts();
// Ports 3..126 into ports (room for kComPortTableSize) with their number in *count.
void ListFreeComPorts(BYTE* ports, int* count);
void ListInstalledComPorts(BYTE* ports, int* count);
// As AllocateComPort without a hint, passing over the ports set in a 32-byte ComDB bitmap; on
// the NT family MergeComDb asks for more ports when none is free.
BYTE AllocateComPortAvoiding(const BYTE bitmap[kComDbSize], BOOL reserve);
// Adds the bitmap to the system's ComDB while the installer makes more ports, then gives the
// caller's bits back and keeps the installer's new ones.
void MergeComDb(const BYTE bitmap[kComDbSize]);
