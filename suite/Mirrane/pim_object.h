// What the library knows about one parsed object: its type from its outer component, its
// display name, its UID, and splitting a calendar of several entries into one object each.
#pragma once

#include "suite/Mirrane/vobject.h"

#include <string>
#include <vector>

namespace mirrane {

// OSIF_TYPE_* of an outer component, OSIF_TYPE_NONE when it is none of the four.
int ObjectTypeOf(const Component& component);
// Contacts: FN, else the name parts of N; calendar: the SUMMARY of the first entry; notes:
// SUMMARY, else the first line of BODY; messages: the "Subject:" line of the body.
std::string ObjectName(const Component& component);
// The UID of the object (of its first entry for a calendar); empty when it has none.
std::string ObjectUid(const Component& component);
// Gives the object a UID when it has none (vdir readers expect one per item).
void EnsureUid(Component& component, const std::string& uid);
// A calendar holding several events or to-dos becomes one calendar per entry, each with the
// calendar's own properties and time zones; any other object stays whole.
std::vector<Component> SplitEntries(Component component);
// Every property of the object, its children's after its own, depth first.
std::vector<const Property*> AllProperties(const Component& component);

}  // namespace mirrane
