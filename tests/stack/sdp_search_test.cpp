// SDP searches against a scripted driver: the start request's bytes in both forms, how starts
// fail, the reader's wait and release, the copy of records into the database (room, nesting,
// replies shorter than they claim, duplicates), displaced searches and detached databases.
#include "btm_test_support.h"
#include "sdp_test_support.h"
#include "drivers/interface/btm_codes.h"
#include "stack/driver/driver_channel.h"
#include "stack/sdp/sdp_api.h"
#include "drivers/interface/sdp_records.h"
#include "stack/sdp/sdp_search_table.h"
#include "win32/clock.h"
#include "win32/errors.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace sdptest;
using namespace std::chrono_literals;

// What the completion callbacks saw.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<char, WORD>> g_done;  // which callback, status

template <char Tag>
void Done(WORD status) {
    std::lock_guard lock(g_lock);
    g_done.emplace_back(Tag, status);
    g_changed.notify_all();
}

std::vector<std::pair<char, WORD>> AwaitDone(size_t count) {
    std::unique_lock lock(g_lock);
    g_changed.wait_for(lock, 5s, [&] { return g_done.size() >= count; });
    return g_done;
}

Bytes IndexReply(WORD status, WORD index) {
    return RecordBuilder().u16(status).u16(index).padTo(SDP_REPLY_SIZE);
}

// The driver's side of searches: the records it found, handed out node by node, and the ends of
// searches that the test releases.
class ScriptedSdp {
  public:
    explicit ScriptedSdp(FakeDriver& driver) : driver_(driver) {}
    ~ScriptedSdp() { Shutdown(); }

    // A record the search found; `attrs` empty gives a record without attributes.
    void Record(uint32_t handle, const std::vector<Node>& attrs) {
        uint32_t first = 0, prev = 0;
        for (const Node& a : attrs) {
            const uint32_t h = Flatten(a);
            (prev ? nodes_[prev].next : first) = h;
            prev = h;
        }
        records_.emplace_back(handle, first);
    }

    void Install(WORD index = 0) {
        driver_.Reply(IOCTL_SDP_START_SEARCH, IndexReply(0, index));
        driver_.Reply(IOCTL_BTM_IS_DEVICE_UP, RecordBuilder().u16(1).padTo(269));
        driver_.Reply(IOCTL_BTM_REMNAME_ACTIVE, RecordBuilder().u16(0).padTo(269));
        driver_.Reply(IOCTL_SDP_RELEASE_SEARCH, IndexReply(0, 0));
        driver_.On(IOCTL_SDP_WAIT_SEARCH, [this](const FakeDriver::Call& call) {
            std::unique_lock lock(lock_);
            changed_.wait_for(lock, 10s, [&] { return shutdown_ || !waits_.empty(); });
            if (waits_.empty())
                return win32::DeviceReply{true, 0, {}};
            Bytes reply = waits_.front();
            waits_.pop_front();
            reply.resize(std::min<size_t>(reply.size(), call.outCapacity));
            return win32::DeviceReply{true, 0, reply};
        });
        driver_.On(IOCTL_SDP_READ_RECORD, [this](const FakeDriver::Call& call) {
            const uint32_t prev = U32(call.in, 2);
            size_t at = 0;
            if (prev) {
                while (at < records_.size() && records_[at].first != prev)
                    ++at;
                ++at;  // the record after the previous one
            }
            RecordBuilder r;
            r.u16(0).zeros(6);
            if (at < records_.size())
                r.u32(records_[at].first).u32(records_[at].second);
            else
                r.u32(0).u32(0);
            return win32::DeviceReply{true, 0, r.padTo(SDP_REPLY_SIZE)};
        });
        driver_.On(IOCTL_SDP_READ_ATTRIBUTE, [this](const FakeDriver::Call& call) {
            auto it = nodes_.find(U32(call.in, 0));
            if (it == nodes_.end())
                return win32::DeviceReply{true, 0, IndexReply(0xFFF2, 0)};
            const Stored& n = it->second;
            RecordBuilder r;
            r.u16(0).zeros(10).u32(n.next).u16(n.id).u16(n.typeSize);
            if (n.list)
                r.u32(n.child);
            else
                r.raw(n.value.data(), n.value.size());
            return win32::DeviceReply{true, 0, r.bytes};  // as many bytes as it carries
        });
    }

    // The driver reports the end of the search on `index`.
    void End(WORD status, WORD index = 0) {
        std::lock_guard lock(lock_);
        waits_.push_back(IndexReply(status, index));
        changed_.notify_all();
    }
    // Ends every blocked wait with no bytes.
    void Shutdown() {
        {
            std::lock_guard lock(lock_);
            shutdown_ = true;
            changed_.notify_all();
        }
        SDP_WaitReaderExit();
        std::lock_guard lock(lock_);
        shutdown_ = false;
    }

  private:
    struct Stored {
        uint32_t next = 0;
        WORD id = 0;
        WORD typeSize = 0;
        bool list = false;
        uint32_t child = 0;
        Bytes value;
    };
    static uint32_t U32(const Bytes& b, size_t off) {
        return b.at(off) | (b.at(off + 1) << 8) | (b.at(off + 2) << 16) |
               (static_cast<uint32_t>(b.at(off + 3)) << 24);
    }
    uint32_t Flatten(const Node& n) {
        const uint32_t h = nextNode_++;
        Stored s;
        s.id = n.id;
        s.typeSize = n.TypeSize();
        s.list = n.IsList();
        s.value = n.value;
        uint32_t prev = 0;
        for (const Node& k : n.kids) {
            const uint32_t kh = Flatten(k);
            (prev ? nodes_[prev].next : s.child) = kh;
            prev = kh;
        }
        nodes_[h] = s;
        return h;
    }

    FakeDriver& driver_;
    std::vector<std::pair<uint32_t, uint32_t>> records_;
    std::map<uint32_t, Stored> nodes_;
    uint32_t nextNode_ = 0x100;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Bytes> waits_;
    bool shutdown_ = false;
};

class SdpSearchTest : public SharedDriverTest {
  protected:
    void SetUp() override {
        SharedDriverTest::SetUp();
        BtStack_SetStopped(false);
        sdp_clear_search_table();
        std::lock_guard lock(g_lock);
        g_done.clear();
    }
    void TearDown() override {
        sdp.Shutdown();
        BtStack_SetStopped(true);
        SharedDriverTest::TearDown();
    }

    // A database with the serial-port class as its one UUID filter.
    SdpDiscoveryDb* Db(size_t size = 4000) {
        block = std::make_unique<DbBlock>(size);
        SdpUuid serial{2, {0x01, 0x11}};
        SDP_DbInit(block->db(), static_cast<DWORD>(size), 1, &serial, 0, nullptr);
        return block->db();
    }
    // Runs one search to its end with `status` and returns the callback's status.
    WORD Search(WORD status, SdpDiscoveryDb* db = nullptr) {
        sdp.Install();
        EXPECT_TRUE(SDP_StartServiceSearch(kPeer, db ? db : Db(), Done<'a'>));
        sdp.End(status);
        auto done = AwaitDone(1);
        return done.empty() ? 0xDEAD : done.back().second;
    }

    ScriptedSdp sdp{driver};
    std::unique_ptr<DbBlock> block;
};

TEST_F(SdpSearchTest, StartRequestCarriesSizeFiltersPeerAndFlag) {
    sdp.Install(2);
    std::vector<BYTE> raw(3000);
    auto* db = reinterpret_cast<SdpDiscoveryDb*>(raw.data());
    SdpUuid uuids[2] = {{2, {0x01, 0x11}}, {16, {0xAA, 0xBB}}};
    WORD attrs[3] = {0x0001, 0x0004, 0x0100};
    ASSERT_TRUE(SDP_DbInit(db, 3000, 2, uuids, 3, attrs));
    ASSERT_TRUE(SDP_StartServiceSearch(kPeer, db, Done<'a'>));
    RecordBuilder expected;
    expected.u32(3000).u16(2).u16(3).raw(kPeer, 6).u8(0);
    expected.u16(2).u8(0x01).u8(0x11).zeros(14).u16(16).u8(0xAA).u8(0xBB).zeros(14);
    expected.u16(0x0001).u16(0x0004).u16(0x0100);
    EXPECT_EQ(Only(IOCTL_SDP_START_SEARCH).in, expected.bytes);
    ASSERT_TRUE(driver.WaitFor([](const FakeDriver& d) {
        return d.ParkedReads(IOCTL_SDP_WAIT_SEARCH) > 0 ||
               !d.CallsOf(IOCTL_SDP_WAIT_SEARCH).empty();
    }));
    EXPECT_EQ(driver.CallsOf(IOCTL_SDP_WAIT_SEARCH).front().in, (Bytes{2, 0}));

    driver.ClearCalls();
    ASSERT_TRUE(SDP_StartServiceSearchFlagged(kPeer, db, Done<'b'>));
    EXPECT_EQ(Only(IOCTL_SDP_START_SEARCH).in[14], 1);
    // The second start got index 2 again: the first search is displaced.
    EXPECT_EQ(AwaitDone(1).front(), std::make_pair('a', WORD{0xFFF3}));
}

TEST_F(SdpSearchTest, OlderDriversGetTheFixedForm) {
    struct Case {
        DWORD version;
        bool sent;
    } cases[] = {{0x10314, true}, {0x10200, true}, {0x10315, false}};
    for (const auto& c : cases) {
        BtStack_CloseSharedHandle();
        driver.Reply(IOCTL_STACK_DRIVER_VERSION, RecordBuilder().u32(c.version));
        ASSERT_TRUE(BtStack_OpenSharedHandle());
        sdp.Install(1);
        int starts = 0;
        driver.On(IOCTL_SDP_START_SEARCH, [&](const FakeDriver::Call& call) {
            if (starts++ == 0)
                return win32::DeviceReply{false, ERROR_INSUFFICIENT_BUFFER, {}};
            EXPECT_EQ(call.in.size(), 335u);
            return win32::DeviceReply{true, 0, IndexReply(0, 1)};
        });
        driver.ClearCalls();
        SdpDiscoveryDb* db = Db(2000);
        WORD attrs[2] = {0x0004, 0x0100};
        SdpUuid serial{2, {0x01, 0x11}};
        SDP_DbInit(db, 2000, 1, &serial, 2, attrs);
        EXPECT_EQ(SDP_StartServiceSearch(kPeer, db, Done<'a'>), c.sent ? TRUE : FALSE);
        auto starts_ = driver.CallsOf(IOCTL_SDP_START_SEARCH);
        ASSERT_EQ(starts_.size(), c.sent ? 2u : 1u) << std::hex << c.version;
        if (!c.sent)
            continue;
        RecordBuilder old;
        old.u32(2000).u16(1).u16(2).u8(0x01).u8(0x11).zeros(14).zeros(15 * 18);
        old.u16(2).u16(0x0004).u16(0x0100).zeros(14 * 2).raw(kPeer, 6).u8(0);
        EXPECT_EQ(starts_[1].in, old.bytes);
        sdp.End(0xFFF0, 1);
        EXPECT_EQ(AwaitDone(1).back().second, 0xFFF0);
        sdp.Shutdown();
        std::lock_guard lock(g_lock);
        g_done.clear();
    }
}

TEST_F(SdpSearchTest, FailedStartsLeaveTheCallbackUncalled) {
    struct Case {
        const char* name;
        std::function<void()> script;
        int starts;  // start requests expected
    } cases[] = {
        {"driver status", [&] { driver.Reply(IOCTL_SDP_START_SEARCH, IndexReply(0xFFF1, 0)); }, 1},
        {"index out of range", [&] { driver.Reply(IOCTL_SDP_START_SEARCH, IndexReply(0, 4)); }, 1},
        {"refused", [&] { driver.Refuse(IOCTL_SDP_START_SEARCH, ERROR_GEN_FAILURE); }, 1},
        {"short reply",
         [&] {
             driver.Reply(IOCTL_SDP_START_SEARCH, Bytes{0, 0});
         },
         1},
        {"radio down",
         [&] { driver.Reply(IOCTL_BTM_IS_DEVICE_UP, RecordBuilder().u16(0).padTo(269)); }, 0},
    };
    for (const auto& c : cases) {
        sdp.Install();
        c.script();
        driver.ClearCalls();
        EXPECT_FALSE(SDP_StartServiceSearch(kPeer, Db(), Done<'a'>)) << c.name;
        EXPECT_EQ(driver.CallsOf(IOCTL_SDP_START_SEARCH).size(), size_t(c.starts)) << c.name;
        EXPECT_TRUE(driver.CallsOf(IOCTL_SDP_WAIT_SEARCH).empty()) << c.name;
    }
    // Filter counts beyond the header's arrays are never sent.
    sdp.Install();
    SdpDiscoveryDb* db = Db();
    db->numAttrFilters = 33;
    driver.ClearCalls();
    EXPECT_FALSE(SDP_StartServiceSearch(kPeer, db, Done<'a'>));
    EXPECT_TRUE(driver.CallsOf(IOCTL_SDP_START_SEARCH).empty());
    sdp.Shutdown();
    EXPECT_TRUE(g_done.empty());
}

TEST_F(SdpSearchTest, StartWaitsOutARemoteNameRequest) {
    win32::FakeClock clock;
    win32::SetClock(&clock);
    sdp.Install();
    int polls = 0;
    driver.On(IOCTL_BTM_REMNAME_ACTIVE, [&](const FakeDriver::Call&) {
        return win32::DeviceReply{true, 0, RecordBuilder().u16(++polls <= 3 ? 1 : 0).padTo(269)};
    });
    std::atomic<int> result{-1};
    std::thread starter([&] { result = SDP_StartServiceSearch(kPeer, Db(), Done<'a'>) ? 1 : 0; });
    // Time moves only while the start sleeps; a waker may still count as waiting, so the loop
    // keeps moving until the start is done.
    const DWORD startTick = GetTickCount();
    while (result.load() < 0)
        if (clock.AwaitTimedWaiters(1, 5ms))
            clock.Advance(100);
    starter.join();
    EXPECT_GE(GetTickCount() - startTick, 300u);
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(driver.CallsOf(IOCTL_SDP_START_SEARCH).size(), 1u);
    win32::SetClock(nullptr);

    // The radio going down while waiting ends the start at once.
    win32::FakeClock later;
    win32::SetClock(&later);
    driver.On(IOCTL_BTM_REMNAME_ACTIVE, [&](const FakeDriver::Call&) {
        driver.Reply(IOCTL_BTM_IS_DEVICE_UP, RecordBuilder().u16(0).padTo(269));
        return win32::DeviceReply{true, 0, RecordBuilder().u16(1).padTo(269)};
    });
    result = -1;
    std::thread second([&] { result = SDP_StartServiceSearch(kPeer, Db(), Done<'b'>) ? 1 : 0; });
    while (result.load() < 0)
        if (later.AwaitTimedWaiters(1, 5ms))
            later.Advance(100);
    second.join();
    EXPECT_EQ(result.load(), 0);
    win32::SetClock(nullptr);
}

TEST_F(SdpSearchTest, EndedSearchIsCopiedThenReleased) {
    sdp.Record(0x10000, SerialRecord(0x10000, 5, "Serial"));
    sdp.Record(0x10001, {});  // no attributes: not stored
    sdp.Record(0x10002, SerialRecord(0x10002, 7, "Other"));
    sdp.Install(3);
    SdpDiscoveryDb* db = Db();
    ASSERT_TRUE(SDP_StartServiceSearch(kPeer, db, Done<'a'>));
    sdp.End(0x1000, 3);  // nothing yet: the reader waits again
    sdp.End(0, 3);
    ASSERT_EQ(AwaitDone(1), (std::vector<std::pair<char, WORD>>{{'a', 0}}));
    ASSERT_TRUE(driver.WaitFor(
        [](const FakeDriver& d) { return !d.CallsOf(IOCTL_SDP_RELEASE_SEARCH).empty(); }));
    EXPECT_EQ(driver.CallsOf(IOCTL_SDP_WAIT_SEARCH).size(), 2u);
    EXPECT_EQ(driver.CallsOf(IOCTL_SDP_RELEASE_SEARCH).front().in, (Bytes{3, 0}));

    auto records = block->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::memcmp(records[0]->peer, kPeer, 6), 0);
    SdpProtocolElem e{};
    ASSERT_TRUE(SDP_DbFindProtocolListElem(records[1], 0x0003, &e));
    EXPECT_EQ(WORD{e.param}, 7);
    // Each record takes at least 512 bytes.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(records[1]) - reinterpret_cast<const BYTE*>(records[0]),
              512);
    EXPECT_EQ(db->freeSpace, 4000u - 660u - 1024u);
}

TEST_F(SdpSearchTest, EndStatusDecidesWhetherRecordsAreRead) {
    struct Case {
        WORD status;
        WORD reported;
        size_t records;
    } cases[] = {{0, 0, 1},
                 {0xFFF4, 0xFFF4, 1},
                 {0xFFF0, 0xFFF0, 0},
                 {0xFFF7, 0xFFF7, 0},
                 {0x0042, 0x0042, 0}};
    sdp.Record(0x10000, SerialRecord(0x10000, 5));
    for (const auto& c : cases) {
        driver.ClearCalls();
        EXPECT_EQ(Search(c.status), c.reported) << std::hex << c.status;
        EXPECT_EQ(block->Records().size(), c.records) << std::hex << c.status;
        EXPECT_EQ(driver.CallsOf(IOCTL_SDP_READ_RECORD).empty(), c.records == 0);
        sdp.Shutdown();
        std::lock_guard lock(g_lock);
        g_done.clear();
    }
}

// Copies that cannot be made fail the search with 0xFFF3 and leave the list empty.
TEST_F(SdpSearchTest, CopyFailuresEndTheSearchEmpty) {
    std::vector<Node> deep = {Uint(1, 4, 0)};
    Node nest = Uint(1, 1);
    for (int i = 0; i < 6; ++i)
        nest = Seq({nest});
    deep.push_back(nest.Id(0x0200));  // elements at depth 6
    Node liar = Text("abcd", 0x0100);
    liar.sizeOverride = 200;  // claims more than the reply carries

    struct Case {
        const char* name;
        std::function<void(ScriptedSdp&)> records;
        size_t dbSize;
    } cases[] = {
        {"seventh record in 4000 bytes",
         [](ScriptedSdp& s) {
             for (uint32_t i = 0; i < 7; ++i)
                 s.Record(0x10000 + i, SerialRecord(0x10000 + i, 1, "S" + std::to_string(i)));
         },
         4000},
        {"nesting too deep", [&](ScriptedSdp& s) { s.Record(0x10000, deep); }, 4000},
        {"size beyond the reply", [&](ScriptedSdp& s) { s.Record(0x10000, {liar}); }, 4000},
        {"node beyond the room",
         [](ScriptedSdp& s) { s.Record(0x10000, {Text(std::string(600, 'x'), 0x0100)}); }, 1200},
    };
    for (const auto& c : cases) {
        ScriptedSdp scripted(driver);
        c.records(scripted);
        scripted.Install();
        SdpDiscoveryDb* db = Db(c.dbSize);
        ASSERT_TRUE(SDP_StartServiceSearch(kPeer, db, Done<'a'>)) << c.name;
        scripted.End(0);
        auto done = AwaitDone(1);
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(done[0].second, 0xFFF3) << c.name;
        EXPECT_EQ(db->FirstRecord(), nullptr) << c.name;
        scripted.Shutdown();
        std::lock_guard lock(g_lock);
        g_done.clear();
    }
    // Six levels (depths 0 to 5) are read.
    Node five = Uint(1, 1);
    for (int i = 0; i < 5; ++i)
        five = Seq({five});
    sdp.Record(0x10000, {five.Id(0x0200)});
    EXPECT_EQ(Search(0), 0);
    EXPECT_EQ(block->Records().size(), 1u);
}

TEST_F(SdpSearchTest, DuplicatesKeepTheNewestCopy) {
    // Same record handle, new copy no bigger: the old position keeps it.
    sdp.Record(0x10000, SerialRecord(0x10000, 1, "First"));
    sdp.Record(0x10001, SerialRecord(0x10001, 2, "Second"));
    sdp.Record(0x10002, SerialRecord(0x10000, 9, "First"));
    EXPECT_EQ(Search(0), 0);
    auto records = block->Records();
    ASSERT_EQ(records.size(), 2u);
    SdpProtocolElem e{};
    ASSERT_TRUE(SDP_DbFindProtocolListElem(records[0], 0x0003, &e));
    EXPECT_EQ(WORD{e.param}, 9) << "re-read in place";
    EXPECT_EQ(block->db()->freeSpace, 4000u - 660u - 1024u) << "the new copy's room given back";
}

TEST_F(SdpSearchTest, DuplicateThatDoesNotFitMovesToTheEnd) {
    sdp.Record(0x10000, SerialRecord(0x10000, 1, "First"));
    sdp.Record(0x10001, SerialRecord(0x10001, 2, "Second"));
    sdp.Record(0x10002, SerialRecord(0x10000, 9, std::string(600, 'n')));
    EXPECT_EQ(Search(0), 0);
    auto records = block->Records();
    ASSERT_EQ(records.size(), 2u);
    SdpProtocolElem e{};
    ASSERT_TRUE(SDP_DbFindProtocolListElem(records[0], 0x0003, &e));
    EXPECT_EQ(WORD{e.param}, 2);
    ASSERT_TRUE(SDP_DbFindProtocolListElem(records[1], 0x0003, &e));
    EXPECT_EQ(WORD{e.param}, 9);
}

TEST_F(SdpSearchTest, DuplicateByClassAndNameComparesTheFirstHundredBytes) {
    const std::string longName(120, 'L');
    struct Case {
        const char* name;
        std::string older;
        size_t kept;
    } cases[] = {
        {"older name is the first 100 bytes", longName.substr(0, 100), 1},
        {"older name is the whole long name", longName, 2},
        {"different name", "Other", 2},
    };
    for (const auto& c : cases) {
        ScriptedSdp scripted(driver);
        scripted.Record(0x10000, SerialRecord(0x10000, 1, c.older));
        scripted.Record(0x10001, SerialRecord(0x10001, 2, longName));
        scripted.Install();
        ASSERT_TRUE(SDP_StartServiceSearch(kPeer, Db(), Done<'a'>));
        scripted.End(0);
        ASSERT_EQ(AwaitDone(1).size(), 1u);
        EXPECT_EQ(block->Records().size(), c.kept) << c.name;
        scripted.Shutdown();
        std::lock_guard lock(g_lock);
        g_done.clear();
    }
}

TEST_F(SdpSearchTest, DetachedDatabaseIsNeverWritten) {
    sdp.Record(0x10000, SerialRecord(0x10000, 5));
    sdp.Install();
    SdpDiscoveryDb* db = Db();
    ASSERT_TRUE(SDP_StartServiceSearch(kPeer, db, Done<'a'>));
    std::vector<BYTE> before(block->bytes(), block->bytes() + 4000);
    SDP_DetachDb(db);
    sdp.End(0);
    ASSERT_EQ(AwaitDone(1).size(), 1u) << "the search still ends";
    EXPECT_EQ(std::vector<BYTE>(block->bytes(), block->bytes() + 4000), before);
    EXPECT_TRUE(driver.CallsOf(IOCTL_SDP_READ_RECORD).empty());
}

// The copy runs under the database lock: a detach that comes while it runs waits for it, and
// the owner's own lock is used once it is set.
TEST_F(SdpSearchTest, CopyRunsUnderTheOwnersLock) {
    static std::recursive_mutex owner;
    static std::atomic<int> entered{0};
    SDP_SetDbLockHooks(
        [] {
            owner.lock();
            ++entered;
        },
        [] { owner.unlock(); });
    sdp.Record(0x10000, SerialRecord(0x10000, 5));
    sdp.Install();
    SdpDiscoveryDb* db = Db();
    ASSERT_TRUE(SDP_StartServiceSearch(kPeer, db, Done<'a'>));
    {
        std::lock_guard hold(owner);
        sdp.End(0);
        ASSERT_TRUE(driver.WaitFor(
            [](const FakeDriver& d) { return !d.CallsOf(IOCTL_SDP_WAIT_SEARCH).empty(); }));
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(driver.CallsOf(IOCTL_SDP_READ_RECORD).empty()) << "the copy waits for the lock";
    }
    EXPECT_EQ(AwaitDone(1).size(), 1u);
    EXPECT_GE(entered.load(), 1);
    EXPECT_EQ(block->Records().size(), 1u);
    SDP_SetDbLockHooks(nullptr, nullptr);
}

TEST_F(SdpSearchTest, InitFreesEverySlot) {
    sdp.Install(1);
    ASSERT_TRUE(SDP_StartServiceSearch(kPeer, Db(), Done<'a'>));
    driver.Reply(0x2A08B4, RecordBuilder().u16(0).padTo(269));
    SDP_Init();
    // The same index handed out again is no longer in use: nobody is displaced.
    std::unique_ptr<DbBlock> other = std::make_unique<DbBlock>(2000);
    ASSERT_TRUE(SDP_StartServiceSearch(kPeer, other->db(), Done<'b'>));
    sdp.End(0xFFF0, 1);
    auto done = AwaitDone(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::make_pair('b', WORD{0xFFF0}));
}

}  // namespace
