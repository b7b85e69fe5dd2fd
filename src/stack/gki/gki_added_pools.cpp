// Pools added and removed at run time on the heap, and the consistency check of a pool. The
// fixed pools are built once over the static arena; an added pool takes the first empty entry
// of the pool table and its own heap area, addressed through the offsets of gki_internal.h.
#include <new>

#include "stack/gki/gki.h"
#include "stack/gki/gki_internal.h"

using namespace gki;

namespace {

// The largest user area a pool can have: sizes are kept in 16 bits as a multiple of 4.
constexpr uint32_t kMaxBufferSize = 0xFFFC;
constexpr uint32_t kAreaLead = sizeof(GkiBuffer);

}  // namespace

uint8_t GKI_add_pool(uint16_t size, uint16_t count) {
    BuildPoolsOnce();
    const uint32_t bufferSize = (static_cast<uint32_t>(size) + 3) & ~3u;
    // The first header sits one header into the area, as in the arena: its user area is then
    // aligned.
    const uint64_t bytes = kAreaLead + static_cast<uint64_t>(StrideFor(bufferSize)) * count;
    if (size == 0 || bufferSize > kMaxBufferSize || count == 0 || bytes > kHeapAreaSpan)
        return GKI_INVALID_POOL;
    // The area is allocated before the lock: nothing slow runs under it.
    auto* area = new (std::align_val_t{kUserAlign}, std::nothrow) uint8_t[bytes];
    if (area == nullptr)
        return GKI_INVALID_POOL;
    uint8_t id = GKI_INVALID_POOL;
    GKI_lock();
    for (uint8_t p = 0; p < GKI_NUM_POOLS && id == GKI_INVALID_POOL; ++p)
        if (pools[p].total == 0 && pools[p].stride == 0)
            id = p;
    if (id != GKI_INVALID_POOL) {
        heapAreas[id].size = static_cast<uint32_t>(bytes);
        heapAreas[id].base.store(area);
        BuildPool(id, HeapAreaOffset(id) + kAreaLead, static_cast<uint16_t>(bufferSize), count);
    }
    GKI_unlock();
    if (id == GKI_INVALID_POOL)
        ::operator delete[](area, std::align_val_t{kUserAlign});
    return id;
}

void GKI_remove_pool(uint8_t pool_id) {
    BuildPoolsOnce();
    if (pool_id >= GKI_NUM_POOLS)
        return;
    uint8_t* freed = nullptr;
    bool busy = false;
    GKI_lock();
    GkiPool& pool = pools[pool_id];
    if (pool.stride != 0) {
        busy = pool.in_use > 0;
        if (!busy) {
            pool = GkiPool{};
            // A fixed pool's area is part of the static arena: only a heap area is freed.
            freed = heapAreas[pool_id].base.exchange(nullptr);
            heapAreas[pool_id].size = 0;
        }
    }
    GKI_unlock();
    if (busy)
        GKI_Exception(GKI_ERR_DELETE_BAD_POOL, "Deleting bad pool");
    if (freed != nullptr)
        ::operator delete[](freed, std::align_val_t{kUserAlign});
}

bool GKI_check_pools(uint8_t pool_id, const GkiQueue* queue, uint16_t expected_in_use) {
    BuildPoolsOnce();
    if (pool_id >= GKI_NUM_POOLS || queue == nullptr)
        return false;
    GKI_lock();
    const GkiPool& pool = pools[pool_id];
    // Walks are bounded by the slot count, so a list that loops ends the check.
    uint32_t freeSlots = 0;
    for (uint32_t at = pool.free_first; at != 0 && freeSlots <= pool.total; at = HeaderAt(at)->next)
        ++freeSlots;
    uint32_t queued = 0;
    bool intact = true;
    for (void* b = queue->first; b != nullptr && intact && queued <= queue->count;
         b = GKI_queue_next(b)) {
        ++queued;
        // A broken buffer ends the walk: its link cannot be trusted.
        intact = CheckBuffer(b) == BufferCheck::kOk && HeaderOf(b)->state == GKI_BUF_QUEUED;
    }
    const bool ok = freeSlots == static_cast<uint32_t>(pool.total - pool.in_use) &&
                    queued == queue->count && intact && pool.in_use == expected_in_use;
    GKI_unlock();
    return ok;
}
