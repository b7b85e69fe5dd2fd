// Which driver and transport names the stack uses: the Windows NT family (NT 4, 2000, XP) or
// the 95/98/Me family with its ".VXD" device names and shared reader handle.
#pragma once

int GetOsClass();

inline bool StackIsNtFamily() { return GetOsClass() >= 4; }
