#include "profiles/base/profile_slots.h"

namespace {

// Constant-initialised, so that it is empty before any static constructor (the manager's among
// them) runs.
constinit ProfileSlots s_slots;

}  // namespace

void SetProfileSlots(const ProfileSlots& slots) {
    s_slots = slots;
}

const ProfileSlots& ManagerSlots() {
    return s_slots;
}
