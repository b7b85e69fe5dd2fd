// Which driver and transport names the stack uses: the Windows NT family (NT 4, 2000, XP) or
// the 95/98/Me family with its ".VXD" device names and shared reader handle. A system the
// version query cannot place (class 0) takes the 95/98/Me path.
#pragma once

#include "platform/os_class.h"

inline bool StackIsNtFamily() {
    return GetOsClass() >= kOsNt4;
}
