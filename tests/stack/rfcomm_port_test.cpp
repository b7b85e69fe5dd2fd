// RFCOMM ports: the bytes of every request and how replies map to results (scripted driver),
// then ports on the in-process radio: connect, data both ways, close and loss codes, and the
// reader threads that the port table owns.
#include "btm_test_support.h"
#include "drivers/radio/inprocess.h"
#include "drivers/radio/rfcomm.h"
#include "platform/trace.h"
#include "stack/btu/btu.h"
#include "stack/gki/gki.h"
#include "stack/rfcomm/port.h"
#include "drivers/interface/port_records.h"
#include "win32/awake_wait.h"
#include "win32/errors.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using RfcommRequestTest = SharedDriverTest;

struct RequestCase {
    const char* name;
    DWORD code;
    std::function<int()> call;
    Bytes expected;
};

TEST_F(RfcommRequestTest, EachOperationSendsItsRecord) {
    BYTE state[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    BYTE out8[8];
    BYTE out9[9];
    BYTE peer[6];
    WORD w = 0;
    BYTE b = 0;
    const BYTE data[3] = {0xAA, 0xBB, 0xCC};
    const RequestCase cases[] = {
        {"event mask", IOCTL_PORT_EVENT_MASK, [] { return PORT_SetEventMask(3, 0x38005); },
         RecordBuilder().u16(3).u32(0x38005)},
        {"check", IOCTL_PORT_CHECK_CONNECTION, [&] { return PORT_CheckConnection(4, peer, &w); },
         RecordBuilder().u16(4)},
        {"control", IOCTL_PORT_CONTROL, [] { return PORT_Control(5, PORT_SET_DTRDSR); },
         RecordBuilder().u16(5).u8(1)},
        {"clear error", IOCTL_PORT_CLEAR_ERROR, [&] { return PORT_ClearError(6, &w, out8); },
         RecordBuilder().u16(6)},
        {"purge", IOCTL_PORT_PURGE, [] { return PORT_Purge(7, 3); }, RecordBuilder().u16(7).u8(3)},
        {"read", IOCTL_PORT_READ, [&] { return PORT_ReadData(8, out8, 8, &w); },
         RecordBuilder().u16(8)},
        {"write", IOCTL_PORT_WRITE, [&] { return PORT_WriteData(9, data, 3, &w); },
         RecordBuilder().u16(9).u32(3).zeros(4).u8(0xAA).u8(0xBB).u8(0xCC)},
        {"write nothing", IOCTL_PORT_WRITE, [&] { return PORT_WriteData(9, data, 0, &w); },
         RecordBuilder().u16(9).u32(0).zeros(4)},
        {"assign COM", IOCTL_PORT_ASSIGN_COM, [] { return PORT_AssignCom(10, 12); },
         RecordBuilder().u16(10).u8(12)},
        {"set state", IOCTL_PORT_SETSTATE, [&] { return PORT_SetState(11, state); },
         RecordBuilder().u16(11).raw(state, 9)},
        {"get state", IOCTL_PORT_GETSTATE, [&] { return PORT_GetState(12, out9); },
         RecordBuilder().u16(12)},
        {"flow control", IOCTL_PORT_FLOW_CONTROL, [] { return PORT_FlowControl(13, 1); },
         RecordBuilder().u16(13).u8(1)},
        {"modem status", IOCTL_PORT_GET_MODEMSTATUS, [&] { return PORT_GetModemStatus(14, &b); },
         RecordBuilder().u16(14)},
        {"send error", IOCTL_PORT_SEND_ERROR, [] { return PORT_SendError(15, 0x40); },
         RecordBuilder().u16(15).u8(0x40)},
        {"queue status", IOCTL_PORT_GET_QUEUESTATUS, [&] { return PORT_GetQueueStatus(16, out8); },
         RecordBuilder().u16(16)},
        {"test write", IOCTL_PORT_WRITE, [] { return PORT_Test(17, 0x01020304, 5); },
         RecordBuilder().u16(17).u32(0x01020304).u32(5)},
        {"close", IOCTL_PORT_CLOSE, [] { return RFCOMM_RemoveConnection(18); },
         RecordBuilder().u16(18)},
    };
    for (const auto& c : cases) {
        driver.ClearCalls();
        EXPECT_EQ(c.call(), PORT_SUCCESS) << c.name;
        auto calls = driver.CallsOf(c.code);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].in, c.expected) << c.name;
    }
}

TEST_F(RfcommRequestTest, HandlesOutsideTheTableSendNothing) {
    BYTE out8[8];
    WORD w = 0;
    const std::function<int(WORD)> calls[] = {
        [](WORD h) { return RFCOMM_RemoveConnection(h); },
        [](WORD h) { return PORT_SetEventCallback(h, nullptr); },
        [](WORD h) { return PORT_SetEventMask(h, 1); },
        [&](WORD h) { return PORT_CheckConnection(h, nullptr, nullptr); },
        [](WORD h) { return PORT_Control(h, 1); },
        [&](WORD h) { return PORT_ReadData(h, out8, 8, &w); },
        [&](WORD h) { return PORT_WriteData(h, out8, 8, &w); },
        [&](WORD h) { return PORT_GetQueueStatus(h, out8); },
    };
    for (WORD h : {WORD{0}, WORD{21}, WORD{0xFFFF}})
        for (const auto& call : calls)
            EXPECT_EQ(call(h), PORT_BAD_HANDLE) << h;
    EXPECT_TRUE(driver.Calls().empty());
}

TEST_F(RfcommRequestTest, RepliesOfTheWrongLengthFailAndLeaveOutputs) {
    driver.Reply(IOCTL_PORT_CHECK_CONNECTION, Bytes(8, 0x11));
    BYTE peer[6] = {9, 9, 9, 9, 9, 9};
    WORD mtu = 77;
    EXPECT_EQ(PORT_CheckConnection(1, peer, &mtu), PORT_FAILED);
    EXPECT_EQ(mtu, 77);
    EXPECT_EQ(peer[0], 9);

    driver.Reply(IOCTL_PORT_CHECK_CONNECTION, RecordBuilder().raw(kPeer, 6).u16(330).u16(0xFFFF));
    EXPECT_EQ(PORT_CheckConnection(1, peer, &mtu), PORT_SUCCESS);
    EXPECT_EQ(mtu, 330);
    EXPECT_EQ(0, std::memcmp(peer, kPeer, 6));

    driver.Refuse(IOCTL_PORT_CONTROL, ERROR_GEN_FAILURE);
    EXPECT_EQ(PORT_Control(1, 1), PORT_FAILED);

    WORD count = 55;
    BYTE buf[4];
    driver.Refuse(IOCTL_PORT_READ, ERROR_GEN_FAILURE);
    EXPECT_EQ(PORT_ReadData(1, buf, 4, &count), PORT_FAILED);
    EXPECT_EQ(count, 0);
}

TEST_F(RfcommRequestTest, OpenMapsDriverResults) {
    struct Case {
        const char* name;
        bool refuse;
        Bytes reply;
        int result;
    } cases[] = {
        {"refused", true, {}, static_cast<int>(ERROR_NOT_READY)},
        {"short reply", false, RecordBuilder().u16(0).u8(1), 0},  // the system error: none
        {"driver result", false, RecordBuilder().u16(2).u16(3).u32(1), PORT_FAILED},
        {"handle 0", false, RecordBuilder().u16(0).u16(0).u32(1), PORT_FAILED},
        {"handle 21", false, RecordBuilder().u16(0).u16(21).u32(1), PORT_FAILED},
    };
    for (const auto& c : cases) {
        if (c.refuse)
            driver.Refuse(IOCTL_PORT_OPEN, ERROR_NOT_READY);
        else
            driver.Reply(IOCTL_PORT_OPEN, c.reply);
        WORD handle = 99;
        const int rc = RFCOMM_CreateConnection(0x0008, 4, 0, 0, kPeer, &handle, nullptr);
        if (c.result == 0)
            EXPECT_NE(rc, PORT_SUCCESS) << c.name;
        else
            EXPECT_EQ(rc, c.result) << c.name;
        EXPECT_EQ(handle, 99) << c.name;
    }
    auto open = driver.CallsOf(IOCTL_PORT_OPEN).back();
    EXPECT_EQ(open.in,
              RecordBuilder().u16(8).zeros(40).u8(4).u8(0).u8(0).u16(0).raw(kPeer, 6).bytes);
}

TEST_F(RfcommRequestTest, ServerChannelStatisticsAndTraceLevel) {
    // 128-bit UUID most significant byte first, name cut to 99 characters.
    const GUID uuid = {
        0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    const std::string longName(120, 'n');
    driver.Reply(IOCTL_PORT_ALLOCATE_SCN, RecordBuilder().u8(7));
    EXPECT_EQ(RFCOMM_AllocateSCN(&uuid, longName.c_str()), 7);
    const BYTE be[16] = {0, 0, 0x11, 0x01, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    EXPECT_EQ(Only(IOCTL_PORT_ALLOCATE_SCN).in,
              RecordBuilder().raw(be, 16).raw(longName.data(), 99).zeros(1).bytes);
    driver.Refuse(IOCTL_PORT_ALLOCATE_SCN, ERROR_GEN_FAILURE);
    EXPECT_EQ(RFCOMM_AllocateSCN(&uuid, nullptr), 0);

    driver.ClearCalls();
    RFCOMM_FreeSCN(7);
    EXPECT_EQ(Only(IOCTL_PORT_FREE_SCN).in, Bytes{7});

    driver.Reply(IOCTL_PORT_STATS, RecordBuilder().u32(1).u32(2).u32(3).u32(4).u32(5));
    BtConnectionStats stats{};
    EXPECT_EQ(PORT_GetConnectionStats(2, &stats), PORT_SUCCESS);
    EXPECT_EQ(stats.words[0], 1u);
    EXPECT_EQ(stats.words[1], 5u);
    EXPECT_EQ(stats.words[2], 3u);
    EXPECT_EQ(stats.words[3], 4u);
    EXPECT_EQ(stats.words[4], 2u);
    driver.Refuse(IOCTL_PORT_STATS, ERROR_GEN_FAILURE);
    BtConnectionStats kept{{9, 9, 9, 9, 9}};
    PORT_GetConnectionStats(2, &kept);
    EXPECT_EQ(kept.words[1], 9u);

    // Level 0 is still sent before it silences the port lines.
    driver.ClearCalls();
    driver.Refuse(IOCTL_PORT_TRACE_LEVEL, ERROR_GEN_FAILURE);
    PORT_SetTraceLevel(0);
    EXPECT_EQ(Only(IOCTL_PORT_TRACE_LEVEL).in, Bytes{0});
    EXPECT_EQ(g_rfcommTraceLevel.load(), 0);
}

TEST_F(RfcommRequestTest, WriteReportsWhatTheDriverTook) {
    driver.Reply(IOCTL_PORT_WRITE, RecordBuilder().u16(2));
    const BYTE data[5] = {1, 2, 3, 4, 5};
    WORD written = 0;
    EXPECT_EQ(PORT_WriteData(3, data, 5, &written), PORT_SUCCESS);
    EXPECT_EQ(written, 2);
    // A driver that claims more than was offered is held to the offer.
    driver.Reply(IOCTL_PORT_WRITE, RecordBuilder().u16(900));
    EXPECT_EQ(PORT_WriteData(3, data, 5, &written), PORT_SUCCESS);
    EXPECT_EQ(written, 5);
}

TEST_F(RfcommRequestTest, GkiBufferReadAndWrite) {
    driver.On(IOCTL_PORT_READ, [](const FakeDriver::Call& call) {
        return win32::DeviceReply{true, 0, Bytes(std::min<DWORD>(call.outCapacity, 6), 0x5A)};
    });
    StackMsgHeader* msg = nullptr;
    ASSERT_EQ(PORT_Read(2, &msg), PORT_SUCCESS);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->length, 6);
    EXPECT_EQ(msg->offset, 0);
    EXPECT_EQ(StackMsgPayload(msg)[5], 0x5A);
    GKI_free_buffer(msg);

    auto* out = static_cast<StackMsgHeader*>(GKI_get_buffer(64));
    out->offset = 4;
    out->length = 3;
    std::memcpy(StackMsgPayload(out), "abc", 3);
    driver.ClearCalls();
    ASSERT_EQ(PORT_Write(2, out), PORT_SUCCESS);
    EXPECT_EQ(Only(IOCTL_PORT_WRITE).in,
              RecordBuilder().u16(2).u32(3).zeros(4).raw("abc", 3).bytes);
}

TEST_F(RfcommRequestTest, ReadsInPiecesCostOneDriverReadAndKeptBytesCountAsQueued) {
    PortTableReset();
    driver.On(IOCTL_PORT_READ, [](const FakeDriver::Call& call) {
        const std::string text = "hello world";
        return win32::DeviceReply{
            true, 0, Bytes(text.begin(), text.begin() + std::min<size_t>(call.outCapacity, 11))};
    });
    driver.Reply(IOCTL_PORT_GET_QUEUESTATUS, RecordBuilder().u32(4).u32(0));
    BYTE buf[16];
    WORD n = 0;
    std::string got;
    for (WORD piece : {1, 2, 12}) {
        ASSERT_EQ(PORT_ReadData(5, buf, piece, &n), PORT_SUCCESS);
        got.append(reinterpret_cast<char*>(buf), n);
        if (piece == 1) {
            // Four bytes in the driver's queue and ten kept here.
            BYTE status[8];
            ASSERT_EQ(PORT_GetQueueStatus(5, status), PORT_SUCCESS);
            EXPECT_EQ(status[0], 14);
        }
    }
    EXPECT_EQ(got, "hello world");
    EXPECT_EQ(driver.CallsOf(IOCTL_PORT_READ).size(), 1u);
    // The driver's queue was emptied: the read after that learns it without a request, once.
    ASSERT_EQ(PORT_ReadData(5, buf, 4, &n), PORT_SUCCESS);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(driver.CallsOf(IOCTL_PORT_READ).size(), 1u);
    ASSERT_EQ(PORT_ReadData(5, buf, 4, &n), PORT_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "hell");
    EXPECT_EQ(driver.CallsOf(IOCTL_PORT_READ).size(), 2u);
    // A purge of the receive side drops what is kept with what the driver holds.
    ASSERT_EQ(PORT_Purge(5, PORT_PURGE_RXCLEAR), PORT_SUCCESS);
    ASSERT_EQ(PORT_ReadData(5, buf, 4, &n), PORT_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "hell");
    EXPECT_EQ(driver.CallsOf(IOCTL_PORT_READ).size(), 3u);
    PortTableReset();
}

// ---- Ports on the in-process radio -------------------------------------------------------------

using zorian::BdAddr;
using zorian::Bytes;

// What the host side of a test heard through the port callbacks.
struct Heard {
    std::mutex lock;
    std::vector<std::pair<DWORD, WORD>> mgmt;
    std::vector<std::pair<DWORD, WORD>> events;
    std::function<void(DWORD, WORD)> onMgmt;
};
Heard* g_heard = nullptr;

void MgmtCallback(DWORD code, WORD handle) {
    std::function<void(DWORD, WORD)> hook;
    {
        std::lock_guard g(g_heard->lock);
        g_heard->mgmt.emplace_back(code, handle);
        hook = g_heard->onMgmt;
    }
    if (hook)
        hook(code, handle);
}
void EventCallback(DWORD events, WORD handle) {
    std::lock_guard g(g_heard->lock);
    g_heard->events.emplace_back(events, handle);
}

// Management and events together, in the order they came, and whether each came on the BTU
// task: for the ports served there.
struct HeardInOrder {
    std::mutex lock;
    std::vector<std::string> seen;
    int offTask = 0;
    std::function<void(DWORD, WORD)> onEvent;
};
HeardInOrder* g_inOrder = nullptr;
void NoteInOrder(std::string what) {
    std::lock_guard g(g_inOrder->lock);
    g_inOrder->seen.push_back(std::move(what));
    if (!GKI_on_task(BTU_TASK_ID))
        ++g_inOrder->offTask;
}
void OrderedMgmtCallback(DWORD code, WORD handle) {
    NoteInOrder("mgmt " + std::to_string(code));
    MgmtCallback(code, handle);
}
void OrderedEventCallback(DWORD events, WORD handle) {
    NoteInOrder("event " + std::to_string(events));
    EventCallback(events, handle);
    std::function<void(DWORD, WORD)> hook;
    {
        std::lock_guard g(g_inOrder->lock);
        hook = g_inOrder->onEvent;
    }
    if (hook)
        hook(events, handle);
}

class RadioPortTest : public ::testing::Test {
  protected:
    explicit RadioPortTest(zorian::RadioOptions options = {}) : radio_(options) {}
    void SetUp() override {
        a_ = &radio_.AddController("00:00:00:00:00:0a", "A", 0x000104);
        b_ = &radio_.AddController("00:00:00:00:00:0b", "B", 0x000104);
        radio_.UseFor(*a_);
        BtStack_SetStopped(false);
        ASSERT_TRUE(BtStack_OpenSharedHandle());
        bHandle_ = radio_.Open(*b_);
        g_heard = &heard_;
    }
    void TearDown() override {
        BtStack_CloseSharedHandle();
        g_heard = nullptr;
    }

    // B's side speaks the request records directly.
    zorian::Bytes B(uint32_t code, const Bytes& in, uint32_t cap = 8) {
        auto r = bHandle_->Control(code, in, cap);
        EXPECT_TRUE(r.ok) << std::hex << code;
        return r.out;
    }
    WORD BListen(BYTE scn) {
        PortOpenRequest open{};
        open.scn = scn;
        open.isServer = 1;
        std::memset(open.peer, 0xFF, 6);
        Bytes in(reinterpret_cast<BYTE*>(&open), reinterpret_cast<BYTE*>(&open) + sizeof open);
        auto out = B(IOCTL_PORT_OPEN, in, 4);
        EXPECT_EQ(out.size(), 4u);
        return static_cast<WORD>(out[2] | (out[3] << 8));
    }
    // The results queued for B's port (B has no reader thread).
    std::vector<std::pair<uint32_t, bool>> BResults(WORD handle) {
        return radio_.Locked([&](zorian::Radio&) {
            std::vector<std::pair<uint32_t, bool>> out;
            if (auto* p = b_->rfcomm->ports[handle - 1].get())
                for (auto& r : p->results)
                    out.emplace_back(r.code, r.management);
            return out;
        });
    }
    // Waits on real time, with the radio's clock still, until `pred` holds over what A's
    // callbacks heard.
    bool UntilWithoutTime(const std::function<bool()>& pred, int limitMs = 1000) {
        for (int i = 0; i < limitMs / 2; ++i) {
            {
                std::lock_guard g(heard_.lock);
                if (pred())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Moves the air on until `pred` holds over what A's callbacks heard.
    bool Until(const std::function<bool()>& pred) {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard g(heard_.lock);
                if (pred())
                    return true;
            }
            radio_.Advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool HeardMgmt(DWORD code) {
        for (auto& [c, h] : heard_.mgmt)
            if (c == code)
                return true;
        return false;
    }
    int HeardEvent(DWORD event, WORD handle) {
        int n = 0;
        for (auto& [ev, h] : heard_.events)
            n += (ev & event) && h == handle ? 1 : 0;
        return n;
    }
    void Watch(WORD handle) {
        ASSERT_EQ(PORT_SetEventCallback(handle, EventCallback), PORT_SUCCESS);
        ASSERT_EQ(PORT_SetEventMask(handle, 0x38005), PORT_SUCCESS);
    }
    // B writes `data` on its port; what the port took.
    size_t BWrite(WORD port, const Bytes& data) {
        Bytes w{static_cast<BYTE>(port), static_cast<BYTE>(port >> 8)};
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<BYTE>(data.size() >> (8 * i)));
        w.resize(10, 0);
        w.insert(w.end(), data.begin(), data.end());
        const Bytes taken = B(IOCTL_PORT_WRITE, w, 2);
        return taken.size() == 2 ? taken[0] | (taken[1] << 8) : 0;
    }
    // Waits until A's reader of the port has come back for a result and has none pending.
    bool AReaderWaits(WORD handle) {
        return radio_.WaitFor([&](zorian::Radio&) {
            const auto& p = a_->rfcomm->ports[handle - 1];
            return p && p->read && p->results.empty();
        });
    }
    WORD Connect(BYTE scn) {
        WORD handle = 0;
        EXPECT_EQ(
            RFCOMM_CreateConnection(0x1101, scn, 0, 0, b_->addr.b.data(), &handle, MgmtCallback),
            PORT_SUCCESS);
        return handle;
    }

    zorian::TestRadio radio_;
    zorian::Controller* a_ = nullptr;
    zorian::Controller* b_ = nullptr;
    std::shared_ptr<win32::DeviceConnection> bHandle_;
    Heard heard_;
};

TEST_F(RadioPortTest, ClientConnectsDataFlowsAndThePeerCloseEndsIt) {
    const WORD server = BListen(3);
    const WORD client = Connect(3);
    ASSERT_GE(client, 1);
    ASSERT_EQ(PORT_SetEventCallback(client, EventCallback), PORT_SUCCESS);
    ASSERT_EQ(PORT_SetEventMask(client, 0x38005), PORT_SUCCESS);
    // Written before the link is up: held, then delivered.
    WORD written = 0;
    ASSERT_EQ(PORT_WriteData(client, reinterpret_cast<const BYTE*>("hello"), 5, &written), 0);
    EXPECT_EQ(written, 5);
    ASSERT_TRUE(Until([&] { return HeardMgmt(0); }));
    EXPECT_EQ(BResults(server).front(), (std::pair<uint32_t, bool>{0, true}));
    Bytes got = B(IOCTL_PORT_READ, {static_cast<BYTE>(server), 0}, 100);
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");

    BYTE peer[6];
    WORD mtu = 0;
    ASSERT_EQ(PORT_CheckConnection(client, peer, &mtu), PORT_SUCCESS);
    EXPECT_EQ(BdAddr::From(peer), b_->addr);
    EXPECT_GT(mtu, 0);

    // B writes; A hears data received and reads it.
    Bytes w{static_cast<BYTE>(server), 0, 3, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'};
    B(IOCTL_PORT_WRITE, w, 2);
    ASSERT_TRUE(Until([&] {
        for (auto& [ev, h] : heard_.events)
            if (ev & PORT_EV_RXCHAR)
                return true;
        return false;
    }));
    BYTE buf[16];
    WORD n = 0;
    ASSERT_EQ(PORT_ReadData(client, buf, sizeof buf, &n), PORT_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "xyz");

    // B closes: A's client port hears 21 and its entry is freed.
    B(IOCTL_PORT_CLOSE, {static_cast<BYTE>(server), 0}, 0);
    ASSERT_TRUE(Until([&] { return HeardMgmt(PORT_MGMT_CLOSED); }));
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

// A data event brings what arrived to the port's reader; reading it in pieces then costs no
// request, and a writer whose bytes the reader took at once is not left waiting.
TEST_F(RadioPortTest, DataEventsBringTheBytesAndAWriterIsNotLeftWaiting) {
    const WORD server = BListen(3);
    const WORD client = Connect(3);
    ASSERT_EQ(PORT_SetEventCallback(client, EventCallback), PORT_SUCCESS);
    ASSERT_EQ(PORT_SetEventMask(client, PORT_EV_RXCHAR), PORT_SUCCESS);
    ASSERT_TRUE(Until([&] { return HeardMgmt(0); }));
    Bytes mask{static_cast<BYTE>(server), 0, 4, 0, 0, 0};  // transmit empty
    B(IOCTL_PORT_EVENT_MASK, mask, 0);
    auto reads = [&] {
        BtConnectionStats stats{};
        EXPECT_EQ(PORT_GetConnectionStats(client, &stats), PORT_SUCCESS);
        return stats.words[3];
    };
    // More than the port's queue holds, in one write: the reader takes the first part at once.
    const size_t size = zorian::kQueueLimit + 1000;
    Bytes w{static_cast<BYTE>(server), 0};
    for (int i = 0; i < 4; ++i)
        w.push_back(static_cast<BYTE>(size >> (8 * i)));
    w.resize(10, 0);
    for (size_t i = 0; i < size; ++i)
        w.push_back(static_cast<BYTE>(i * 7));
    const Bytes taken = B(IOCTL_PORT_WRITE, w, 2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0] | (taken[1] << 8), static_cast<int>(zorian::kQueueLimit));
    ASSERT_TRUE(Until([&] { return !heard_.events.empty(); }));
    EXPECT_EQ(BResults(server).back(), (std::pair<uint32_t, bool>{4, false}))
        << "the writer hears its queue drained";
    const DWORD readsBefore = reads();
    Bytes got;
    BYTE buf[4096];
    for (WORD piece : {1, 2, 4000, 4096, 4096, 4096, 4096}) {
        WORD n = 0;
        ASSERT_EQ(PORT_ReadData(client, buf, piece, &n), PORT_SUCCESS);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(reads(), readsBefore) << "the pieces came from what the event brought";
    ASSERT_EQ(got.size(), zorian::kQueueLimit);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<BYTE>(i * 7)) << i;
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

// A client port that ends frees its entry and stops its reader; its user still hears the
// connection error, once.
TEST_F(RadioPortTest, NoListenerGivesStartFailureAndAConnectionError) {
    // The radio refuses a connect to a channel nobody listens on at once, maybe before the test
    // has set the port's event mask. A user that sets it from its management callback hears the
    // connection error all the same: the port looks at the mask only once that callback returns.
    heard_.onMgmt = [&](DWORD code, WORD handle) {
        if (code == PORT_MGMT_START_FAILED)
            Watch(handle);
    };
    const WORD client = Connect(9);
    ASSERT_GE(client, 1);
    Watch(client);
    ASSERT_TRUE(Until([&] { return HeardMgmt(PORT_MGMT_START_FAILED); }));
    ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_CONNECT_ERR, client) > 0; }));
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
    std::lock_guard g(heard_.lock);
    EXPECT_EQ(HeardEvent(PORT_EV_CONNECT_ERR, client), 1);
}

// A user that watches its port only once the open has returned (the OBEX engine does, with no
// management callback) while the radio has already refused the connect: the connection error
// comes when the port is watched, once, rather than never.
TEST_F(RadioPortTest, AConnectRefusedBeforeThePortIsWatchedIsHeardOnceItIs) {
    const WORD client = Connect(9);
    ASSERT_GE(client, 1);
    ASSERT_TRUE(Until([&] { return HeardMgmt(PORT_MGMT_START_FAILED); }));
    {
        std::lock_guard g(heard_.lock);
        EXPECT_EQ(HeardEvent(PORT_EV_CONNECT_ERR, client), 0) << "nobody watched yet";
    }
    Watch(client);
    std::lock_guard g(heard_.lock);
    EXPECT_EQ(HeardEvent(PORT_EV_CONNECT_ERR, client), 1);
}

// A listening port's peer may connect and send before the port's user has set its event mask
// (a server opens its port, then watches it). Those bytes are announced once the mask is set:
// otherwise no event would ever tell the user that they wait, and the peer's first request
// would go unanswered.
TEST_F(RadioPortTest, BytesThatCameBeforeTheMaskAreAnnouncedWhenItIsSet) {
    WORD server = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(0x1105, 5, 1, 0, nullptr, &server, MgmtCallback),
              PORT_SUCCESS);
    ASSERT_EQ(PORT_SetEventCallback(server, EventCallback), PORT_SUCCESS);
    PortOpenRequest open{};
    open.scn = 5;
    a_->addr.To(open.peer);
    Bytes in(reinterpret_cast<BYTE*>(&open), reinterpret_cast<BYTE*>(&open) + sizeof open);
    const Bytes opened = B(IOCTL_PORT_OPEN, in, 4);
    ASSERT_EQ(opened.size(), 4u);
    const WORD bClient = static_cast<WORD>(opened[2] | (opened[3] << 8));
    EXPECT_EQ(BWrite(bClient, {'h', 'i'}), 2u);  // held until the link is up, then sent
    ASSERT_TRUE(Until([&] { return HeardMgmt(0); }));
    {
        std::lock_guard g(heard_.lock);
        EXPECT_EQ(HeardEvent(PORT_EV_RXCHAR, server), 0) << "no mask yet: nothing is heard";
    }
    ASSERT_EQ(PORT_SetEventMask(server, 0x38005), PORT_SUCCESS);
    ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_RXCHAR, server) > 0; }));
    BYTE buf[8];
    WORD n = 0;
    ASSERT_EQ(PORT_ReadData(server, buf, sizeof buf, &n), PORT_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "hi");
    EXPECT_EQ(RFCOMM_RemoveConnection(server), PORT_SUCCESS);
}

TEST_F(RadioPortTest, LinkLossReachesBothSides) {
    const WORD server = BListen(4);
    const WORD client = Connect(4);
    Watch(client);
    ASSERT_TRUE(Until([&] { return HeardMgmt(0); }));
    radio_.Locked([&](zorian::Radio& r) { r.DropLink(*r.FindLink(*a_, *b_), 0x08); });
    ASSERT_TRUE(Until([&] { return HeardMgmt(PORT_MGMT_LINK_LOST); }));
    ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_CONNECT_ERR, client) > 0; }))
        << "the client port's user never heard of the loss";
    auto results = BResults(server);
    EXPECT_NE(std::find(results.begin(), results.end(), std::pair<uint32_t, bool>{22, true}),
              results.end());
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

// What the user has not read yet is kept only up to a limit: beyond it the bytes wait in the
// driver's queue, and the peer's writes are held back as without the read-ahead.
TEST_F(RadioPortTest, BytesTheUserDoesNotReadHoldThePeerBack) {
    const WORD server = BListen(3);
    const WORD client = Connect(3);
    Watch(client);
    ASSERT_TRUE(Until([&] { return HeardMgmt(0); }));
    Bytes sent;
    for (int i = 0; i < 10; ++i) {
        Bytes chunk(zorian::kQueueLimit);
        for (size_t k = 0; k < chunk.size(); ++k)
            chunk[k] = static_cast<BYTE>((sent.size() + k) * 13 + 1);
        const size_t taken = BWrite(server, chunk);
        sent.insert(sent.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(taken));
        ASSERT_TRUE(AReaderWaits(client));
    }
    EXPECT_LE(sent.size(), 32768 + 2 * zorian::kQueueLimit) << "the writer was never held back";
    // What is kept comes first, then what the driver's queue held, as data events bring it.
    Bytes got;
    ASSERT_TRUE(Until([&] {
        BYTE buf[4096];
        WORD n = 0;
        while (PORT_ReadData(client, buf, sizeof buf, &n) == PORT_SUCCESS && n > 0)
            got.insert(got.end(), buf, buf + n);
        return got.size() >= sent.size();
    }));
    EXPECT_TRUE(got == sent) << "the stream arrived changed";
    EXPECT_GT(BWrite(server, Bytes(100, 1)), 0u) << "the writer goes on once the user read";
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

TEST_F(RadioPortTest, AConnectToADeviceNotOnTheAirFailsAtThePageTimeout) {
    const auto absent = *BdAddr::Parse("00:00:00:00:00:0c");
    WORD client = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 3, 0, 0, absent.b.data(), &client, MgmtCallback),
              PORT_SUCCESS);
    Watch(client);
    const uint64_t page = radio_.Locked([](zorian::Radio& r) { return r.Options().pageTimeoutMs; });
    radio_.Advance(page - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard g(heard_.lock);
        EXPECT_FALSE(HeardMgmt(PORT_MGMT_START_FAILED)) << "failed before the page time-out";
    }
    radio_.Advance(1);
    ASSERT_TRUE(Until([&] { return HeardMgmt(PORT_MGMT_START_FAILED); }));
    ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_CONNECT_ERR, client) > 0; }));
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

// Connections to the radio that can be made to go away as when the daemon ends: every request
// outstanding or sent later fails with ERROR_DEVICE_NOT_CONNECTED.
class VanishingRadio {
  public:
    using Wrap = std::function<std::shared_ptr<win32::DeviceConnection>(
        std::shared_ptr<win32::DeviceConnection>)>;
    // `wrap`, when given, wraps each connection handed out.
    VanishingRadio(zorian::TestRadio& radio, zorian::Controller& c, Wrap wrap = {}) {
        win32::SetDeviceProvider([this, &radio, &c, wrap](const win32::DeviceName& name, DWORD&) {
            auto inner = radio.Open(c, name.kind);
            std::lock_guard g(lock_);
            opened_.push_back(inner);
            auto vanishing = std::shared_ptr<win32::DeviceConnection>(
                std::make_shared<Connection>(inner, gone_));
            return wrap ? wrap(vanishing) : vanishing;
        });
    }
    void Vanish() {
        gone_->store(true);
        std::lock_guard g(lock_);
        for (auto& weak : opened_)
            if (auto c = weak.lock())
                c->Close();  // ends what waits in the radio
    }

  private:
    class Connection : public win32::DeviceConnection {
      public:
        Connection(std::shared_ptr<win32::DeviceConnection> inner,
                   std::shared_ptr<std::atomic<bool>> gone)
            : inner_(std::move(inner)), gone_(std::move(gone)) {}
        win32::DeviceReply Control(DWORD code, std::span<const uint8_t> in,
                                   DWORD capacity) override {
            if (!*gone_) {
                auto reply = inner_->Control(code, in, capacity);
                if (!*gone_)
                    return reply;
            }
            return {false, ERROR_DEVICE_NOT_CONNECTED, {}};
        }
        void Close() override { inner_->Close(); }

      private:
        std::shared_ptr<win32::DeviceConnection> inner_;
        std::shared_ptr<std::atomic<bool>> gone_;
    };

    std::mutex lock_;
    std::vector<std::weak_ptr<win32::DeviceConnection>> opened_;
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

// The radio going away reaches the user of every open port at once, client or server, connected
// or listening: the link is lost and the connection failed, once each.
TEST_F(RadioPortTest, TheRadioGoingAwayReachesEveryPortsUser) {
    VanishingRadio vanishing(radio_, *a_);
    BListen(4);
    const WORD client = Connect(4);
    Watch(client);
    WORD server = 0, listener = 0;
    for (auto [scn, port] : {std::pair<BYTE, WORD*>{5, &server}, {6, &listener}}) {
        ASSERT_EQ(RFCOMM_CreateConnection(0x1101, scn, 1, 0, nullptr, port, MgmtCallback),
                  PORT_SUCCESS);
        Watch(*port);
    }
    PortOpenRequest open{};
    open.scn = 5;
    std::memcpy(open.peer, a_->addr.b.data(), 6);
    B(IOCTL_PORT_OPEN,
      Bytes(reinterpret_cast<BYTE*>(&open), reinterpret_cast<BYTE*>(&open) + sizeof open), 4);
    ASSERT_TRUE(Until([&] {
        int up = 0;
        for (auto& [code, h] : heard_.mgmt)
            up += code == 0 ? 1 : 0;
        return up == 2;
    }));
    vanishing.Vanish();
    for (WORD port : {client, server, listener}) {
        ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_CONNECT_ERR, port) > 0; }))
            << "port " << port << " never heard that the radio went away";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard g(heard_.lock);
    for (WORD port : {client, server, listener}) {
        EXPECT_EQ(HeardEvent(PORT_EV_CONNECT_ERR, port), 1) << port;
        EXPECT_EQ(std::count(heard_.mgmt.begin(), heard_.mgmt.end(),
                             std::pair<DWORD, WORD>{PORT_MGMT_LINK_LOST, port}),
                  1)
            << port;
    }
}

TEST_F(RadioPortTest, ClosingFromTheReadersOwnCallbackDoesNotWaitForItself) {
    BListen(5);
    std::atomic<int> closed{-1};
    heard_.onMgmt = [&](DWORD code, WORD handle) {
        if (code == 0)
            closed = RFCOMM_RemoveConnection(handle);
    };
    Connect(5);
    ASSERT_TRUE(Until([&] { return closed.load() != -1; }));
    EXPECT_EQ(closed.load(), PORT_SUCCESS);
}

TEST_F(RadioPortTest, CloseWaitsForACallbackInFlight) {
    BListen(6);
    std::atomic<bool> inCallback{false}, callbackDone{false};
    heard_.onMgmt = [&](DWORD code, WORD) {
        if (code != 0)
            return;
        inCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        callbackDone = true;
    };
    const WORD client = Connect(6);
    ASSERT_TRUE(Until([&] { return inCallback.load(); }));
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
    EXPECT_TRUE(callbackDone.load());
}

// The stack's handle closes under an open client port while the port's reader is inside a
// callback (the driver frees the port), and a new port then gets the same handle. Opening it
// does not wait for the old reader, and the old reader, once its callback returns, never serves
// the new port: the new port's user hears its own connection.
TEST_F(RadioPortTest, AReaderLeftFromAPortTheDriverFreedNeverServesTheHandlesNextPort) {
    BListen(3);
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<bool> inCallback{false};
    heard_.onMgmt = [&](DWORD code, WORD) {
        if (code != 0 || inCallback.exchange(true))
            return;
        std::lock_guard wait(gate);  // parked until the test lets it go
    };
    const WORD first = Connect(3);
    ASSERT_TRUE(Until([&] { return inCallback.load(); }));
    BtStack_CloseSharedHandle();  // the driver frees the port it held for that handle
    ASSERT_TRUE(BtStack_OpenSharedHandle());

    auto opened = std::make_shared<std::promise<std::pair<int, WORD>>>();
    auto result = opened->get_future();
    std::thread([opened, peer = b_->addr] {
        WORD handle = 0;
        const int rc =
            RFCOMM_CreateConnection(0x1101, 3, 0, 0, peer.b.data(), &handle, MgmtCallback);
        opened->set_value({rc, handle});
    }).detach();
    const bool returned = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    held.unlock();  // the old reader's callback returns
    ASSERT_TRUE(returned) << "the new port waited for the reader of the handle's last port";
    const auto [rc, opened_handle] = result.get();
    const WORD second = opened_handle;  // a plain variable, which a lambda can capture
    ASSERT_EQ(rc, PORT_SUCCESS);
    ASSERT_EQ(second, first) << "the driver gives the freed handle to the next port";
    ASSERT_TRUE(Until([&] {
        return std::count(heard_.mgmt.begin(), heard_.mgmt.end(),
                          std::pair<DWORD, WORD>{0, second}) == 2;
    })) << "the new port's connection was not heard";
    EXPECT_EQ(RFCOMM_RemoveConnection(second), PORT_SUCCESS);
}

// A reader left from the port a handle held before (its host's close or connection went while
// it ran) asks after the handle's next port: the driver answers it "port gone" at once, by the
// generation its request names, and the new port's reader keeps its place and hears its own
// connection.
TEST_F(RadioPortTest, AResultReadNamingAnEarlierPortOfItsHandleIsAnsweredPortGone) {
    auto listen = [&] {
        PortOpenRequest open{};
        open.scn = 3;
        open.isServer = 1;
        std::memset(open.peer, 0xFF, 6);
        const Bytes out = B(IOCTL_PORT_OPEN, zorian::ToBytes(open), sizeof(PortOpenReply));
        PortOpenReply reply{};
        EXPECT_EQ(out.size(), sizeof reply);
        std::memcpy(&reply, out.data(), std::min(out.size(), sizeof reply));
        return reply;
    };
    const PortOpenReply earlier = listen();
    B(IOCTL_PORT_CLOSE, {static_cast<BYTE>(earlier.handle), 0}, 0);
    const PortOpenReply next = listen();
    ASSERT_EQ(next.handle, earlier.handle) << "the driver gives the freed handle to the next port";
    ASSERT_NE(next.generation, earlier.generation);

    // Each read on a connection and a thread of its own, as each reader has; closing the
    // connections ends what still waits, so that no read outlives the test.
    struct Readers {
        std::vector<std::shared_ptr<win32::DeviceConnection>> open;
        ~Readers() {
            for (auto& c : open)
                c->Close();
        }
    } readers;
    auto read = [&](DWORD generation) {
        auto answer = std::make_shared<std::promise<win32::DeviceReply>>();
        auto future = answer->get_future();
        readers.open.push_back(radio_.Open(*b_));
        std::thread([answer, conn = readers.open.back(), h = next.handle, generation] {
            const PortResultRequest in{h, generation};
            answer->set_value(conn->Control(Zorian_IOCTL_PORT_RESULT, zorian::ToBytes(in), 64));
        }).detach();
        return future;
    };
    auto current = read(next.generation);
    ASSERT_TRUE(radio_.WaitFor([&](zorian::Radio&) {
        const auto& p = b_->rfcomm->ports[next.handle - 1];
        return p && p->read.has_value();
    }));
    auto stale = read(earlier.generation);
    ASSERT_EQ(stale.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "the earlier port's reader waited on the handle's next port";
    const auto gone = stale.get();
    EXPECT_TRUE(gone.ok);
    EXPECT_TRUE(gone.out.empty());

    Connect(3);
    for (int i = 0; i < 400 && current.wait_for(std::chrono::milliseconds(2)) !=
                                   std::future_status::ready;
         ++i)
        radio_.Advance(50);  // the page and its security take the radio's time
    ASSERT_EQ(current.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const auto heard = current.get();
    ASSERT_TRUE(heard.ok);
    ASSERT_EQ(heard.out.size(), sizeof(PortResultReply)) << "the new port's reader lost its place";
    PortResultReply result{};
    std::memcpy(&result, heard.out.data(), sizeof result);
    EXPECT_EQ(result.handle, next.handle);
    EXPECT_EQ(result.code, static_cast<DWORD>(PORT_MGMT_UP));
    EXPECT_EQ(result.management, 1);
}

// Ports whose driver went away are closed by their users all the same: each entry is freed and
// its reader gone, so that the handles serve the ports of the driver that comes back.
TEST_F(RadioPortTest, PortsOfADriverThatWentAwayAreFreedForTheDriverThatComesBack) {
    WORD client = 0, server = 0;
    {
        VanishingRadio vanishing(radio_, *a_);
        BtStack_CloseSharedHandle();
        ASSERT_TRUE(BtStack_OpenSharedHandle());  // on the connections that vanish
        BListen(4);
        client = Connect(4);
        Watch(client);
        ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, 1, 0, nullptr, &server, MgmtCallback),
                  PORT_SUCCESS);
        Watch(server);
        ASSERT_TRUE(Until([&] { return HeardMgmt(0); }));
        vanishing.Vanish();
        for (WORD port : {client, server})
            ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_CONNECT_ERR, port) > 0; })) << port;
        // One user closes before the stack lets the driver go, the other after.
        EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
        PortTableDriverLost();
        EXPECT_EQ(RFCOMM_RemoveConnection(server), PORT_SUCCESS);
        BtStack_CloseSharedHandle();
    }
    radio_.UseFor(*a_);  // the driver is back
    ASSERT_TRUE(BtStack_OpenSharedHandle());
    {
        std::lock_guard g(heard_.lock);
        heard_.mgmt.clear();
        heard_.events.clear();
    }
    const WORD again = Connect(4);
    EXPECT_EQ(again, client);
    Watch(again);
    ASSERT_TRUE(Until([&] { return HeardMgmt(0); }));
    EXPECT_EQ(RFCOMM_RemoveConnection(again), PORT_SUCCESS);
}

// A radio that holds a writer's "transmit empty" back for a while, to go with the peer's answer.
class MergingPortTest : public RadioPortTest {
  protected:
    static constexpr uint64_t kMergeMs = 20;
    MergingPortTest() : RadioPortTest(Options()) {}
    static zorian::RadioOptions Options() {
        zorian::RadioOptions o;
        o.txEmptyMergeMs = kMergeMs;
        return o;
    }
    // A connected client port of A that hears `mask`, and B's server port.
    std::pair<WORD, WORD> Open(DWORD mask) {
        const WORD server = BListen(3);
        const WORD client = Connect(3);
        EXPECT_EQ(PORT_SetEventCallback(client, EventCallback), PORT_SUCCESS);
        EXPECT_EQ(PORT_SetEventMask(client, mask), PORT_SUCCESS);
        EXPECT_TRUE(Until([&] { return HeardMgmt(0); }));
        EXPECT_TRUE(AReaderWaits(client));
        std::lock_guard g(heard_.lock);
        heard_.events.clear();
        return {client, server};
    }
    void AWrite(WORD client, const char* text) {
        WORD written = 0;
        ASSERT_EQ(PORT_WriteData(client, reinterpret_cast<const BYTE*>(text),
                                 static_cast<WORD>(std::strlen(text)), &written),
                  PORT_SUCCESS);
        ASSERT_EQ(written, std::strlen(text));
    }
    std::vector<std::pair<DWORD, WORD>> Events() {
        std::lock_guard g(heard_.lock);
        return heard_.events;
    }
};

TEST_F(MergingPortTest, TransmitEmptyComesWithThePeersAnswerInOneEvent) {
    const auto [client, server] = Open(PORT_EV_RXCHAR | PORT_EV_TXEMPTY);
    AWrite(client, "ping");
    EXPECT_EQ(BWrite(server, {'p', 'o', 'n', 'g'}), 4u);
    ASSERT_TRUE(UntilWithoutTime([&] { return !heard_.events.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Events(),
              (std::vector<std::pair<DWORD, WORD>>{{PORT_EV_TXEMPTY | PORT_EV_RXCHAR, client}}));
    BYTE buf[8];
    WORD n = 0;
    ASSERT_EQ(PORT_ReadData(client, buf, sizeof buf, &n), PORT_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "pong");
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

// With no answer, the writer hears it alone once the merge time is up on the radio's clock, and
// ahead of a management result that comes sooner.
TEST_F(MergingPortTest, WithoutAnAnswerTransmitEmptyComesAloneAndBeforeAnEnd) {
    const auto [client, server] = Open(PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECT_ERR);
    AWrite(client, "one");
    radio_.Advance(kMergeMs - 1);
    EXPECT_FALSE(UntilWithoutTime([&] { return !heard_.events.empty(); }, 50));
    radio_.Advance(1);
    ASSERT_TRUE(UntilWithoutTime([&] { return !heard_.events.empty(); }));
    EXPECT_EQ(Events().front(), (std::pair<DWORD, WORD>{PORT_EV_TXEMPTY, client}));

    std::atomic<size_t> eventsAtTheEnd{0};
    heard_.onMgmt = [&](DWORD code, WORD) {
        std::lock_guard g(heard_.lock);
        if (code == PORT_MGMT_CLOSED)
            eventsAtTheEnd = heard_.events.size();
    };
    ASSERT_TRUE(AReaderWaits(client));
    AWrite(client, "two");
    B(IOCTL_PORT_CLOSE, {static_cast<BYTE>(server), 0}, 0);
    ASSERT_TRUE(UntilWithoutTime([&] { return HeardMgmt(PORT_MGMT_CLOSED); }));
    EXPECT_EQ(eventsAtTheEnd.load(), 2u) << "the second transmit empty came after the end";
    EXPECT_EQ(Events()[1], (std::pair<DWORD, WORD>{PORT_EV_TXEMPTY, client}));
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

TEST_F(MergingPortTest, APortThatDoesNotHearDataHearsTransmitEmptyAtOnce) {
    const auto [client, server] = Open(PORT_EV_TXEMPTY);
    AWrite(client, "x");
    ASSERT_TRUE(UntilWithoutTime([&] { return !heard_.events.empty(); }));
    EXPECT_EQ(Events().front(), (std::pair<DWORD, WORD>{PORT_EV_TXEMPTY, client}));
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

// ---- Ports served on the BTU task --------------------------------------------------------------

// An in-process connection a task can poll, as it polls the daemon's socket: each posted request
// is answered on a thread of its own, which then counts the answer on an eventfd.
class PollableConnection final : public win32::DeviceConnection {
  public:
    explicit PollableConnection(std::shared_ptr<win32::DeviceConnection> inner)
        : inner_(std::move(inner)) {}
    win32::DeviceReply Control(DWORD code, std::span<const uint8_t> in, DWORD cap) override {
        return inner_->Control(code, in, cap);
    }
    void Close() override { inner_->Close(); }
    int AnswerDescriptor() const override { return answers_->fd; }
    std::unique_ptr<win32::PendingReply> Post(DWORD code, std::span<const uint8_t> in,
                                              DWORD cap) override {
        auto posted = std::make_shared<Posted>();
        posted->answerer = std::thread([posted, inner = inner_, answers = answers_, code,
                                        request = Bytes(in.begin(), in.end()), cap] {
            posted->reply = inner->Control(code, request, cap);
            const uint64_t one = 1;
            EXPECT_EQ(::write(answers->fd, &one, sizeof one), 8);
        });
        return std::make_unique<Pending>(posted, answers_);
    }

  private:
    struct Answers {
        int fd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
        ~Answers() { ::close(fd); }
    };
    struct Posted {
        std::thread answerer;
        win32::DeviceReply reply;
    };
    class Pending final : public win32::PendingReply {
      public:
        Pending(std::shared_ptr<Posted> posted, std::shared_ptr<Answers> answers)
            : posted_(std::move(posted)), answers_(std::move(answers)) {}
        ~Pending() override {
            if (posted_->answerer.joinable())
                posted_->answerer.detach();  // ends when its connection closes
        }
        std::optional<win32::DeviceReply> TakeIfCome() override {
            uint64_t one = 0;
            if (::read(answers_->fd, &one, sizeof one) != 8)
                return std::nullopt;
            posted_->answerer.join();
            return std::move(posted_->reply);
        }

      private:
        std::shared_ptr<Posted> posted_;
        std::shared_ptr<Answers> answers_;
    };
    std::shared_ptr<win32::DeviceConnection> inner_;
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

// GKI task BTU_TASK_ID running what the test hands it, as the BTU task runs the OBEX engine: a
// port opened there has its results taken by the task while it is awake. `Nudge` posts the task a
// message with nothing to do, as the engine's port callback does with each event.
class PortTask {
  public:
    PortTask() {
        GKI_initialize();
        EXPECT_EQ(GKI_start_task(Body, BTU_TASK_ID, "BTU", nullptr, 0), 0);
    }
    ~PortTask() {
        GKI_post_event(BTU_TASK_ID, kStop);
        GKI_join_task(BTU_TASK_ID);
        GKI_set_descriptor_wait(BTU_TASK_ID, nullptr);
    }
    // Runs `f` on the task and returns what it returned.
    template <typename F>
    auto Run(F f) {
        std::packaged_task<decltype(f())()> job(std::move(f));
        auto result = job.get_future();
        {
            std::lock_guard g(lock_);
            jobs_.emplace_back([&job] { job(); });
        }
        GKI_post_event(BTU_TASK_ID, kRun);
        return result.get();
    }
    static void Nudge() { GKI_post_event(BTU_TASK_ID, kRun); }

  private:
    static constexpr uint16_t kRun = 0x0001;
    static constexpr uint16_t kStop = 0x8000;
    static uint32_t Body(uint8_t) {
        for (;;) {
            const uint16_t events = GKI_wait_events(kRun | kStop, 0);
            if (events & kRun) {
                std::vector<std::function<void()>> jobs;
                {
                    std::lock_guard g(lock_);
                    jobs.swap(jobs_);
                }
                for (auto& job : jobs)
                    job();
            }
            if (events & kStop)
                return 0;
        }
    }
    static inline std::mutex lock_;
    static inline std::vector<std::function<void()>> jobs_;
};

// The machine taken as idle or busy by the awake polls while it lives.
struct MachineIdle {
    explicit MachineIdle(bool idle) { win32::SetMachineIdleForTesting(idle); }
    ~MachineIdle() { win32::SetMachineIdleForTesting(std::nullopt); }
};

const std::string kDataSeen = "event " + std::to_string(PORT_EV_RXCHAR);
const std::string kEndSeen = "event " + std::to_string(PORT_EV_CONNECT_ERR);

class TaskPolledPortTest : public RadioPortTest {
  protected:
    void SetUp() override {
        RadioPortTest::SetUp();
        g_inOrder = &inOrder_;
        UsePollable(nullptr);
    }
    void TearDown() override {
        task_.reset();
        GKI_set_awake_time_for_testing(0);
        RadioPortTest::TearDown();
        g_inOrder = nullptr;
    }
    // A's handles from now on are pollable (wrapping `vanishing`'s when given), and the task
    // runs; set before the stack's shared handle is opened again.
    void UsePollable(VanishingRadio* vanishing) {
        task_.reset();
        BtStack_CloseSharedHandle();
        if (vanishing) {
            vanishing_.reset();
        } else {
            vanishing_ = std::make_unique<VanishingRadio>(radio_, *a_, [](auto inner) {
                return std::make_shared<PollableConnection>(std::move(inner));
            });
        }
        ASSERT_TRUE(BtStack_OpenSharedHandle());
        task_ = std::make_unique<PortTask>();
    }
    // The task stays awake after each message until the next comes (or ten seconds pass), and
    // each event of its ports posts it one, as the OBEX engine's callback does: the task then
    // holds its ports' sockets from its first awake poll on.
    void KeepTheTaskAwake() {
        machine_.emplace(true);
        GKI_set_awake_time_for_testing(10'000'000);
        inOrder_.onEvent = [](DWORD, WORD) { PortTask::Nudge(); };
    }
    // A client port of A opened and watched on the task, as the OBEX engine opens its ports:
    // without a management callback unless `mgmt` is given.
    WORD ConnectOnTask(BYTE scn, PortMgmtCallback mgmt = nullptr) {
        return task_->Run([&] {
            WORD handle = 0;
            EXPECT_EQ(RFCOMM_CreateConnection(0x1101, scn, 0, 0, b_->addr.b.data(), &handle, mgmt),
                      PORT_SUCCESS);
            EXPECT_EQ(PORT_SetEventCallback(handle, OrderedEventCallback), PORT_SUCCESS);
            EXPECT_EQ(PORT_SetEventMask(handle, 0x38005), PORT_SUCCESS);
            return handle;
        });
    }
    // Moves the air on until B's server port is connected.
    bool BConnected(WORD server) {
        return Until([&] {
            const auto results = BResults(server);
            return !results.empty() && results.front() == std::pair<uint32_t, bool>{0, true};
        });
    }
    void RadioGoingAwayReachesTheUserOnce(bool awake) {
        VanishingRadio vanishing(radio_, *a_, [](auto inner) {
            return std::make_shared<PollableConnection>(std::move(inner));
        });
        UsePollable(&vanishing);
        if (awake)
            KeepTheTaskAwake();
        else
            machine_.emplace(false);
        const WORD server = BListen(4);
        const WORD client = ConnectOnTask(4);
        ASSERT_TRUE(BConnected(server));
        if (awake) {
            ASSERT_TRUE(TaskHolds(client));
        }
        vanishing.Vanish();
        ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_CONNECT_ERR, client) > 0; }));
        task_->Run([] { return 0; });  // the task has handled what it was told
        EXPECT_EQ(Seen(), std::vector<std::string>{kEndSeen});
        EXPECT_EQ(OffTask(), awake ? 0 : 1);
    }
    // Whether the task holds `port`'s socket, waited for: the task takes it in the awake poll
    // after the message that opened the port, which may come after the open's caller went on.
    bool TaskHolds(WORD port) {
        return UntilWithoutTime([port] { return RFCOMM_TaskHoldsPort(port); }, 10000);
    }
    std::vector<std::string> Seen() {
        std::lock_guard g(inOrder_.lock);
        return inOrder_.seen;
    }
    int OffTask() {
        std::lock_guard g(inOrder_.lock);
        return inOrder_.offTask;
    }

    HeardInOrder inOrder_;
    std::optional<MachineIdle> machine_;
    std::unique_ptr<VanishingRadio> vanishing_;
    std::unique_ptr<PortTask> task_;
};

// With no processor to spare the task never polls: the port's reader takes every result, in the
// driver's order (the peer's bytes before its close); the port reads and closes on the task, and
// the handle's next port hears its own connection.
TEST_F(TaskPolledPortTest, OnABusyMachineTheReaderTakesEveryResultInOrder) {
    MachineIdle busy(false);
    const WORD server = BListen(3);
    const WORD client = ConnectOnTask(3);
    ASSERT_GE(client, 1);
    ASSERT_TRUE(BConnected(server));
    EXPECT_EQ(BWrite(server, {'x', 'y', 'z'}), 3u);
    B(IOCTL_PORT_CLOSE, {static_cast<BYTE>(server), 0}, 0);
    ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_CONNECT_ERR, client) > 0; }));
    EXPECT_EQ(Seen(), (std::vector<std::string>{kDataSeen, kEndSeen}));
    EXPECT_FALSE(RFCOMM_TaskHoldsPort(client));
    const std::string read = task_->Run([&] {
        BYTE buf[16];
        WORD n = 0;
        EXPECT_EQ(PORT_ReadData(client, buf, sizeof buf, &n), PORT_SUCCESS);
        return std::string(reinterpret_cast<char*>(buf), n);
    });
    EXPECT_EQ(read, "xyz");
    EXPECT_EQ(task_->Run([&] { return RFCOMM_RemoveConnection(client); }), PORT_SUCCESS);

    const WORD nextServer = BListen(4);
    const WORD next = ConnectOnTask(4);
    ASSERT_TRUE(BConnected(nextServer));
    EXPECT_EQ(BWrite(nextServer, {'!'}), 1u);
    ASSERT_TRUE(Until([&] { return Seen().size() == 3; }));
    EXPECT_EQ(Seen().back(), kDataSeen);
    EXPECT_EQ(RFCOMM_RemoveConnection(next), PORT_SUCCESS);
    EXPECT_EQ(OffTask(), 3);
}

// While the task is awake it takes every result itself, in order, and the reader takes none; once
// it has gone to sleep, the reader has the socket back and takes what comes.
TEST_F(TaskPolledPortTest, WhileTheTaskIsAwakeItTakesTheResultsAndAsleepLeavesThemToTheReader) {
    KeepTheTaskAwake();
    const WORD server = BListen(3);
    const WORD client = ConnectOnTask(3);
    ASSERT_TRUE(BConnected(server));
    ASSERT_TRUE(TaskHolds(client));
    for (const char byte : {'a', 'b', 'c'}) {
        const size_t before = Seen().size();
        EXPECT_EQ(BWrite(server, {static_cast<BYTE>(byte)}), 1u);
        ASSERT_TRUE(Until([&] { return Seen().size() == before + 1; }));
    }
    EXPECT_EQ(Seen(), (std::vector<std::string>{kDataSeen, kDataSeen, kDataSeen}));
    EXPECT_EQ(OffTask(), 0);

    GKI_set_awake_time_for_testing(1);
    task_->Run([] { return 0; });
    ASSERT_TRUE(UntilWithoutTime([&] { return !RFCOMM_TaskHoldsPort(client); }, 10000));
    B(IOCTL_PORT_CLOSE, {static_cast<BYTE>(server), 0}, 0);
    ASSERT_TRUE(Until([&] { return HeardEvent(PORT_EV_CONNECT_ERR, client) > 0; }));
    EXPECT_EQ(Seen().back(), kEndSeen);
    EXPECT_EQ(OffTask(), 1);
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

// A port with a management callback keeps a reader of its own alone even when opened on the
// task: its callbacks may take locks a closer on another thread holds.
TEST_F(TaskPolledPortTest, APortWithAManagementCallbackKeepsItsReaderOnTheTask) {
    KeepTheTaskAwake();
    BListen(5);
    const WORD client = ConnectOnTask(5, OrderedMgmtCallback);
    ASSERT_TRUE(Until([&] { return HeardMgmt(0); }));
    EXPECT_EQ(Seen(), std::vector<std::string>{"mgmt 0"});
    EXPECT_EQ(OffTask(), 1);
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
}

// The radio going away reaches the port's user once, whether the task, awake, or the reader takes
// the news.
TEST_F(TaskPolledPortTest, TheRadioGoingAwayReachesTheUserOnceFromTheAwakeTask) {
    RadioGoingAwayReachesTheUserOnce(true);
}

TEST_F(TaskPolledPortTest, TheRadioGoingAwayReachesTheUserOnceFromTheReader) {
    RadioGoingAwayReachesTheUserOnce(false);
}

// A close on another thread waits for the task to finish a callback of the port; a close from
// the callback itself, on the task, does not wait for itself.
TEST_F(TaskPolledPortTest, ACloseWaitsForTheTasksCallbackButNotFromWithinIt) {
    KeepTheTaskAwake();
    std::atomic<bool> inCallback{false}, callbackDone{false};
    inOrder_.onEvent = [&](DWORD, WORD) {
        inCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        callbackDone = true;
    };
    const WORD server = BListen(6);
    const WORD client = ConnectOnTask(6);
    ASSERT_TRUE(BConnected(server));
    ASSERT_TRUE(TaskHolds(client));
    EXPECT_EQ(BWrite(server, {'a'}), 1u);
    ASSERT_TRUE(Until([&] { return inCallback.load(); }));
    EXPECT_EQ(RFCOMM_RemoveConnection(client), PORT_SUCCESS);
    EXPECT_TRUE(callbackDone.load());
    EXPECT_EQ(OffTask(), 0);

    std::atomic<int> closed{-1};
    {
        std::lock_guard g(inOrder_.lock);
        inOrder_.onEvent = [&](DWORD, WORD handle) {
            closed = RFCOMM_RemoveConnection(handle);
            PortTask::Nudge();
        };
    }
    const WORD nextServer = BListen(7);
    const WORD next = ConnectOnTask(7);
    ASSERT_TRUE(BConnected(nextServer));
    ASSERT_TRUE(TaskHolds(next));
    EXPECT_EQ(BWrite(nextServer, {'b'}), 1u);
    ASSERT_TRUE(Until([&] { return closed.load() != -1; }));
    EXPECT_EQ(closed.load(), PORT_SUCCESS);
    EXPECT_EQ(OffTask(), 0);
}

}  // namespace
