#include "btm_test_support.h"
#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"
#include "win32/windows.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the callbacks saw, one line each, in order.
std::mutex g_seenLock;
std::vector<std::string> g_seen;

void Saw(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Saw(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard guard(g_seenLock);
    g_seen.push_back(line);
}

std::vector<std::string> Seen() {
    std::lock_guard guard(g_seenLock);
    return g_seen;
}

RecordBuilder Event(uint32_t code) {
    return RecordBuilder().u32(0).u32(code);
}
RecordBuilder PeerEvent(uint32_t code) {
    return Event(code).raw(kPeer, 6).raw(kClass, 3).text("Phone", 248);
}

uint32_t MaskOf(const FakeDriver::Call& call) {
    uint32_t mask = 0;
    if (call.in.size() == 8)
        std::memcpy(&mask, call.in.data() + 4, 4);
    return mask;
}

class BtmEventTest : public SharedDriverTest {
  protected:
    void SetUp() override {
        SharedDriverTest::SetUp();
        {
            std::lock_guard guard(g_seenLock);
            g_seen.clear();
        }
        ClearSlots();
        driver.Reply(IOCTL_BTM_REGISTER, RecordBuilder().u16(0).u32(3).padTo(269));
        ASSERT_EQ(BTM_Register(1), 1);
        ASSERT_TRUE(
            driver.WaitFor([](const FakeDriver& d) { return d.ParkedReads(IOCTL_BTM_READ) == 1; }));
    }
    void TearDown() override {
        BtStack_SetStopped(true);
        BTM_Deregister();
        BTM_WaitReaderExit();
        EXPECT_EQ(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX);
        ClearSlots();
        SharedDriverTest::TearDown();
    }
    static void ClearSlots() {
        BTM_RegisterAclChangeCallback(nullptr);
        BTM_RegisterInqDbCallback(nullptr);
        BTM_RegisterPortMgmtCallback(nullptr);
        BTM_RegisterHidMgmtCallback(nullptr);
        BTM_RegisterAvMgmtCallback(nullptr, 0);
        BTM_RegisterAvMgmtCallback(nullptr, 1);
        BTM_RegisterLapMgmtCallback(nullptr);
        BTM_RegisterGnwAppMgmtCallback(nullptr);
        BTM_SecRegisterLinkKeyNotificationCallback(nullptr);
        BTM_RegisterEvent27Callback(nullptr);
        BTM_RegisterEvent28Callback(nullptr);
        BTM_SetScoIndicationCallback(nullptr);
        BtmSecurityCallbacks none{};
        BTM_SecRegister(&none);
    }
    // Queues events and waits until the reader has read them all and waits again.
    void Deliver(std::vector<Bytes> events) {
        size_t before = driver.CallsOf(IOCTL_BTM_READ).size();
        size_t count = events.size();
        for (Bytes& e : events)
            driver.PushEvent(std::move(e));
        // Each event takes one read; after the last one the reader parks in the next read.
        ASSERT_TRUE(driver.WaitFor([&](const FakeDriver& d) {
            return d.CallsOf(IOCTL_BTM_READ).size() >= before + count &&
                   d.ParkedReads(IOCTL_BTM_READ) == 1;
        }));
    }
};

// One event code: how a test registers for it, the record the driver delivers and what the
// registered callback must see.
struct DispatchCase {
    const char* name;
    std::function<void(FakeDriver&)> registerFor;
    Bytes event;
    std::vector<std::string> seen;
};

std::vector<DispatchCase> DispatchCases() {
    auto features = "\x01\x02\x03\x04\x05\x06\x07\x08";
    return {
        {"RadioDetected",
         [](FakeDriver&) { BTM_RegisterDeviceStatusCallback([] { Saw("radio"); }); },
         Event(1),
         {"radio"}},
        {"RadioEnabled",
         [](FakeDriver&) { BTM_RegisterDeviceStatusCallback([] { Saw("radio"); }); },
         Event(25),
         {"radio"}},
        {"AclUp",
         [](FakeDriver&) {
             BTM_RegisterAclChangeCallback(
                 [](const BYTE* a, const BYTE* c, const char* n, const BYTE* f, BYTE up) {
                     Saw("acl %02x %02x %s %02x %d", a[5], c[0], n, f[7], up);
                 });
         },
         Event(3).u8(1).raw(kPeer, 6).raw(kClass, 3).text("Phone", 248).raw(features, 8),
         {"acl 55 5a Phone 08 1"}},
        {"InquiryResult",
         [](FakeDriver&) {
             BtmInquiryParams p{};
             BTM_StartInquiry(
                 &p,
                 [](const BtmInquiryResult* r) {
                     Saw("result %02x %d %d %d %02x %04x", r->addr[0], r->pageScanRepMode,
                         r->pageScanPeriodMode, r->pageScanMode, r->devClass[2], r->clockOffset);
                 },
                 nullptr);
         },
         Event(6).raw(kPeer, 6).u8(1).u8(2).u8(3).raw(kClass, 3).u16(0x1234),
         {"result 00 1 2 3 0c 1234"}},
        {"RemoteName",
         [](FakeDriver& driver) {
             driver.Reply(IOCTL_BTM_READ_REMOTE_NAME, RecordBuilder().u16(1).padTo(269));
             BtmRemoteName out{};
             BTM_ReadRemoteDeviceName(kPeer, &out, [](const BtmRemoteName* r) {
                 Saw("name %d %d %.*s", r->status, r->length, r->length, r->name);
             });
         },
         Event(7).u16(0).u16(5).text("Phone", 20),
         {"name 0 5 Phone"}},
        {"Authorize",
         [](FakeDriver&) {
             BtmSecurityCallbacks cb{};
             cb.authorize = [](const BYTE* a, const BYTE*, const char* n, const char* s, BYTE id,
                               BYTE orig) -> BYTE {
                 Saw("authorize %02x %s %s %d %d", a[5], n, s, id, orig);
                 return 1;
             };
             BTM_SecRegister(&cb);
         },
         PeerEvent(8).text("Serial Port", 100).u8(14).u8(1),
         {"authorize 55 Phone Serial Port 14 1"}},
        {"PinRequest",
         [](FakeDriver&) {
             BtmSecurityCallbacks cb{};
             cb.pinRequest = [](const BYTE* a, const BYTE* c, const char* n) -> BYTE {
                 Saw("pin %02x %02x %s", a[0], c[1], n);
                 return 1;
             };
             BTM_SecRegister(&cb);
         },
         PeerEvent(9),
         {"pin 00 02 Phone"}},
        {"LinkKey",
         [](FakeDriver&) {
             BTM_SecRegisterLinkKeyNotificationCallback(
                 [](const BYTE* a, const BYTE*, const char* n, const BYTE* k, BYTE type) -> BYTE {
                     Saw("key %02x %s %02x%02x %02x", a[5], n, k[0], k[15], type);
                     return 0;
                 });
         },
         PeerEvent(10).raw("\xA0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\xAF", 16),
         {"key 55 Phone a0af ff"}},
        {"AuthComplete",
         [](FakeDriver&) {
             BtmSecurityCallbacks cb{};
             cb.authComplete = [](const BYTE*, const BYTE*, const char* n, DWORD r) -> BYTE {
                 Saw("auth %s %u", n, r);
                 return 0;
             };
             BTM_SecRegister(&cb);
         },
         PeerEvent(11).u32(5),
         {"auth Phone 5"}},
        {"SixthSecurityEvent",
         [](FakeDriver&) {
             BtmSecurityCallbacks cb{};
             cb.sixth = [](const BYTE*, const BYTE*, const char* n) -> BYTE {
                 Saw("sixth %s", n);
                 return 0;
             };
             BTM_SecRegister(&cb);
         },
         PeerEvent(12),
         {"sixth Phone"}},
        {"DeviceInfoGoesToBothSlotsInOrder",
         [](FakeDriver&) {
             BTM_RegisterDeviceInfoCallback(
                 [](const BYTE*, const BYTE*, const char* n) { Saw("info1 %s", n); });
             BTM_RegisterDeviceInfoCallback(
                 [](const BYTE*, const BYTE*, const char* n) { Saw("info2 %s", n); });
         },
         PeerEvent(13),
         {"info1 Phone", "info2 Phone"}},
        {"ScoUpAndDown",
         [](FakeDriver&) {
             BTM_AcceptSco(
                 1, 0, [](WORD i) { Saw("sco up %d", i); }, [](WORD i) { Saw("sco down %d", i); });
         },
         Event(14).u16(1),
         {"sco up 1"}},
        {"ScoIndexThreeIsDropped",
         [](FakeDriver&) {
             BTM_AcceptSco(
                 1, 0, [](WORD i) { Saw("sco up %d", i); }, [](WORD i) { Saw("sco down %d", i); });
         },
         Event(14).u16(3),
         {}},
        {"ScoIndication",
         [](FakeDriver&) { BTM_SetScoIndicationCallback([](WORD v) { Saw("sco ind %d", v); }); },
         Event(16).u16(9),
         {"sco ind 9"}},
        {"LanDown",
         [](FakeDriver&) {
             BTM_RegisterLapMgmtCallback([](const BYTE* a, WORD svc, WORD v, BYTE up, WORD server) {
                 Saw("lan %02x %04x %d %d %d", a[5], svc, v, up, server);
             });
         },
         Event(18).raw(kPeer, 6).u16(7),
         {"lan 55 1102 7 0 0"}},
        {"PortUp",
         [](FakeDriver&) {
             BTM_RegisterPortMgmtCallback(
                 [](const BYTE* a, WORD v, BYTE com, const BYTE* uuid, const char* s, BYTE up) {
                     Saw("port %02x %d %d %02x %s %d", a[5], v, com, uuid[15], s, up);
                 });
         },
         Event(19).raw(kPeer, 6).u16(4).u8(7).u8(0).zeros(15).u8(0xFB).text("Dial-up", 40),
         {"port 55 4 7 fb Dial-up 1"}},
        {"Hid",
         [](FakeDriver&) {
             BTM_RegisterHidMgmtCallback([](const BYTE* a, WORD f, WORD s, BYTE b) {
                 Saw("hid %02x %d %d %d", a[5], f, s, b);
             });
         },
         Event(21).raw(kPeer, 6).u16(0x41).u16(0x42).u8(0xFF),
         {"hid 55 65 66 255"}},
        {"AvBothSlotsFirstToSecond",
         [](FakeDriver&) {
             BTM_RegisterAvMgmtCallback(
                 [](const BYTE*, WORD f, WORD s, BYTE) { Saw("av1 %d %d", f, s); }, 0);
             BTM_RegisterAvMgmtCallback(
                 [](const BYTE*, WORD f, WORD s, BYTE) { Saw("av2 %d %d", f, s); }, 1);
         },
         Event(22).raw(kPeer, 6).u16(1).u16(2).u8(0),
         {"av1 1 2", "av2 1 2"}},
        {"GnwServerSideGoesToLanAccess",
         [](FakeDriver&) {
             BTM_RegisterLapMgmtCallback([](const BYTE*, WORD svc, WORD v, BYTE up, WORD server) {
                 Saw("lan %04x %d %d %d", svc, v, up, server);
             });
             BTM_RegisterGnwAppMgmtCallback(
                 [](const BYTE*, WORD v, DWORD s) { Saw("gnw %d %u", v, s); });
         },
         Event(23).raw(kPeer, 6).u16(0x1116).u16(3).u32(0).u16(1),
         {"lan 1116 3 1 1"}},
        {"GnwClientSide",
         [](FakeDriver&) {
             BTM_RegisterGnwAppMgmtCallback(
                 [](const BYTE*, WORD v, DWORD s) { Saw("gnw %d %u", v, s); });
         },
         Event(23).raw(kPeer, 6).u16(0x1117).u16(3).u32(8).u16(0),
         {"gnw 3 8"}},
        {"Event27",
         [](FakeDriver&) { BTM_RegisterEvent27Callback([](BYTE v) { Saw("e27 %d", v); }); },
         Event(27).u8(6),
         {"e27 6"}},
        {"Event28",
         [](FakeDriver&) {
             BTM_RegisterEvent28Callback(
                 [](const BYTE* a, BYTE v) { Saw("e28 %02x %d", a[5], v); });
         },
         Event(28).raw(kPeer, 6).u8(2),
         {"e28 55 2"}},
        {"Esco",
         [](FakeDriver&) {
             BTM_RegisterEscoEvents(2, [](BYTE b, const BYTE* d) { Saw("esco %d %02x", b, d[0]); });
         },
         Event(29).u16(2).u8(5).u8(0xAB),
         {"esco 5 ab"}},
    };
}

class BtmDispatchTest : public BtmEventTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(BtmDispatchTest, DeliversTheEventToItsSlot) {
    const DispatchCase c = DispatchCases()[GetParam()];
    c.registerFor(driver);
    Deliver({c.event});
    EXPECT_EQ(Seen(), c.seen);
}

INSTANTIATE_TEST_SUITE_P(Events, BtmDispatchTest,
                         ::testing::Range<size_t>(0, DispatchCases().size()), [](const auto& info) {
                             return std::string(DispatchCases()[info.param].name);
                         });

TEST_F(BtmEventTest, PinAndAuthorizationWithoutHandlerAreRefusedWithReason11) {
    Deliver({PeerEvent(9), PeerEvent(8).text("Serial Port", 100).u8(3).u8(0)});
    EXPECT_EQ(Only(IOCTL_BTM_PIN_CODE_REPLY).in,
              RecordBuilder().raw(kPeer, 6).u8(11).u8(0).zeros(16).zeros(8).bytes);
    EXPECT_EQ(Only(IOCTL_BTM_DEVICE_AUTHORIZED).in,
              RecordBuilder().raw(kPeer, 6).u8(11).zeros(8).bytes);
    EXPECT_TRUE(Seen().empty());
}

TEST_F(BtmEventTest, PeerSuppliedLengthsAreClampedToTheFieldAndTheBytesReceived) {
    BTM_RegisterInqDbCallback([](const BtmInqDbRecord* r, BYTE change) {
        Saw("inq %d %d %d %02x", change, r->nameLength, r->nameState, r->name[r->nameLength - 1]);
    });
    // Name length 255 with a full record: cut to the 248-byte field.
    Bytes full = Event(4).u8(1).raw(kPeer, 6).raw(kClass, 3).u8(2).u8(255).padTo(367);
    std::fill(full.begin() + 20, full.end(), 'x');
    // Name length 200 but the driver returned only 10 name bytes.
    Bytes shortRecord =
        Event(4).u8(1).raw(kPeer, 6).raw(kClass, 3).u8(2).u8(200).text("ShortName!", 10);
    Deliver({full, shortRecord});
    EXPECT_EQ(Seen(), (std::vector<std::string>{"inq 1 248 2 78", "inq 1 10 2 21"}));
}

TEST_F(BtmEventTest, RemoteNameLengthIsClampedAndServiceNamesGetATerminator) {
    driver.Reply(IOCTL_BTM_READ_REMOTE_NAME, RecordBuilder().u16(1).padTo(269));
    BtmRemoteName out{};
    BTM_ReadRemoteDeviceName(kPeer, &out,
                             [](const BtmRemoteName* r) { Saw("name %d", r->length); });
    BtmSecurityCallbacks cb{};
    cb.authorize = [](const BYTE*, const BYTE*, const char* n, const char* s, BYTE, BYTE) -> BYTE {
        Saw("authorize %zu %zu", strlen(n), strlen(s));
        return 1;
    };
    BTM_SecRegister(&cb);
    Bytes name = Event(7).u16(0).u16(0xFFFF).padTo(367);
    Bytes authorize = Event(8).raw(kPeer, 6).raw(kClass, 3).padTo(367);
    std::fill(authorize.begin() + 17, authorize.begin() + 365, 'A');  // no terminators anywhere
    Deliver({name, authorize});
    EXPECT_EQ(Seen(), (std::vector<std::string>{"name 248", "authorize 248 100"}));
}

TEST_F(BtmEventTest, InquiryCompleteClearsItsSlotBeforeTheCallbackSoItCanRearm) {
    static BtmInqCompleteCallback second = [](const BtmInquiryComplete* r) {
        Saw("second %u %d", r->status, r->responses);
    };
    BtmInquiryParams p{};
    BTM_StartInquiry(&p, nullptr, [](const BtmInquiryComplete* r) {
        Saw("first %u %d", r->status, r->responses);
        BtmInquiryParams again{};
        BTM_StartInquiry(&again, nullptr, second);
    });
    Deliver({Event(5).u16(0).u8(4)});
    Deliver({Event(5).u16(0).u8(2)});
    Deliver({Event(5).u16(0).u8(1)});
    EXPECT_EQ(Seen(), (std::vector<std::string>{"first 0 4", "second 0 2"}));
}

TEST_F(BtmEventTest, AnInquiryWithoutAResultCallbackSilencesTheEarlierOne) {
    BtmInquiryParams p{};
    BTM_StartInquiry(&p, [](const BtmInquiryResult*) { Saw("old result"); },
                     [](const BtmInquiryComplete*) { Saw("first done"); });
    Deliver({Event(5).u16(0).u8(0)});
    BTM_StartInquiry(&p, nullptr, [](const BtmInquiryComplete*) { Saw("second done"); });
    Deliver({Event(6).raw(kPeer, 6).u8(1).u8(2).u8(3).raw(kClass, 3).u16(0x1234),
             Event(5).u16(0).u8(1)});
    EXPECT_EQ(Seen(), (std::vector<std::string>{"first done", "second done"}));
}

TEST_F(BtmEventTest, BusyInquiryKeepsTheArmedCompletionCallback) {
    BtmInquiryParams p{};
    BTM_StartInquiry(&p, nullptr, [](const BtmInquiryComplete*) { Saw("first"); });
    driver.Reply(IOCTL_BTM_START_INQUIRY, RecordBuilder().u16(2).padTo(269));
    EXPECT_EQ(BTM_StartInquiry(&p, nullptr, [](const BtmInquiryComplete*) { Saw("second"); }), 2);
    Deliver({Event(5).u16(0).u8(0)});
    EXPECT_EQ(Seen(), std::vector<std::string>{"first"});
}

TEST_F(BtmEventTest, SecondAclCallbackIsRefusedWithoutSendingTheMask) {
    auto cb = [](const BYTE*, const BYTE*, const char*, const BYTE*, BYTE) {};
    EXPECT_EQ(BTM_RegisterAclChangeCallback(cb), 0);
    driver.ClearCalls();
    EXPECT_EQ(BTM_RegisterAclChangeCallback(cb), 2);
    EXPECT_TRUE(driver.CallsOf(IOCTL_BTM_SET_READ_MASK).empty());
}

TEST_F(BtmEventTest, MaskSettersOnManyThreadsLoseNoBit) {
    driver.ClearCalls();
    std::vector<std::thread> threads;
    for (int round = 0; round < 20; ++round) {
        threads.emplace_back(
            [] { BTM_RegisterHidMgmtCallback([](const BYTE*, WORD, WORD, BYTE) {}); });
        threads.emplace_back([] { BTM_RegisterEvent27Callback([](BYTE) {}); });
        threads.emplace_back([] {
            BTM_RegisterPortMgmtCallback(
                [](const BYTE*, WORD, BYTE, const BYTE*, const char*, BYTE) {});
        });
        threads.emplace_back([] { BTM_RegisterEvent28Callback([](const BYTE*, BYTE) {}); });
    }
    for (auto& t : threads)
        t.join();
    auto masks = driver.CallsOf(IOCTL_BTM_SET_READ_MASK);
    ASSERT_FALSE(masks.empty());
    uint32_t want = (1u << 21) | (1u << 27) | (1u << 19) | (1u << 20) | (1u << 28);
    EXPECT_EQ(MaskOf(masks.back()) & want, want);
    uint32_t index;
    std::memcpy(&index, masks.back().in.data(), 4);
    EXPECT_EQ(index, 3u);
}

TEST_F(BtmEventTest, UnknownCodeCostsAOneSecondPauseAndTheReaderReadsOn) {
    win32::FakeClock clock;
    win32::SetClock(&clock);
    BTM_RegisterEvent27Callback([](BYTE v) { Saw("e27 %d", v); });
    size_t reads = driver.CallsOf(IOCTL_BTM_READ).size();
    driver.PushEvent(Event(24));
    driver.PushEvent(Event(27).u8(1));
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));
    EXPECT_EQ(driver.CallsOf(IOCTL_BTM_READ).size(), reads);  // paused before the next read
    EXPECT_TRUE(Seen().empty());
    clock.Advance(999);
    EXPECT_TRUE(Seen().empty());
    clock.Advance(1);
    // The clock goes only once the reader is back in the driver and no longer uses it.
    EXPECT_TRUE(driver.WaitFor([&](const FakeDriver& d) {
        return Seen().size() == 1 && d.CallsOf(IOCTL_BTM_READ).size() == reads + 2 &&
               d.ParkedReads(IOCTL_BTM_READ) == 1;
    }));
    win32::SetClock(nullptr);
    EXPECT_EQ(Seen(), std::vector<std::string>{"e27 1"});
}

TEST_F(BtmEventTest, FailedReadStatusEndsTheReaderAndDeregisters) {
    driver.PushEvent(RecordBuilder().u32(0x2000).u32(1));
    EXPECT_TRUE(driver.WaitFor(
        [](const FakeDriver&) { return BTM_GetRegistrationIndex() == BTM_INVALID_INDEX; }));
    EXPECT_EQ(driver.CallsOf(IOCTL_BTM_DEREGISTER).size(), 1u);
}

using BtmRegisterTest = SharedDriverTest;

// The driver takes the registration, then cannot be opened for the reader (it went away again
// at once): the stack hears that the driver is lost, as when a read fails, so that its timer
// starts it again.
TEST_F(BtmRegisterTest, AReaderThatCannotOpenTheDriverReportsItLost) {
    static std::atomic<int> statusCalls{0};
    statusCalls = 0;
    const BtmDeviceStatusCallback before =
        BTM_RegisterDeviceStatusCallback([] { statusCalls.fetch_add(1); });
    BtStack_SetStopped(false);
    BtStack_SetDriverLost(false);
    driver.FailOpen(win32::DeviceKind::Stack);  // the shared handle is open already
    driver.Reply(IOCTL_BTM_REGISTER, RecordBuilder().u16(0).u32(3).padTo(269));
    EXPECT_EQ(BTM_Register(1), 1);
    EXPECT_TRUE(driver.WaitFor([](const FakeDriver&) { return !BTM_ReaderRunning(); }));
    EXPECT_EQ(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX);
    EXPECT_TRUE(BtStack_DriverLost());
    EXPECT_EQ(statusCalls.load(), 1);
    BTM_WaitReaderExit();
    BTM_RegisterDeviceStatusCallback(before);
    BtStack_SetDriverLost(false);
    BtStack_SetStopped(true);
}

TEST_F(BtmRegisterTest, IndexAbove48FailsAndStartsNoReader) {
    driver.Reply(IOCTL_BTM_REGISTER, RecordBuilder().u16(0).u32(49).padTo(269));
    EXPECT_EQ(BTM_Register(1), 0);
    EXPECT_EQ(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX);
    EXPECT_TRUE(driver.CallsOf(IOCTL_BTM_READ).empty());

    driver.Refuse(IOCTL_BTM_REGISTER, ERROR_GEN_FAILURE);
    EXPECT_EQ(BTM_Register(1), 0);
}

}  // namespace
