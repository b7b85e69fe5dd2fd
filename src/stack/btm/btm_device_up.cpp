#include "stack/btm/btm_device_up.h"

#include "drivers/interface/btm_codes.h"
#include "stack/driver/driver_channel.h"

#include <mutex>

namespace {

enum class Kept : uint8_t { Unknown, Up, Down };

// A leaf lock: nothing is called while it is held.
struct DeviceUpState {
    std::mutex lock;
    uint64_t generation = 1;  // moves on with every device event and every mask the driver took
    bool heard = false;       // the reader's mask holds every device event
    Kept kept = Kept::Unknown;
};

DeviceUpState& State() {
    static DeviceUpState state;
    return state;
}

}  // namespace

bool BTM_KnownDeviceUp(BOOL* up) {
    // A stopped stack and a lost driver answer "down" through the full query as well, without a
    // request; what was kept before them may be stale once the stack starts again.
    if (BtStack_IsStopped() || BtStack_DriverLost())
        return false;
    DeviceUpState& s = State();
    std::lock_guard lock(s.lock);
    if (!s.heard || s.kept == Kept::Unknown)
        return false;
    *up = s.kept == Kept::Up ? TRUE : FALSE;
    return true;
}

uint64_t BtmDeviceUpTicket() {
    DeviceUpState& s = State();
    std::lock_guard lock(s.lock);
    return s.generation;
}

void BtmKeepDeviceUp(uint64_t ticket, bool up) {
    DeviceUpState& s = State();
    std::lock_guard lock(s.lock);
    if (s.heard && ticket == s.generation)
        s.kept = up ? Kept::Up : Kept::Down;
}

void BtmDeviceEventSeen(DWORD code) {
    DeviceUpState& s = State();
    std::lock_guard lock(s.lock);
    ++s.generation;
    s.kept = code == BTM_EVT_DEVICE_REMOVED || code == BTM_EVT_DEVICE_DISABLED ? Kept::Down
                                                                                : Kept::Unknown;
}

void BtmDeviceEventsHeard(bool heard) {
    DeviceUpState& s = State();
    std::lock_guard lock(s.lock);
    if (heard && s.heard)
        return;  // heard without a gap (another event's bit changed): what was kept stands
    ++s.generation;
    s.heard = heard;
    s.kept = Kept::Unknown;
}
