// The buffer pools: one static arena, four fixed pools carved out of it, get and free.
#include <cstring>
#include <mutex>

#include "stack/gki/gki.h"
#include "stack/gki/gki_internal.h"

namespace gki {
namespace {


// The first header sits 8 bytes into the arena, so that its user area is aligned and offset 0
// is never a header (0 ends a list).
constexpr uint32_t kArenaLead = sizeof(GkiBuffer);

constexpr uint32_t ArenaSize() {
    uint32_t size = kArenaLead;
    for (int p = 0; p < GKI_NUM_FIXED_POOLS; ++p)
        size += StrideFor(GKI_POOL_SIZES[p]) * GKI_POOL_COUNTS[p];
    return size;
}

alignas(kUserAlign) uint8_t arena[ArenaSize()];
static_assert(ArenaSize() <= kHeapAreasStart, "the heap areas' offsets begin behind the arena");
std::once_flag pools_built;

}  // namespace

HeapArea heapAreas[GKI_NUM_POOLS];

uint8_t* BytesAt(uint32_t offset) {
    if (offset < kHeapAreasStart)
        return arena + offset;
    const uint32_t p = (offset - kHeapAreasStart) / kHeapAreaSpan;
    return heapAreas[p].base.load() + (offset - HeapAreaOffset(static_cast<uint8_t>(p)));
}

void BuildPool(uint8_t pool_id, uint32_t area_start, uint16_t size, uint16_t count) {
    GkiPool& pool = pools[pool_id];
    pool.buffer_size = static_cast<uint16_t>((size + 3) & ~3u);
    pool.stride = static_cast<uint16_t>(StrideFor(pool.buffer_size));
    pool.total = count;
    pool.in_use = 0;
    pool.highest_in_use = 0;
    pool.area_start = area_start;
    pool.area_end = area_start + static_cast<uint32_t>(pool.stride) * count;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t offset = area_start + static_cast<uint32_t>(pool.stride) * i;
        GkiBuffer* header = HeaderAt(offset);
        header->pool_id = pool_id;
        header->owner_task = GKI_OWNER_NONE;
        header->state = GKI_BUF_FREE;
        header->type = 0;
        header->next = (i + 1 < count) ? offset + pool.stride : 0;
        const uint32_t trailer = GKI_BUFFER_TRAILER;
        std::memcpy(BytesAt(offset + sizeof(GkiBuffer) + pool.buffer_size), &trailer,
                    sizeof(trailer));
    }
    pool.free_first = count ? area_start : 0;
    pool.free_last = count ? area_start + static_cast<uint32_t>(pool.stride) * (count - 1) : 0;
}

namespace {

// The pool whose area holds the header at `offset` on a slot boundary; -1 when none does.
int PoolOfHeader(uint32_t offset) {
    for (int p = 0; p < GKI_NUM_POOLS; ++p) {
        const GkiPool& pool = pools[p];
        if (pool.total == 0 || offset < pool.area_start || offset >= pool.area_end)
            continue;
        return (offset - pool.area_start) % pool.stride == 0 ? p : -1;
    }
    return -1;
}

// The offset of an address inside the arena or inside a pool area on the heap; 0 when it lies
// in neither (or in the arena's lead, where no header is).
uint32_t OffsetOfAddress(uintptr_t address) {
    auto base = reinterpret_cast<uintptr_t>(arena);
    if (address >= base + kArenaLead && address < base + sizeof(arena))
        return static_cast<uint32_t>(address - base);
    for (uint8_t p = 0; p < GKI_NUM_POOLS; ++p) {
        auto area = reinterpret_cast<uintptr_t>(heapAreas[p].base.load());
        if (area != 0 && address >= area && address < area + heapAreas[p].size)
            return HeapAreaOffset(p) + static_cast<uint32_t>(address - area);
    }
    return 0;
}

// Offset of the header in front of `user_area`, or 0 when the address is outside every area.
uint32_t HeaderOffsetOf(const void* user_area) {
    auto address = reinterpret_cast<uintptr_t>(user_area);
    if (address < sizeof(GkiBuffer))
        return 0;
    return OffsetOfAddress(address - sizeof(GkiBuffer));
}

void* TakeFrom(GkiPool& pool) {
    if (pool.in_use >= pool.total || pool.free_first == 0)
        return nullptr;
    GkiBuffer* header = HeaderAt(pool.free_first);
    pool.free_first = header->next;
    if (pool.free_first == 0)
        pool.free_last = 0;
    if (++pool.in_use > pool.highest_in_use)
        pool.highest_in_use = pool.in_use;
    header->next = 0;
    header->owner_task = GKI_get_task_id();
    header->state = GKI_BUF_TAKEN;
    header->type = 0;
    return UserAreaOf(header);
}

}  // namespace

GkiPool pools[GKI_NUM_POOLS];

void BuildPoolsOnce() {
    std::call_once(pools_built, [] {
        uint32_t start = kArenaLead;
        for (uint8_t p = 0; p < GKI_NUM_FIXED_POOLS; ++p) {
            BuildPool(p, start, GKI_POOL_SIZES[p], GKI_POOL_COUNTS[p]);
            start = pools[p].area_end;
        }
    });
}

GkiBuffer* HeaderAt(uint32_t offset) {
    return reinterpret_cast<GkiBuffer*>(BytesAt(offset));
}

uint32_t OffsetOf(const GkiBuffer* header) {
    return OffsetOfAddress(reinterpret_cast<uintptr_t>(header));
}

GkiBuffer* HeaderOf(const void* user_area) {
    return HeaderAt(HeaderOffsetOf(user_area));
}

void* UserAreaOf(GkiBuffer* header) {
    return header + 1;
}

int SlotPoolOf(const void* user_area) {
    uint32_t offset = HeaderOffsetOf(user_area);
    return offset ? PoolOfHeader(offset) : -1;
}

BufferCheck CheckBuffer(const void* user_area) {
    int pool_id = SlotPoolOf(user_area);
    if (pool_id < 0)
        return BufferCheck::kCorrupted;
    uint32_t offset = HeaderOffsetOf(user_area);
    uint32_t trailer;
    std::memcpy(&trailer, BytesAt(offset + sizeof(GkiBuffer) + pools[pool_id].buffer_size),
                sizeof(trailer));
    if (trailer != GKI_BUFFER_TRAILER)
        return BufferCheck::kCorrupted;
    if (HeaderAt(offset)->pool_id != pool_id)
        return BufferCheck::kBadPoolId;
    return BufferCheck::kOk;
}

void ReturnToPool(GkiBuffer* header) {
    GkiPool& pool = pools[header->pool_id];
    uint32_t offset = OffsetOf(header);
    if (pool.free_last != 0) {
        HeaderAt(pool.free_last)->next = offset;
    } else {
        pool.free_first = offset;
    }
    pool.free_last = offset;
    header->next = 0;
    header->state = GKI_BUF_FREE;
    header->owner_task = GKI_OWNER_NONE;
    if (pool.in_use > 0)
        --pool.in_use;
}

}  // namespace gki

using namespace gki;

void* GKI_get_buffer(uint16_t size) {
    BuildPoolsOnce();
    if (size == 0) {
        GKI_Exception(GKI_ERR_SIZE_ZERO_OR_ADDR, "getbuf: Size is zero");
        return nullptr;
    }
    // Buffer sizes never change once built, so the starting pool is chosen without the lock.
    int start = -1;
    for (int p = 0; p < 8; ++p) {
        if (pools[p].buffer_size >= size) {
            start = p;
            break;
        }
    }
    if (start < 0) {
        GKI_Exception(GKI_ERR_SIZE_TOO_BIG, "getbuf: Size is too big");
        return nullptr;
    }
    void* buffer = nullptr;
    GKI_lock();
    for (int p = start; p < GKI_NUM_POOLS && buffer == nullptr; ++p)
        buffer = TakeFrom(pools[p]);
    GKI_unlock();
    return buffer;
}

void* GKI_get_pool_buffer(uint8_t pool_id) {
    BuildPoolsOnce();
    if (pool_id >= GKI_NUM_POOLS)
        return nullptr;
    GKI_lock();
    void* buffer = TakeFrom(pools[pool_id]);
    GKI_unlock();
    return buffer;
}

void GKI_free_buffer(void* buffer) {
    uint16_t code = 0;
    const char* text = nullptr;
    GKI_lock();
    BufferCheck check = buffer ? CheckBuffer(buffer) : BufferCheck::kCorrupted;
    if (check == BufferCheck::kCorrupted) {
        code = GKI_ERR_BUF_CORRUPTED;
        text = "Free - Buf Corrupted";
    } else if (HeaderOf(buffer)->state != GKI_BUF_TAKEN) {
        code = GKI_ERR_FREE_LINKED;
        text = "Freeing Linked Buf";
    } else if (check == BufferCheck::kBadPoolId) {
        code = GKI_ERR_BAD_POOL_ID;
        text = "Bad Buf QId";
    } else {
        ReturnToPool(HeaderOf(buffer));
    }
    GKI_unlock();
    if (code != 0)
        GKI_Exception(code, text);
}

uint16_t GKI_get_buffer_size(const void* buffer) {
    int pool_id = SlotPoolOf(buffer);
    return pool_id < 0 ? 0 : pools[pool_id].buffer_size;
}

uint16_t GKI_pool_free_count(uint8_t pool_id) {
    if (pool_id >= GKI_NUM_POOLS)
        return 0;
    GKI_lock();
    uint16_t free_count = static_cast<uint16_t>(pools[pool_id].total - pools[pool_id].in_use);
    GKI_unlock();
    return free_count;
}

GkiPool GKI_get_pool(uint8_t pool_id) {
    BuildPoolsOnce();
    if (pool_id >= GKI_NUM_POOLS)
        return GkiPool{};
    GKI_lock();
    GkiPool copy = pools[pool_id];
    GKI_unlock();
    return copy;
}

void* GKI_get_buf_start(const void* address) {
    const uint32_t offset = OffsetOfAddress(reinterpret_cast<uintptr_t>(address));
    for (const GkiPool& pool : pools) {
        if (offset != 0 && pool.total != 0 && offset >= pool.area_start &&
            offset < pool.area_end) {
            auto slot = static_cast<uint32_t>((offset - pool.area_start) / pool.stride);
            return UserAreaOf(HeaderAt(pool.area_start + slot * pool.stride));
        }
    }
    GKI_Exception(GKI_ERR_SIZE_ZERO_OR_ADDR, "GKI_get_buf_start:: bad addr");
    return nullptr;
}

void GKI_set_buffer_task(void* buffer, uint8_t task_id) {
    if (SlotPoolOf(buffer) < 0)
        return;
    GKI_lock();
    HeaderOf(buffer)->owner_task = task_id;
    GKI_unlock();
}
