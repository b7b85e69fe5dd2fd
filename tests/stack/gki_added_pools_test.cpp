// Pools added and removed on the heap, the pool consistency check, and the stack's named
// binary values in the machine's registry.
#include <cstring>

#include "gki_test_support.h"
#include "support/temp_home.h"

namespace {

using GkiAddedPoolTest = GkiTest;

// The first empty entry (4) takes the pool; its buffers behave as those of the fixed pools:
// aligned, guarded, found by address, served to requests the fixed pools cannot serve; a pool
// in use is kept, a free one is removed and its entry serves the next added pool.
TEST_F(GkiAddedPoolTest, AddedPoolServesLikeAFixedOneAndIsRemovedWhenFree) {
    const uint8_t id = GKI_add_pool(101, 3);
    ASSERT_EQ(id, GKI_NUM_FIXED_POOLS);
    EXPECT_EQ(GKI_get_pool(id).buffer_size, 104);
    std::vector<void*> taken;
    while (void* b = GKI_get_pool_buffer(id))
        taken.push_back(b);
    ASSERT_EQ(taken.size(), 3u);
    for (void* b : taken) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        EXPECT_EQ(GKI_get_buffer_size(b), 104);
        std::memset(b, 0xCC, 104);
        EXPECT_EQ(GKI_get_buf_start(static_cast<char*>(b) + 50), b);
    }
    // One byte too many breaks the guard word: the buffer stays out of its pool.
    static_cast<char*>(taken[2])[104] = 0;
    GKI_free_buffer(taken[2]);
    EXPECT_EQ(Codes(), std::vector<uint16_t>{GKI_ERR_BUF_CORRUPTED});
    static_cast<char*>(taken[2])[104] = static_cast<char>(0x55);  // the trailer's first byte
    GKI_free_buffer(taken[2]);
    GKI_free_buffer(taken[1]);

    {
        // With the fixed pools exhausted a request spills over into the added pool.
        PoolDrain pool0(0), pool1(1), pool2(2), pool3(3);
        void* spilled = GKI_get_buffer(10);
        ASSERT_NE(spilled, nullptr);
        EXPECT_EQ(GKI_get_buffer_size(spilled), 104);
        GKI_free_buffer(spilled);
    }

    GKI_remove_pool(id);
    EXPECT_EQ(Codes().back(), GKI_ERR_DELETE_BAD_POOL);
    EXPECT_EQ(GKI_get_pool(id).total, 3);
    GKI_free_buffer(taken[0]);
    GKI_remove_pool(id);
    EXPECT_EQ(GKI_get_pool(id).total, 0);
    EXPECT_EQ(GKI_get_pool_buffer(id), nullptr);
    EXPECT_EQ(GKI_add_pool(16, 1), id);
    GKI_remove_pool(id);
}

TEST_F(GkiAddedPoolTest, AddsThatCannotBeServedAnswer255) {
    EXPECT_EQ(GKI_add_pool(0, 4), GKI_INVALID_POOL);
    EXPECT_EQ(GKI_add_pool(64, 0), GKI_INVALID_POOL);
    EXPECT_EQ(GKI_add_pool(0xFFFF, 1), GKI_INVALID_POOL);       // no multiple of 4 fits 16 bits
    EXPECT_EQ(GKI_add_pool(60000, 2000), GKI_INVALID_POOL);     // over 64 MB
    std::vector<uint8_t> added;
    for (uint8_t id; (id = GKI_add_pool(16, 1)) != GKI_INVALID_POOL;)
        added.push_back(id);
    EXPECT_EQ(added.size(), size_t{GKI_NUM_POOLS - GKI_NUM_FIXED_POOLS});  // the table is full
    for (uint8_t id : added)
        GKI_remove_pool(id);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(GkiAddedPoolTest, CheckPoolsComparesFreeListQueueAndInUseCount) {
    const uint16_t before = GKI_get_pool(2).in_use;
    GkiQueue queue;
    GKI_queue_init(&queue);
    void* a = GKI_get_pool_buffer(2);
    void* b = GKI_get_pool_buffer(2);
    GKI_queue_append(&queue, a);
    GKI_queue_append(&queue, b);
    EXPECT_TRUE(GKI_check_pools(2, &queue, before + 2));
    EXPECT_FALSE(GKI_check_pools(2, &queue, before + 1));
    queue.count = 3;  // a queue that counts a buffer it does not hold
    EXPECT_FALSE(GKI_check_pools(2, &queue, before + 2));
    queue.count = 2;
    EXPECT_FALSE(GKI_check_pools(GKI_NUM_POOLS, &queue, 0));
    GKI_free_buffer(GKI_queue_take(&queue));
    GKI_free_buffer(GKI_queue_take(&queue));
    EXPECT_TRUE(GKI_check_pools(2, &queue, before));
}

TEST(GkiNv, ValuesAreWrittenAndReadBackWithinTheirBuffer) {
    TempHome home;
    const uint8_t key[5] = {1, 2, 3, 4, 5};
    uint8_t out[8] = {};
    EXPECT_EQ(GKI_nv_read("LinkKeys", out, sizeof out), 0);  // nothing written yet
    ASSERT_TRUE(GKI_nv_write("LinkKeys", key, sizeof key));
    EXPECT_EQ(GKI_nv_read("LinkKeys", out, sizeof out), 5);
    EXPECT_EQ(std::memcmp(out, key, 5), 0);
    EXPECT_EQ(GKI_nv_read("LinkKeys", out, 4), 0);  // longer than the buffer: not read
    ASSERT_TRUE(GKI_nv_write("LinkKeys", key, 2));
    EXPECT_EQ(GKI_nv_read("LinkKeys", out, sizeof out), 2);
    EXPECT_EQ(GKI_nv_read("Other", out, sizeof out), 0);
    EXPECT_FALSE(GKI_nv_write("", key, 1));
    EXPECT_FALSE(GKI_nv_write(nullptr, key, 1));
    EXPECT_FALSE(GKI_nv_write(std::string(256, 'n').c_str(), key, 1));
}

}  // namespace
