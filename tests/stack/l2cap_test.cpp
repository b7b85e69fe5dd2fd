// L2CAP: the bytes of every request and how replies map to results, registration and the PSM's
// reader (scripted driver), then channels on the in-process radio opened by a scripted peer to a
// PSM the host registered.
#include "btm_test_support.h"
#include "drivers/radio/inprocess.h"
#include "drivers/radio/l2cap.h"
#include "platform/trace.h"
#include "stack/gki/gki.h"
#include "stack/l2cap/l2cap_api.h"
#include "win32/clock.h"
#include "win32/errors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// ---- What the PSM's callbacks heard ------------------------------------------------------------

struct Heard {
    struct Call {
        int slot;
        WORD cid;
        DWORD value;  // result, PSM, ack or congestion byte, MTU, data length
        Bytes bytes;  // peer address, configuration block or data
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::function<void(const Call&)> hook;  // runs on the reader, after the call is noted

    std::vector<Call> Of(int slot) {
        std::lock_guard g(lock);
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.slot == slot)
                out.push_back(c);
        return out;
    }
    // Waits (real time, bounded) for `count` calls of the slot.
    bool WaitFor(int slot, size_t count = 1) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(5), [&] {
            size_t n = 0;
            for (const auto& c : calls)
                n += c.slot == slot;
            return n >= count;
        });
    }
};
Heard* g_heard = nullptr;

void Note(int slot, WORD cid, DWORD value, Bytes bytes = {}) {
    std::function<void(const Heard::Call&)> hook;
    Heard::Call call{slot, cid, value, std::move(bytes)};
    {
        std::lock_guard g(g_heard->lock);
        g_heard->calls.push_back(call);
        g_heard->changed.notify_all();
        hook = g_heard->hook;
    }
    if (hook)
        hook(call);
}

Bytes BlockBytes(const L2capConfigBlock* b) {
    auto* p = reinterpret_cast<const BYTE*>(b);
    return Bytes(p, p + sizeof *b);
}

L2capAppCallbacks Callbacks(bool withConfirm = true) {
    L2capAppCallbacks cb{};
    cb.connectInd = [](const BYTE* peer, WORD cid, WORD psm, BYTE id) {
        Note(0, cid, psm | (DWORD{id} << 16), Bytes(peer, peer + 6));
    };
    cb.connectCfm = [](WORD cid, WORD result) { Note(1, cid, result); };
    cb.connectPending = [](WORD cid) { Note(2, cid, 0); };
    cb.configInd = [](WORD cid, const L2capConfigBlock* b) { Note(3, cid, b->mtu, BlockBytes(b)); };
    cb.configCfm = [](WORD cid, const L2capConfigBlock* b) { Note(4, cid, b->mtu, BlockBytes(b)); };
    cb.disconnectInd = [](WORD cid, BYTE ack) { Note(5, cid, ack); };
    if (withConfirm)
        cb.disconnectCfm = [](WORD cid, WORD result) { Note(6, cid, result); };
    cb.dataInd = [](WORD cid, StackMsgHeader* buffer) {
        const BYTE* p = StackMsgPayload(buffer);
        Note(8, cid, buffer->length, Bytes(p, p + buffer->length));
        GKI_free_buffer(buffer);
    };
    cb.congestion = [](WORD cid, BYTE congested) { Note(9, cid, congested); };
    return cb;
}

Bytes Status(WORD status, WORD value = 0) {
    return RecordBuilder().u16(status).u16(value).zeros(3);
}

StackMsgHeader* BufferWith(const Bytes& data, uint16_t offset = 0) {
    auto* msg = static_cast<StackMsgHeader*>(
        GKI_get_buffer(static_cast<uint16_t>(sizeof(StackMsgHeader) + offset + data.size())));
    msg->offset = offset;
    msg->length = static_cast<uint16_t>(data.size());
    if (!data.empty())
        std::memcpy(StackMsgPayload(msg), data.data(), data.size());
    return msg;
}

// ---- Scripted driver: requests and results ------------------------------------------------------

// The driver's side of the PSM readers: a read waits until the test queues an event for its PSM,
// and ends with 0 bytes once that PSM was deregistered (or the test ends it, as a stack stop does).
class EventFeeds {
  public:
    explicit EventFeeds(FakeDriver& driver) { Install(driver); }
    // Answers the PSM requests (again, after a test scripted them otherwise).
    void Install(FakeDriver& driver) {
        driver.On(IOCTL_L2CA_READ_EVENT, [this](const FakeDriver::Call& call) {
            WORD psm = 0;
            std::memcpy(&psm, call.in.data(), std::min<size_t>(2, call.in.size()));
            return Read(psm, call.outCapacity);
        });
        driver.On(IOCTL_L2CA_REGISTER, [this](const FakeDriver::Call& call) {
            WORD psm = 0;
            std::memcpy(&psm, call.in.data(), 2);
            std::lock_guard g(lock_);
            ended_[psm] = false;
            return win32::DeviceReply{true, 0, Status(0)};
        });
        driver.On(IOCTL_L2CA_DEREGISTER, [this](const FakeDriver::Call& call) {
            WORD psm = 0;
            std::memcpy(&psm, call.in.data(), 2);
            End(psm);
            return win32::DeviceReply{true, 0, Status(0)};
        });
    }
    void Push(WORD psm, Bytes record) {
        std::lock_guard g(lock_);
        queues_[psm].push_back(std::move(record));
        changed_.notify_all();
    }
    void End(WORD psm) {
        std::lock_guard g(lock_);
        ended_[psm] = true;
        changed_.notify_all();
    }
    bool WaitParked(WORD psm) {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(5), [&] { return parked_[psm] > 0; });
    }

  private:
    win32::DeviceReply Read(WORD psm, DWORD capacity) {
        std::unique_lock g(lock_);
        ++parked_[psm];
        changed_.notify_all();
        changed_.wait(g, [&] { return !queues_[psm].empty() || ended_[psm]; });
        --parked_[psm];
        if (queues_[psm].empty())
            return {true, 0, {}};
        Bytes record = std::move(queues_[psm].front());
        queues_[psm].pop_front();
        if (record.size() > capacity)
            record.resize(capacity);
        return {true, 0, record};
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<WORD, std::deque<Bytes>> queues_;
    std::map<WORD, bool> ended_;
    std::map<WORD, int> parked_;
};

RecordBuilder EventHead(DWORD code, WORD cid, WORD dataLength = 0, WORD status = 0) {
    return RecordBuilder().u16(status).u16(0).u16(dataLength).u32(code).u16(cid);
}

class L2capRequestTest : public SharedDriverTest {
  protected:
    void SetUp() override {
        SharedDriverTest::SetUp();
        g_heard = &heard;
        BtStack_SetStopped(false);
        L2CA_Init();
    }
    void TearDown() override {
        for (WORD psm : registered)
            L2CA_Deregister(psm);
        g_heard = nullptr;
        SharedDriverTest::TearDown();
    }
    bool Register(WORD psm, const L2capAppCallbacks& cb) {
        registered.insert(psm);
        return L2CA_Register(psm, &cb) != FALSE;
    }

    EventFeeds feeds{driver};
    Heard heard;
    std::set<WORD> registered;
    const L2capAppCallbacks heardCallbacks = Callbacks(true);
};

uint32_t FreeBuffers() {
    uint32_t n = 0;
    for (uint8_t pool = 0; pool < GKI_NUM_FIXED_POOLS; ++pool)
        n += GKI_pool_free_count(pool);
    return n;
}

struct RequestCase {
    const char* name;
    DWORD code;
    std::function<DWORD()> call;
    Bytes expected;
    Bytes reply;      // the driver's reply
    DWORD result;     // what the call gives with that reply
    DWORD badStatus;  // what it gives with status 5, or when the driver refuses
};

TEST_F(L2capRequestTest, EachRequestSendsItsRecordAndMapsItsReply) {
    const BYTE kUuidBytes[16] = {0x00, 0x00, 0x11, 0x26, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    const GUID uuid{0x00001126, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    L2capConfigBlock block{};
    block.mtuPresent = 1;
    block.mtu = 0x0300;
    block.flushPresent = 1;
    block.flushTimeout = 0xFFFF;
    block.tokenRate = 0x01020304;
    const Bytes blockBytes = BlockBytes(&block);
    const RequestCase cases[] = {
        {"connect rsp", IOCTL_L2CA_CONNECT_RSP,
         [] { return L2CA_ConnectRsp(kPeer, 7, 0x41, 4, 2); },
         RecordBuilder().u16(0x41).raw(kPeer, 6).u8(7).u16(4).u16(2), Status(0), TRUE, FALSE},
        {"config req", IOCTL_L2CA_CONFIG_REQ, [&] { return L2CA_ConfigReq(0x42, &block); },
         RecordBuilder().u16(0x42).raw(blockBytes.data(), 33), Status(0), TRUE, FALSE},
        {"config rsp", IOCTL_L2CA_CONFIG_RSP, [&] { return L2CA_ConfigRsp(0x43, &block); },
         RecordBuilder().u16(0x43).raw(blockBytes.data(), 33), Status(0), TRUE, FALSE},
        {"disconnect req", IOCTL_L2CA_DISCONNECT_REQ, [] { return L2CA_DisconnectReq(0x44); },
         RecordBuilder().u16(0x44), Status(0), TRUE, FALSE},
        {"disconnect rsp", IOCTL_L2CA_DISCONNECT_RSP, [] { return L2CA_DisconnectRsp(0x45); },
         RecordBuilder().u16(0x45), Status(0), TRUE, FALSE},
        {"idle timeout", IOCTL_L2CA_SET_IDLE_TIMEOUT,
         [] { return L2CA_SetIdleTimeout(0x46, 30, TRUE); },
         RecordBuilder().u16(0x46).u16(30).u8(1), Status(0), TRUE, FALSE},
        {"allocate PSM", IOCTL_L2CA_ALLOCATE_PSM, [&] { return DWORD{L2CA_AllocatePSM(&uuid)}; },
         RecordBuilder().raw(kUuidBytes, 16), Status(0, 0x1001), 0x1001, 0},
        {"assign PSM", IOCTL_L2CA_ASSIGN_PSM, [&] { return DWORD{L2CA_AssignPSM(&uuid, 0x1003)}; },
         RecordBuilder().raw(kUuidBytes, 16).u16(0x1003), Status(0, 0x1003), 0x1003, 0},
        {"desired role", IOCTL_L2CA_SET_DESIRED_ROLE, [] { return DWORD{L2CA_SetDesireRole(1)}; },
         RecordBuilder().u8(1), RecordBuilder().u8(1), 1, 0},
        {"free PSM",
         IOCTL_L2CA_FREE_PSM,
         [] {
             L2CA_FreePSM(0x1005);
             return DWORD{0};
         },
         RecordBuilder().u16(0x1005),
         {},
         0,
         0},
    };
    for (const auto& c : cases) {
        driver.Reply(c.code, c.reply);
        driver.ClearCalls();
        EXPECT_EQ(c.call(), c.result) << c.name;
        auto calls = driver.CallsOf(c.code);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].in, c.expected) << c.name;

        // The allocation's status is not read: a PSM in a reply of status 5 is still taken.
        const bool statusRead = c.code != IOCTL_L2CA_ALLOCATE_PSM &&
                                c.code != IOCTL_L2CA_ASSIGN_PSM &&
                                c.code != IOCTL_L2CA_SET_DESIRED_ROLE;
        if (statusRead && !c.reply.empty()) {
            driver.Reply(c.code, Status(5));
            EXPECT_EQ(c.call(), c.badStatus) << c.name << " with status 5";
        }
        driver.Refuse(c.code, ERROR_GEN_FAILURE);
        EXPECT_EQ(c.call(), c.badStatus) << c.name << " refused";
    }
}

TEST_F(L2capRequestTest, StatisticsAndTraceLevel) {
    driver.Reply(IOCTL_L2CA_STATS, RecordBuilder().u32(1).u32(2).u32(3).u32(4).u32(5));
    BtConnectionStats stats{};
    ASSERT_TRUE(L2CAP_GetConnectionStats(0x40, 0, &stats));
    EXPECT_EQ(Only(IOCTL_L2CA_STATS).in, RecordBuilder().u16(0x40).u16(0).bytes);
    const DWORD expected[5] = {1, 5, 3, 4, 2};
    EXPECT_EQ(0, std::memcmp(stats.words, expected, sizeof expected));

    // A refused or short reply leaves the record as it was.
    const BtConnectionStats before = stats;
    driver.Refuse(IOCTL_L2CA_STATS, ERROR_GEN_FAILURE);
    EXPECT_FALSE(L2CAP_GetConnectionStats(0x40, 0x41, &stats));
    driver.Reply(IOCTL_L2CA_STATS, RecordBuilder().u32(9).u32(9));
    EXPECT_FALSE(L2CAP_GetConnectionStats(0x40, 0x41, &stats));
    EXPECT_EQ(0, std::memcmp(&stats, &before, sizeof stats));

    g_l2capTraceLevel = 1;
    driver.Refuse(IOCTL_L2CA_TRACE_LEVEL, ERROR_GEN_FAILURE);
    EXPECT_EQ(L2CA_SetTraceLevel(4), 0);
    EXPECT_EQ(g_l2capTraceLevel.load(), 1);
    driver.Reply(IOCTL_L2CA_TRACE_LEVEL, RecordBuilder().u8(4));
    EXPECT_EQ(L2CA_SetTraceLevel(4), 4);
    EXPECT_EQ(g_l2capTraceLevel.load(), 4);
    g_l2capTraceLevel = 0;
}

TEST_F(L2capRequestTest, DataWriteSendsOneRequestAndAlwaysFreesTheBuffer) {
    struct Case {
        const char* name;
        std::function<void()> answer;
        BYTE result;
    };
    const Case cases[] = {
        {"sent", [&] { driver.Reply(IOCTL_L2CA_DATA_WRITE, Status(0)); }, L2CAP_DW_SUCCESS},
        {"congested", [&] { driver.Reply(IOCTL_L2CA_DATA_WRITE, Status(0x1001)); },
         L2CAP_DW_CONGESTED},
        {"bad status", [&] { driver.Reply(IOCTL_L2CA_DATA_WRITE, Status(0x13)); }, L2CAP_DW_FAILED},
        {"no status", [&] { driver.Reply(IOCTL_L2CA_DATA_WRITE, {}); }, L2CAP_DW_FAILED},
        {"refused", [&] { driver.Refuse(IOCTL_L2CA_DATA_WRITE, ERROR_GEN_FAILURE); },
         L2CAP_DW_FAILED},
    };
    for (const auto& c : cases) {
        c.answer();
        driver.ClearCalls();
        StackMsgHeader* buffer = BufferWith({'a', 'b', 'c'}, 6);
        const uint32_t freeBefore = FreeBuffers();
        EXPECT_EQ(L2CA_DataWrite(0x40, buffer), c.result) << c.name;
        EXPECT_EQ(FreeBuffers(), freeBefore + 1) << c.name << ": buffer not freed";
        EXPECT_EQ(Only(IOCTL_L2CA_DATA_WRITE).in,
                  RecordBuilder().u16(0x40).u16(3).raw("abc", 3).bytes)
            << c.name;
    }
    // More than the classic 1691 bytes still goes in one request: the channel's MTU decides.
    driver.Reply(IOCTL_L2CA_DATA_WRITE, Status(0));
    driver.ClearCalls();
    EXPECT_EQ(L2CA_DataWrite(0x40, BufferWith(Bytes(1779, 0x77))), L2CAP_DW_SUCCESS);
    EXPECT_EQ(Only(IOCTL_L2CA_DATA_WRITE).in.size(), 4u + 1779u);
    EXPECT_EQ(L2CA_DataWrite(0x40, nullptr), L2CAP_DW_FAILED);
}

TEST_F(L2capRequestTest, RegistrationSendsTheConfirmByteOnceAndHasFourEntries) {
    L2capAppCallbacks noConfirm = Callbacks(false);
    ASSERT_TRUE(Register(0x1001, noConfirm));
    EXPECT_EQ(Only(IOCTL_L2CA_REGISTER).in, RecordBuilder().u16(0x1001).u8(0).bytes);
    driver.ClearCalls();
    ASSERT_TRUE(Register(0x1003, Callbacks(true)));
    EXPECT_EQ(Only(IOCTL_L2CA_REGISTER).in, RecordBuilder().u16(0x1003).u8(1).bytes);

    // Again for a registered PSM: new callbacks, no request, no second reader.
    ASSERT_TRUE(feeds.WaitParked(0x1001));
    driver.ClearCalls();
    EXPECT_TRUE(Register(0x1001, Callbacks(true)));
    EXPECT_TRUE(driver.CallsOf(IOCTL_L2CA_REGISTER).empty());
    for (const auto& read : driver.CallsOf(IOCTL_L2CA_READ_EVENT))
        EXPECT_NE(read.in, RecordBuilder().u16(0x1001).bytes) << "a second reader";

    ASSERT_TRUE(Register(0x1005, noConfirm));
    ASSERT_TRUE(Register(0x1007, noConfirm));
    driver.ClearCalls();
    EXPECT_FALSE(Register(0x1009, noConfirm));
    EXPECT_TRUE(driver.CallsOf(IOCTL_L2CA_REGISTER).empty());

    // A required callback missing: refused before any request.
    L2capAppCallbacks missing = Callbacks(true);
    missing.configCfm = nullptr;
    L2CA_Deregister(0x1007);
    registered.erase(0x1007);
    driver.ClearCalls();
    EXPECT_FALSE(L2CA_Register(0x100B, &missing));
    EXPECT_FALSE(L2CA_Register(0x100B, nullptr));
    EXPECT_TRUE(driver.CallsOf(IOCTL_L2CA_REGISTER).empty());
    // The deregistered PSM's entry was freed: it serves the next PSM.
    EXPECT_TRUE(Register(0x100B, noConfirm));
}

TEST_F(L2capRequestTest, RefusedRegistrationIsTriedFiveTimesHalfASecondApart) {
    win32::FakeClock clock;
    win32::SetClock(&clock);
    for (int refusals : {4, 5}) {
        std::atomic<int> attempts{0};
        driver.On(IOCTL_L2CA_REGISTER, [&](const FakeDriver::Call&) {
            if (++attempts <= refusals)
                return win32::DeviceReply{false, ERROR_GEN_FAILURE, {}};
            return win32::DeviceReply{true, 0, Status(0)};
        });
        const uint64_t start = clock.TickMs();
        std::atomic<bool> done{false};
        BOOL result = FALSE;
        std::thread registering([&] {
            registered.insert(0x1001);
            result = L2CA_Register(0x1001, &heardCallbacks);
            done = true;
        });
        // One pause at a time: time moves only while the registering thread sleeps, and again
        // only after its next attempt.
        while (!done) {
            if (!clock.AwaitTimedWaiters(1, std::chrono::milliseconds(5)))
                continue;
            const int seen = attempts.load();
            clock.Advance(500);
            while (!done && attempts.load() == seen)
                std::this_thread::yield();
        }
        registering.join();
        EXPECT_EQ(attempts.load(), 5) << refusals;
        EXPECT_EQ(clock.TickMs() - start, 2000u) << refusals;
        EXPECT_EQ(result, refusals == 4 ? TRUE : FALSE) << refusals;
        if (result) {
            L2CA_Deregister(0x1001);
            registered.erase(0x1001);
        }
    }
    // The failed registration left its entry free: four PSMs still fit.
    feeds.Install(driver);
    for (WORD psm : {0x1001, 0x1003, 0x1005, 0x1007})
        EXPECT_TRUE(Register(psm, heardCallbacks)) << psm;
    win32::SetClock(nullptr);
}

TEST_F(L2capRequestTest, ReaderHandsEachEventToItsSlot) {
    ASSERT_TRUE(Register(0x1001, Callbacks(true)));
    L2capConfigBlock block{};
    block.mtuPresent = 1;
    block.mtu = 900;
    block.result = 0;
    const Bytes blockBytes = BlockBytes(&block);
    feeds.Push(0x1001, EventHead(2, 0x40).u16(0x1001).raw(kPeer, 6).u8(9));
    feeds.Push(0x1001, EventHead(1, 0x41).u16(4));
    feeds.Push(0x1001, EventHead(3, 0x42));
    feeds.Push(0x1001, EventHead(4, 0x43).raw(blockBytes.data(), 33));
    feeds.Push(0x1001, EventHead(5, 0x44).raw(blockBytes.data(), 33));
    feeds.Push(0x1001, EventHead(6, 0x45).u8(1));
    feeds.Push(0x1001, EventHead(10, 0x46).u16(0));
    feeds.Push(0x1001, EventHead(9, 0x47).u8(1));
    feeds.Push(0x1001, EventHead(8, 0x48));            // unknown: no slot
    feeds.Push(0x1001, EventHead(0, 0x48, 0, 0x102));  // nothing yet: read again
    feeds.Push(0x1001, EventHead(7, 0x49, 3).raw("xyz", 3));
    // A length that claims more than the driver returned is held to what came.
    feeds.Push(0x1001, EventHead(7, 0x4A, 500).raw("hello", 5));
    ASSERT_TRUE(heard.WaitFor(8, 2));

    auto ind = heard.Of(0);
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0].cid, 0x40);
    EXPECT_EQ(ind[0].value, 0x1001u | (9u << 16));
    EXPECT_EQ(ind[0].bytes, Bytes(kPeer, kPeer + 6));
    auto one = [&](int slot) {
        auto calls = heard.Of(slot);
        EXPECT_EQ(calls.size(), 1u) << slot;
        return calls.empty() ? Heard::Call{} : calls[0];
    };
    EXPECT_EQ(one(1).value, 4u);
    EXPECT_EQ(one(2).cid, 0x42);
    EXPECT_EQ(one(3).bytes, blockBytes);
    EXPECT_EQ(one(4).cid, 0x44);
    EXPECT_EQ(one(5).value, 1u);
    EXPECT_EQ(one(6).cid, 0x46);
    EXPECT_EQ(one(9).value, 1u);
    auto data = heard.Of(8);
    EXPECT_EQ(data[0].bytes, Bytes({'x', 'y', 'z'}));
    EXPECT_EQ(data[1].bytes, Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(data[1].cid, 0x4A);
}

// A reader whose reads end while its PSM is registered (the stack stopped) tells slot 5 with CID
// 0xFFFF; after L2CA_Deregister it never does, however soon the deregistration ends its read.
TEST_F(L2capRequestTest, OnlyAReaderEndingOnItsOwnReportsADisconnect) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(Register(0x1001, Callbacks(true)));
        ASSERT_TRUE(feeds.WaitParked(0x1001));
        L2CA_Deregister(0x1001);
        registered.erase(0x1001);
    }
    EXPECT_TRUE(heard.Of(5).empty());

    ASSERT_TRUE(Register(0x1003, Callbacks(true)));
    ASSERT_TRUE(feeds.WaitParked(0x1003));
    feeds.End(0x1003);
    ASSERT_TRUE(heard.WaitFor(5));
    auto calls = heard.Of(5);
    EXPECT_EQ(calls[0].cid, L2CAP_READER_ENDED_CID);
    EXPECT_EQ(calls[0].value, 0u);
}

}  // namespace

// ---- Channels on the in-process radio ----------------------------------------------------------

namespace {

using zorian::BdAddr;

constexpr WORD kPsm = 0x1001;

// The host (A) runs the stack's L2CAP; the scripted peer (B) speaks the driver's records on a
// handle of its own and opens the channels.
class RadioL2capTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a_ = &radio_.AddController("00:00:00:00:00:0a", "A", 0x000104);
        b_ = &radio_.AddController("00:00:00:00:00:0b", "B", 0x000104);
        radio_.UseFor(*a_);
        BtStack_SetStopped(false);
        ASSERT_TRUE(BtStack_OpenSharedHandle());
        L2CA_Init();
        bHandle_ = radio_.Open(*b_);
        g_heard = &heard_;
    }
    void TearDown() override {
        for (WORD psm : registered_)
            L2CA_Deregister(psm);
        BtStack_CloseSharedHandle();
        g_heard = nullptr;
    }

    bool Register(WORD psm, bool withConfirm) {
        registered_.insert(psm);
        const L2capAppCallbacks cb = Callbacks(withConfirm);
        return L2CA_Register(psm, &cb) != FALSE;
    }
    // One request of B's; its 7-byte reply's status and value.
    std::pair<WORD, WORD> B(DWORD code, const Bytes& in) {
        auto r = bHandle_->Control(code, in, sizeof(L2capReply));
        EXPECT_TRUE(r.ok) << std::hex << code;
        if (r.out.size() < 4)
            return {0xFFFF, 0};
        return {static_cast<WORD>(r.out[0] | (r.out[1] << 8)),
                static_cast<WORD>(r.out[2] | (r.out[3] << 8))};
    }
    Bytes AddrOf(const zorian::Controller& c) { return Bytes(c.addr.b.begin(), c.addr.b.end()); }
    // B's next event, read as its host would; empty when none is queued.
    Bytes BEvent(WORD psm = kPsm) {
        const bool queued = radio_.Locked([&](zorian::Radio&) {
            return b_->l2cap && b_->l2cap->psms.count(psm) && !b_->l2cap->psms[psm].events.empty();
        });
        if (!queued)
            return {};
        auto r = bHandle_->Control(IOCTL_L2CA_READ_EVENT, RecordBuilder().u16(psm).bytes,
                                   L2CAP_EVENT_RECORD_SIZE);
        return r.ok ? r.out : Bytes{};
    }
    // B's next event, which must have this code and CID; the bytes after the head.
    Bytes BExpect(DWORD code, WORD cid) {
        Bytes e = BEvent();
        EXPECT_GE(e.size(), L2CAP_EVENT_HEAD_SIZE) << "no event " << code;
        if (e.size() < L2CAP_EVENT_HEAD_SIZE)
            return {};
        L2capEventRecord head{};
        std::memcpy(&head, e.data(), L2CAP_EVENT_HEAD_SIZE);
        const DWORD gotCode = head.code;
        const WORD gotCid = head.cid;
        EXPECT_EQ(gotCode, code);
        EXPECT_EQ(gotCid, cid);
        return Bytes(e.begin() + L2CAP_EVENT_HEAD_SIZE, e.end());
    }
    // Moves the air on until A's callbacks heard `count` calls of the slot.
    bool Until(int slot, size_t count = 1) {
        for (int i = 0; i < 400; ++i) {
            if (heard_.Of(slot).size() >= count)
                return true;
            radio_.Advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // B opens a channel to A's PSM and A accepts it: A's CID and B's.
    std::pair<WORD, WORD> Open(bool bConfirm = true) {
        const size_t offered = heard_.Of(0).size();
        EXPECT_EQ(B(IOCTL_L2CA_REGISTER, RecordBuilder().u16(kPsm).u8(bConfirm ? 1 : 0)).first, 0);
        auto [status, bCid] =
            B(IOCTL_L2CA_CONNECT_REQ, RecordBuilder().u16(kPsm).raw(a_->addr.b.data(), 6));
        EXPECT_EQ(status, 0);
        if (!Until(0, offered + 1))
            return {0, 0};
        const Heard::Call ind = heard_.Of(0).back();
        EXPECT_EQ(ind.bytes, AddrOf(*b_));
        EXPECT_EQ(ind.value & 0xFFFF, kPsm);
        EXPECT_TRUE(L2CA_ConnectRsp(ind.bytes.data(), static_cast<BYTE>(ind.value >> 16), ind.cid,
                                    L2CAP_CONN_OK, 0));
        EXPECT_EQ(BExpect(L2CAP_EVT_CONNECT_CFM, bCid), RecordBuilder().u16(0).bytes);
        return {ind.cid, bCid};
    }
    L2capConfigBlock Mtu(WORD mtu) {
        L2capConfigBlock b{};
        b.mtuPresent = 1;
        b.mtu = mtu;
        return b;
    }
    Bytes BConfig(WORD cid, const L2capConfigBlock& b) {
        return RecordBuilder().u16(cid).raw(&b, sizeof b);
    }
    bool AWrite(WORD cid, const Bytes& data, BYTE expected) {
        return L2CA_DataWrite(cid, BufferWith(data)) == expected;
    }

    zorian::TestRadio radio_;
    zorian::Controller* a_ = nullptr;
    zorian::Controller* b_ = nullptr;
    std::shared_ptr<win32::DeviceConnection> bHandle_;
    Heard heard_;
    std::set<WORD> registered_;
};

TEST_F(RadioL2capTest, PeerOpensConfiguresExchangesDataAndDisconnectsWithConfirm) {
    ASSERT_TRUE(Register(kPsm, true));
    auto [aCid, bCid] = Open();
    ASSERT_NE(aCid, 0);

    // Each side's configuration request reaches the other as an indication, the response comes
    // back as a confirmation; B's MTU is what A may send.
    const L2capConfigBlock aSide = Mtu(1000), bSide = Mtu(4000), none{};
    ASSERT_TRUE(L2CA_ConfigReq(aCid, &aSide));
    EXPECT_EQ(BExpect(L2CAP_EVT_CONFIG_IND, bCid), BlockBytes(&aSide));
    EXPECT_EQ(B(IOCTL_L2CA_CONFIG_RSP, BConfig(bCid, none)).first, 0);
    ASSERT_TRUE(Until(4));
    EXPECT_EQ(B(IOCTL_L2CA_CONFIG_REQ, BConfig(bCid, bSide)).first, 0);
    ASSERT_TRUE(Until(3));
    EXPECT_EQ(heard_.Of(3)[0].value, 4000u);
    ASSERT_TRUE(L2CA_ConfigRsp(aCid, &none));
    BExpect(L2CAP_EVT_CONFIG_CFM, bCid);

    // A writes more than the classic 1691 bytes, up to what an event carries; one more is too
    // long for the channel.
    const Bytes big(L2CAP_EVENT_MAX_DATA, 0x5C);
    EXPECT_TRUE(AWrite(aCid, big, L2CAP_DW_SUCCESS));
    EXPECT_TRUE(AWrite(aCid, Bytes(L2CAP_EVENT_MAX_DATA + 1, 1), L2CAP_DW_FAILED));
    EXPECT_EQ(BExpect(L2CAP_EVT_DATA_IND, bCid), big);

    Bytes write = RecordBuilder().u16(bCid).u16(5).raw("hello", 5);
    EXPECT_EQ(B(IOCTL_L2CA_DATA_WRITE, write).first, 0);
    ASSERT_TRUE(Until(8));
    EXPECT_EQ(heard_.Of(8)[0].bytes, Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(heard_.Of(8)[0].cid, aCid);
    // A write whose length claims more than it carries is refused.
    EXPECT_EQ(B(IOCTL_L2CA_DATA_WRITE, RecordBuilder().u16(bCid).u16(9).raw("abc", 3)).first,
              zorian::l2cap_st::kBadArgument);

    // zorianctl l2cap shows the PSM and the channel.
    auto admin = [&](std::vector<std::string> words) {
        return radio_.Locked([&](zorian::Radio& r) {
            zorian::Reply reply = r.admin(r, words);
            return std::string(reply.out.begin(), reply.out.end());
        });
    };
    const std::string listing = admin({"l2cap", "A"});
    EXPECT_NE(listing.find("psm 0x1001 confirm=1 queued=0 waiting=1\n"), std::string::npos)
        << listing;
    char line[160];
    std::snprintf(line, sizeof line,
                  "channel 0x%04x psm=0x1001 peer=00:00:00:00:00:0b peer_cid=0x%04x "
                  "state=connected mtu=%zu congested=0 sent=%zu received=5\n",
                  aCid, bCid, L2CAP_EVENT_MAX_DATA, L2CAP_EVENT_MAX_DATA);
    EXPECT_NE(listing.find(line), std::string::npos) << listing;

    BtConnectionStats stats{};
    ASSERT_TRUE(L2CAP_GetConnectionStats(aCid, 0, &stats));
    EXPECT_EQ(stats.words[0], L2CAP_EVENT_MAX_DATA);  // bytes sent
    EXPECT_EQ(stats.words[4], 5u);                    // bytes received

    // A disconnects; B is asked, answers, and A hears the confirmation.
    ASSERT_TRUE(L2CA_DisconnectReq(aCid));
    EXPECT_EQ(BExpect(L2CAP_EVT_DISCONNECT_IND, bCid), Bytes{1});
    EXPECT_EQ(B(IOCTL_L2CA_DISCONNECT_RSP, RecordBuilder().u16(bCid)).first, 0);
    ASSERT_TRUE(Until(6));
    EXPECT_EQ(heard_.Of(6)[0].cid, aCid);
    EXPECT_EQ(heard_.Of(6)[0].value, 0u);
    EXPECT_FALSE(L2CA_DataWrite(aCid, BufferWith({1})) == L2CAP_DW_SUCCESS);
}

TEST_F(RadioL2capTest, CongestionIsRaisedWhileThePeerDoesNotReadAndClearsWhenItDoes) {
    ASSERT_TRUE(Register(kPsm, true));
    auto [aCid, bCid] = Open();
    ASSERT_NE(aCid, 0);
    const Bytes chunk(600, 0x42);
    int written = 0;
    BYTE result = L2CAP_DW_SUCCESS;
    while (result == L2CAP_DW_SUCCESS && written < 100) {
        result = L2CA_DataWrite(aCid, BufferWith(chunk));
        written += result == L2CAP_DW_SUCCESS;
    }
    EXPECT_EQ(result, L2CAP_DW_CONGESTED);
    ASSERT_TRUE(Until(9));
    EXPECT_EQ(heard_.Of(9)[0].value, 1u);
    EXPECT_GT(written * chunk.size(), zorian::kL2capCongestionBytes);
    // Congested: not taken, and nothing was lost of what was taken.
    EXPECT_TRUE(AWrite(aCid, chunk, L2CAP_DW_CONGESTED));
    int read = 0;
    while (heard_.Of(9).size() < 2 && read < written) {
        EXPECT_EQ(BExpect(L2CAP_EVT_DATA_IND, bCid), chunk);
        ++read;
        Until(9, 2 - (read < written ? 1 : 0));
    }
    ASSERT_TRUE(Until(9, 2));
    EXPECT_EQ(heard_.Of(9)[1].value, 0u);
    EXPECT_TRUE(AWrite(aCid, chunk, L2CAP_DW_SUCCESS));
    while (!BEvent().empty())
        ++read;
    EXPECT_EQ(read, written + 1);
}

TEST_F(RadioL2capTest, PeerDisconnectsAndAHostWithoutTheConfirmFlagHearsNoConfirm) {
    ASSERT_TRUE(Register(kPsm, false));
    auto [aCid, bCid] = Open(true);
    ASSERT_NE(aCid, 0);
    // B asks: A hears it must answer, and B, registered with the flag, hears the confirmation.
    EXPECT_EQ(B(IOCTL_L2CA_DISCONNECT_REQ, RecordBuilder().u16(bCid)).first, 0);
    ASSERT_TRUE(Until(5));
    EXPECT_EQ(heard_.Of(5)[0].cid, aCid);
    EXPECT_EQ(heard_.Of(5)[0].value, 1u);
    ASSERT_TRUE(L2CA_DisconnectRsp(aCid));
    EXPECT_EQ(BExpect(L2CAP_EVT_DISCONNECT_CFM, bCid), RecordBuilder().u16(0).bytes);

    // A asks this time; A registered without the flag and hears nothing after B's answer.
    auto [aCid2, bCid2] = Open(false);
    ASSERT_NE(aCid2, 0);
    ASSERT_TRUE(L2CA_DisconnectReq(aCid2));
    BExpect(L2CAP_EVT_DISCONNECT_IND, bCid2);
    EXPECT_EQ(B(IOCTL_L2CA_DISCONNECT_RSP, RecordBuilder().u16(bCid2)).first, 0);
    EXPECT_TRUE(BEvent().empty());
    radio_.Advance(100);
    EXPECT_TRUE(heard_.Of(6).empty());
    EXPECT_TRUE(radio_.Locked([&](zorian::Radio&) { return a_->l2cap->channels.empty(); }));
}

TEST_F(RadioL2capTest, RefusalsUnknownPsmsAndLinkLoss) {
    ASSERT_TRUE(Register(kPsm, true));
    // B asks for a PSM A never registered: the confirmation says so.
    EXPECT_EQ(B(IOCTL_L2CA_REGISTER, RecordBuilder().u16(0x1003).u8(0)).first, 0);
    auto [status, cid] =
        B(IOCTL_L2CA_CONNECT_REQ, RecordBuilder().u16(0x1003).raw(a_->addr.b.data(), 6));
    EXPECT_EQ(status, 0);
    Bytes refused;
    for (int i = 0; i < 40 && refused.empty(); ++i) {
        radio_.Advance(50);
        refused = BEvent(0x1003);
    }
    EXPECT_EQ(refused, EventHead(L2CAP_EVT_CONNECT_CFM, cid).u16(L2CAP_CONN_NO_PSM).bytes);
    // Its own PSM B must have registered first.
    EXPECT_EQ(
        B(IOCTL_L2CA_CONNECT_REQ, RecordBuilder().u16(0x1005).raw(a_->addr.b.data(), 6)).first,
        zorian::l2cap_st::kUnknownPsm);

    // Link loss: both ends hear a disconnect that needs no answer.
    auto [aCid, bCid] = Open();
    ASSERT_NE(aCid, 0);
    radio_.Locked([&](zorian::Radio& r) { r.DropLink(*r.FindLink(*a_, *b_), 0x08); });
    ASSERT_TRUE(Until(5));
    EXPECT_EQ(heard_.Of(5)[0].cid, aCid);
    EXPECT_EQ(heard_.Of(5)[0].value, 0u);
    EXPECT_EQ(BExpect(L2CAP_EVT_DISCONNECT_IND, bCid), Bytes{0});
}

TEST_F(RadioL2capTest, ManufacturerIsSetAndShownByTheAdminChannel) {
    auto admin = [&](std::vector<std::string> words) {
        return radio_.Locked([&](zorian::Radio& r) { return r.admin(r, words); });
    };
    for (const char* value : {"0", "10", "15", "0x1c", "65535"}) {
        zorian::Reply reply = admin({"manufacturer", "A", value});
        EXPECT_TRUE(reply.ok) << value;
        const uint16_t expected = static_cast<uint16_t>(std::strtoul(value, nullptr, 0));
        EXPECT_EQ(a_->version.manufacturer, expected) << value;
        const std::string text(reply.out.begin(), reply.out.end());
        EXPECT_NE(text.find(" manufacturer=" + std::to_string(expected) + " "), std::string::npos)
            << text;
    }
    for (const char* bad : {"65536", "-1", "ten", ""})
        EXPECT_FALSE(admin({"manufacturer", "A", bad}).ok) << bad;
    EXPECT_EQ(a_->version.manufacturer, 65535);
    const auto none = admin({"l2cap", "B"});
    EXPECT_EQ(std::string(none.out.begin(), none.out.end()), "no L2CAP PSMs or channels\n");
}

TEST_F(RadioL2capTest, AStoppedStackEndsTheReaderWithADisconnectIndication) {
    ASSERT_TRUE(Register(kPsm, true));
    ASSERT_TRUE(radio_.WaitFor([&](zorian::Radio&) {
        return a_->l2cap && a_->l2cap->psms.count(kPsm) && a_->l2cap->psms[kPsm].read;
    }));
    radio_.Locked([&](zorian::Radio& r) { r.StopStack(*a_); });
    ASSERT_TRUE(Until(5));
    EXPECT_EQ(heard_.Of(5)[0].cid, L2CAP_READER_ENDED_CID);
    radio_.Locked([&](zorian::Radio& r) { r.StartStack(*a_); });
}

}  // namespace
