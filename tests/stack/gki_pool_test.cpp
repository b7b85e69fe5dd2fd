#include <cstring>

#include "gki_test_support.h"

namespace {

using GkiPoolTest = GkiTest;

TEST_F(GkiPoolTest, RequestIsServedByTheSmallestPoolThatFits) {
    struct Case {
        uint16_t size;
        uint16_t expected_buffer_size;
    };
    const Case cases[] = {{1, 48},    {48, 48},   {49, 144},    {144, 144},
                          {145, 272}, {272, 272}, {273, 16448}, {16448, 16448}};
    for (const Case& c : cases) {
        void* buffer = GKI_get_buffer(c.size);
        ASSERT_NE(buffer, nullptr) << c.size;
        EXPECT_EQ(GKI_get_buffer_size(buffer), c.expected_buffer_size) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u) << c.size;
        std::memset(buffer, 0xCC, GKI_get_buffer_size(buffer));  // the whole area is usable
        GKI_free_buffer(buffer);
    }
    EXPECT_TRUE(Codes().empty());
}

TEST_F(GkiPoolTest, SizeZeroAndTooBigAreRefusedWithTheirCodes) {
    EXPECT_EQ(GKI_get_buffer(0), nullptr);
    EXPECT_EQ(GKI_get_buffer(16449), nullptr);
    EXPECT_EQ(Codes(), (std::vector<uint16_t>{GKI_ERR_SIZE_ZERO_OR_ADDR, GKI_ERR_SIZE_TOO_BIG}));
    EXPECT_EQ(GKI_get_pool_buffer(GKI_NUM_POOLS), nullptr);
    EXPECT_EQ(GKI_get_pool_buffer(5), nullptr);  // an empty pool
}

TEST_F(GkiPoolTest, ExhaustedPoolSpillsOverToTheNextAndNeverToASmallerOne) {
    PoolDrain pool0(0);
    ASSERT_EQ(pool0.taken.size(), GKI_POOL_COUNTS[0]);
    EXPECT_EQ(GKI_get_pool_buffer(0), nullptr);

    void* spilled = GKI_get_buffer(10);
    ASSERT_NE(spilled, nullptr);
    EXPECT_EQ(GKI_get_buffer_size(spilled), 144);
    GKI_free_buffer(spilled);

    PoolDrain pool1(1), pool2(2), pool3(3);
    EXPECT_EQ(GKI_get_buffer(10), nullptr);
    EXPECT_EQ(GKI_get_buffer(16448), nullptr);
    EXPECT_TRUE(Codes().empty());  // exhaustion is not an error

    GKI_free_buffer(pool0.taken.back());
    pool0.taken.back() = GKI_get_buffer(10);
    EXPECT_EQ(GKI_get_buffer_size(pool0.taken.back()), 48);  // its own pool serves it again
}

TEST_F(GkiPoolTest, FreedBuffersAreReusedInFifoOrderAndCountsFollow) {
    const GkiPool before = GKI_get_pool(2);
    void* a = GKI_get_pool_buffer(2);
    void* b = GKI_get_pool_buffer(2);
    EXPECT_EQ(GKI_get_pool(2).in_use, before.in_use + 2);
    GKI_free_buffer(a);
    GKI_free_buffer(b);
    EXPECT_EQ(GKI_get_pool(2).in_use, before.in_use);
    EXPECT_GE(GKI_get_pool(2).highest_in_use, before.in_use + 2);

    // a and b went to the back of the free list: the rest of the pool comes out first.
    std::vector<void*> rest;
    const int others = GKI_pool_free_count(2) - 2;
    for (int i = 0; i < others; ++i)
        rest.push_back(GKI_get_pool_buffer(2));
    EXPECT_EQ(GKI_get_pool_buffer(2), a);
    EXPECT_EQ(GKI_get_pool_buffer(2), b);
    GKI_free_buffer(a);
    GKI_free_buffer(b);
    for (void* buffer : rest)
        GKI_free_buffer(buffer);
}

TEST_F(GkiPoolTest, DoubleFreeIsReportedAndChangesNothing) {
    void* buffer = GKI_get_buffer(20);
    GKI_free_buffer(buffer);
    const GkiPool after_first = GKI_get_pool(0);
    GKI_free_buffer(buffer);
    EXPECT_EQ(Codes(), std::vector<uint16_t>{GKI_ERR_FREE_LINKED});
    const GkiPool after_second = GKI_get_pool(0);
    EXPECT_EQ(after_second.in_use, after_first.in_use);
    EXPECT_EQ(after_second.free_last, after_first.free_last);
    const GkiExceptionRecord record = GKI_get_exception_record();
    ASSERT_EQ(record.count, 1);
    EXPECT_STREQ(record.entries[0].text, "Freeing Linked Buf");
    EXPECT_EQ(record.entries[0].task_id, 0);
}

TEST_F(GkiPoolTest, OverrunTrailerKeepsTheBufferOutOfItsPool) {
    auto* buffer = static_cast<uint8_t*>(GKI_get_buffer(48));
    const uint16_t in_use = GKI_get_pool(0).in_use;
    const uint8_t saved = buffer[48];
    buffer[48] = 0;  // one byte past the user area
    GKI_free_buffer(buffer);
    EXPECT_EQ(GKI_get_buffer_size(buffer), 48);  // still known as a slot of pool 0
    EXPECT_EQ(GKI_get_pool(0).in_use, in_use);
    EXPECT_EQ(GKI_get_exception_record().entries[0].code, GKI_ERR_BUF_CORRUPTED);
    EXPECT_STREQ(GKI_get_exception_record().entries[0].text, "Free - Buf Corrupted");

    buffer[48] = saved;  // mended, it can go back
    GKI_free_buffer(buffer);
    EXPECT_EQ(GKI_get_pool(0).in_use, in_use - 1);
}

TEST_F(GkiPoolTest, PointersThatAreNoBufferAreReportedAsCorrupted) {
    alignas(16) static uint8_t elsewhere[64];
    auto* inside = static_cast<uint8_t*>(GKI_get_buffer(100));
    void* const pointers[] = {nullptr, elsewhere + 8, inside + 4};
    for (void* pointer : pointers)
        GKI_free_buffer(pointer);
    EXPECT_EQ(Codes(), std::vector<uint16_t>(3, GKI_ERR_BUF_CORRUPTED));
    EXPECT_EQ(GKI_get_buffer_size(elsewhere + 8), 0);
    EXPECT_EQ(GKI_get_buf_start(inside + 100), inside);
    EXPECT_EQ(GKI_get_buf_start(elsewhere), nullptr);
    GKI_free_buffer(inside);
}

TEST_F(GkiPoolTest, OnlyTheFirstEightExceptionsAreRecordedButAllAreReported) {
    for (int i = 0; i < 10; ++i)
        GKI_get_buffer(0);
    EXPECT_EQ(GKI_get_exception_record().count, GKI_MAX_EXCEPTIONS);
    EXPECT_EQ(Codes().size(), 10u);
    GKI_initialize();
    EXPECT_EQ(GKI_get_exception_record().count, 0);
}

TEST_F(GkiPoolTest, QueueKeepsOrderAndRefusesLinkedBuffers) {
    GkiQueue queue;
    GKI_queue_init(&queue);
    void* a = GKI_get_buffer(8);
    void* b = GKI_get_buffer(8);
    void* c = GKI_get_buffer(8);
    GKI_queue_append(&queue, b);
    GKI_queue_append(&queue, c);
    GKI_queue_prepend(&queue, a);
    GKI_queue_append(&queue, a);  // already linked
    EXPECT_EQ(Codes(), std::vector<uint16_t>{GKI_ERR_ENQUEUE_LINKED});
    GKI_free_buffer(b);  // queued buffers cannot be freed
    EXPECT_EQ(queue.count, 3);
    EXPECT_EQ(GKI_queue_remove(&queue, b), b);
    EXPECT_EQ(GKI_queue_next(a), c);
    EXPECT_EQ(GKI_queue_take(&queue), a);
    EXPECT_EQ(GKI_queue_take(&queue), c);
    EXPECT_EQ(GKI_queue_take(&queue), nullptr);
    EXPECT_TRUE(GKI_queue_empty(&queue));
    for (void* buffer : {a, b, c})
        GKI_free_buffer(buffer);
    EXPECT_EQ(Codes().size(), 2u);
}

}  // namespace
