// The classes the server registers, in registration order: the management object and the trace
// control first, then the profile, discovery, security and object exchange classes. Each has its
// contract page in docs/automation.
#pragma once

#include "win32/com/com.h"

#include <span>

struct ObjectMapEntry {
    const com::ClassDesc& desc;
    IClassFactory* (*factory)();  // a new reference
};

std::span<const ObjectMapEntry> ObjectMap();
