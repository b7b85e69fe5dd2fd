#include "stack/rfcomm/port_read_ahead.h"

#include "stack/rfcomm/port.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace port_read_ahead {
namespace {

// Larger than the driver's receive queue, so that a read that empties the queue comes back
// short and says so.
constexpr DWORD kDriverReadSize = kEventDataRoom;

struct Kept {
    std::mutex lock;  // held across the driver read: reads of one port keep their order
    std::vector<BYTE> bytes;
    size_t start = 0;
    bool drained = false;    // the last driver read emptied the driver's queue
    uint64_t drainedAt = 0;  // data events counted when that read was sent
    std::atomic<uint64_t> dataEvents{0};
};

Kept g_kept[PORT_MAX_HANDLES];

Kept& Of(WORD handle) {
    return g_kept[handle - 1];
}

void Clear(Kept& k) {
    k.bytes.clear();
    k.bytes.shrink_to_fit();  // an idle port keeps no buffer
    k.start = 0;
    k.drained = false;
}

}  // namespace

bool Read(WORD handle, BYTE* out, DWORD maxLength, DWORD* count, const DriverRead& driverRead) {
    *count = 0;
    Kept& k = Of(handle);
    std::lock_guard held(k.lock);
    if (k.start == k.bytes.size()) {
        const uint64_t events = k.dataEvents.load();
        if (k.drained && k.drainedAt == events) {
            k.drained = false;  // once: a port without data events asks the driver next time
            return true;
        }
        k.bytes.resize(kDriverReadSize);
        k.start = 0;
        DWORD returned = 0;
        if (!driverRead(k.bytes.data(), kDriverReadSize, &returned)) {
            Clear(k);
            return false;
        }
        k.bytes.resize(std::min(returned, kDriverReadSize));
        k.drained = returned < kDriverReadSize;
        k.drainedAt = events;
    }
    const size_t n = std::min<size_t>(maxLength, k.bytes.size() - k.start);
    if (n)
        std::memcpy(out, k.bytes.data() + k.start, n);
    k.start += n;
    *count = static_cast<DWORD>(n);
    return true;
}

void NoteDataEvent(WORD handle, const BYTE* data, DWORD size) {
    Kept& k = Of(handle);
    if (size == 0) {
        k.dataEvents.fetch_add(1);
        return;
    }
    // A read of the port that is under way finishes first: what it brings came before these.
    std::lock_guard held(k.lock);
    k.bytes.erase(k.bytes.begin(), k.bytes.begin() + static_cast<ptrdiff_t>(k.start));
    k.start = 0;
    k.bytes.insert(k.bytes.end(), data, data + size);
    k.drained = true;
    k.drainedAt = k.dataEvents.fetch_add(1) + 1;
}

void Discard(WORD handle) {
    Kept& k = Of(handle);
    std::lock_guard held(k.lock);
    Clear(k);
}

void DiscardAll() {
    for (WORD h = 1; h <= PORT_MAX_HANDLES; ++h)
        Discard(h);
}

DWORD Held(WORD handle) {
    Kept& k = Of(handle);
    std::lock_guard held(k.lock);
    return static_cast<DWORD>(k.bytes.size() - k.start);
}

}  // namespace port_read_ahead
