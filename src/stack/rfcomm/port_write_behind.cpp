#include "stack/rfcomm/port_write_behind.h"

#include "drivers/interface/port_codes.h"
#include "drivers/interface/port_records.h"
#include "platform/trace.h"
#include "stack/driver/driver_channel.h"
#include "stack/rfcomm/port.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace port_write_behind {
namespace {

struct WriteState {
    // Held across the port's write request and across the wait for the answer of the write
    // still out, both of which the driver answers at once: a port's writes keep their order
    // and one is out at a time.
    std::mutex lock;
    std::unique_ptr<win32::PendingReply> out;  // the write sent without waiting
    WORD outLength = 0;                         // what its caller was told the port took
    bool roomKnown = false;
    DWORD room = 0;  // what the peer's queue takes for certain, when known
};

WriteState g_states[PORT_MAX_HANDLES];

WriteState& Of(WORD handle) {
    return g_states[handle - 1];
}

// Learns the room from a write's answer; an answer without it leaves the room unknown. What
// the port took is returned (0 for a failed or short answer).
WORD Learn(WriteState& s, const win32::DeviceReply& reply) {
    s.roomKnown = false;
    if (!reply.ok || reply.out.size() < sizeof(PortWriteReply))
        return 0;
    PortWriteRoomReply answer{};
    std::memcpy(&answer, reply.out.data(), std::min(reply.out.size(), sizeof answer));
    if (reply.out.size() >= sizeof(PortWriteRoomReply)) {
        s.roomKnown = true;
        s.room = answer.room;
    }
    return answer.written;
}

// Takes the answer of the write still out. Caller holds s.lock.
void SettleLocked(WORD handle, WriteState& s) {
    if (!s.out)
        return;
    const win32::DeviceReply reply = s.out->Wait();
    s.out.reset();
    const WORD taken = Learn(s, reply);
    // A port whose link ended under the write takes less than its room promised; the caller
    // hears of the end from the port's events.
    if (!reply.ok || taken < s.outLength)
        BT_TRACE_IF(g_rfcommTraceLevel, 1,
                    "PORT_WriteData() handle:%d the port took %d of %d bytes written ahead, error 0x%x",
                    handle, taken, s.outLength, reply.ok ? 0 : reply.error);
}

}  // namespace

bool Write(WORD handle, std::span<const BYTE> request, WORD length, WORD* written) {
    *written = 0;
    WriteState& s = Of(handle);
    std::lock_guard held(s.lock);
    SettleLocked(handle, s);
    const bool fits = s.roomKnown && length <= s.room;
    auto pending = BtStack_Post(IOCTL_PORT_WRITE, request.data(),
                                static_cast<DWORD>(request.size()), sizeof(PortWriteRoomReply));
    if (!pending) {
        s.roomKnown = false;
        return false;
    }
    if (fits) {
        s.out = std::move(pending);
        s.outLength = length;
        s.room -= length;
        *written = length;
        return true;
    }
    const win32::DeviceReply reply = pending->Wait();
    const WORD taken = Learn(s, reply);
    if (!reply.ok) {
        SetLastError(reply.error ? reply.error : ERROR_GEN_FAILURE);
        return false;
    }
    *written = std::min(taken, length);
    return true;
}

void Settle(WORD handle) {
    WriteState& s = Of(handle);
    std::lock_guard held(s.lock);
    SettleLocked(handle, s);
}

void Discard(WORD handle) {
    WriteState& s = Of(handle);
    std::lock_guard held(s.lock);
    SettleLocked(handle, s);
    s.roomKnown = false;
}

void DiscardAll() {
    for (WORD h = 1; h <= PORT_MAX_HANDLES; ++h)
        Discard(h);
}

}  // namespace port_write_behind
