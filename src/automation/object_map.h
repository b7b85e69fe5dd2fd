// The classes the server registers, in registration order: the management object and the trace
// control first, then the profile, discovery, security and object exchange classes, each of
// which has its contract page in docs/automation.
#pragma once

#include "win32/com/com.h"

#include <span>

struct ObjectMapEntry {
    const com::ClassDesc& desc;
    IClassFactory* (*factory)();  // a new reference
};

// The whole map.
std::span<const ObjectMapEntry> ObjectMap();
// The part of the map whose classes have a contract page: all but the first two.
std::span<const ObjectMapEntry> ContractClasses();
