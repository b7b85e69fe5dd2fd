#include "btm_test_support.h"
#include "stack/btm/btm_requests.h"
#include "win32/windows.h"

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <atomic>

namespace {

const TrustedServiceMask kMask{{0x0001C004, 0x80000001}};
const BYTE kPin[4] = {'1', '2', '3', '4'};

RecordBuilder Peer() {
    return RecordBuilder().raw(kPeer, 6);
}
RecordBuilder Mask(RecordBuilder b) {
    return b.u32(kMask.word[0]).u32(kMask.word[1]);
}

// One request function: what it sends, the reply the driver gives, what it returns, and what it
// returns when the driver refuses the request.
struct RequestCase {
    const char* name;
    std::function<uint32_t()> call;
    DWORD code;
    Bytes in;
    DWORD outCapacity;
    Bytes reply;
    uint32_t result;
    uint32_t notSent;
};

BtmInquiryParams InquiryParams() {
    BtmInquiryParams p{};
    p.mode = 1;
    p.duration = 8;
    p.maxResponses = 20;
    p.filterType = 1;
    const BYTE cond[6] = {0x5A, 0x02, 0x0C, 0xFF, 0x1F, 0x00};
    std::memcpy(p.filterCond, cond, 6);
    return p;
}

BtmLapConfig LapConfig() {
    BtmLapConfig c{};
    c.security[0] = 1;
    c.networkMode = 20;
    c.computed = 7;
    std::strcpy(c.serviceName, "LAN Access");
    std::strcpy(c.description, "Ethernet");
    return c;
}

const BYTE kUuidA[18] = {0x10, 0x16, 0x01};
const BYTE kUuidB[18] = {0x10, 0x16, 0x02};

Bytes Status(uint16_t status) {
    return RecordBuilder().u16(status).padTo(269);
}

std::vector<RequestCase> Cases() {
    static DWORD stats[5];
    static WORD window, interval;
    static BYTE lmp;
    static WORD manufacturer, subversion;
    static WORD scoIndex;
    return {
        {"SetDiscoverability", [] { return BTM_SetDiscoverability(2, 0x12, 0x800, 4); }, 0x2A0858,
         RecordBuilder().u16(2).u16(0x12).u16(0x800).u16(4), 269, Status(7), 7, 9},
        {"SetConnectability", [] { return BTM_SetConnectability(1, 0x12, 0x800, 0); }, 0x2A0860,
         RecordBuilder().u16(1).u16(0x12).u16(0x800).u16(0), 269, Status(0), 0, 9},
        {"ReadDiscoverability",
         [] {
             window = interval = 0;
             WORD mode = BTM_ReadDiscoverability(&window, &interval);
             if (mode == BTM_NOT_SENT)
                 return 9u;
             return window == 0x12 && interval == 0x800 ? mode : 0xBADu;
         },
         0x2A085C, RecordBuilder().u8(0), 269,
         RecordBuilder().u16(0).u16(2).u16(0x12).u16(0x800).padTo(269), 2, 9},
        {"ReadConnectability", [] { return BTM_ReadConnectability(nullptr, nullptr); }, 0x2A0864,
         RecordBuilder().u8(0), 269, RecordBuilder().u16(0).u16(1).padTo(269), 1, 9},
        {"SetAccessibilityModes", [] { return BTM_SetAccessibilityModes(1, 2, 3, 4, 5, 6, 7, 8); },
         0x2A0940, RecordBuilder().u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).u16(8), 269,
         Status(0), 0, 9},
        {"SetSecurityMode", [] { return BTM_SetSecurityMode(3); }, 0x2A08C0, RecordBuilder().u8(3),
         269, Status(5), 1, 0},
        {"SetPairableMode", [] { return BTM_SetPairableMode(1, 0); }, 0x2A08B8,
         RecordBuilder().u8(1).u8(0), 269, Status(0), 1, 0},
        {"SetPinType", [] { return BTM_SetPinType(1, 4, kPin); }, 0x2A08BC,
         RecordBuilder().u8(1).u8(4).raw(kPin, 4).zeros(12), 269, Status(0), 0, 9},
        {"SetTraceLevel", [] { return BTM_SetTraceLevel(2); }, 0x2A08D0, RecordBuilder().u8(2), 269,
         Status(0x0103), 3, 0},
        {"SetSecurityLevel",
         [] { return BTM_SetSecurityLevel(1, "Serial Port", 5, 0x12, 3, 3, 7) ? 1u : 0u; },
         0x2A08B4,
         RecordBuilder().text("Serial Port", 100).u32(5).u8(1).u16(0x12).u16(3).u32(3).u32(7), 269,
         Status(0), 1, 0},
        {"SetSecurityLevel refused by the driver",
         [] { return BTM_SetSecurityLevel(0, "x", 0, 0, 1, 0, 0) ? 1u : 0u; }, 0x2A08B4,
         RecordBuilder().text("x", 100).u32(0).u8(0).u16(0).u16(1).u32(0).u32(0), 269, Status(3), 0,
         0},
        {"AddDevice",
         [] {
             const BYTE features[8] = {0xFF, 0xFE, 0x0D};
             const BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
             return BTM_AddDevice(kPeer, kClass, "Phone", features, &kMask, key);
         },
         0x2A08B0,
         Mask(Peer().raw(kClass, 3).text("Phone", 248).u8(0xFF).u8(0xFE).u8(0x0D).zeros(5))
             .raw("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16),
         269, Status(0), 1, 0},
        {"AddDevice without name, features or key",
         [] { return BTM_AddDevice(kPeer, kClass, nullptr, nullptr, &kMask, nullptr); }, 0x2A08B0,
         Mask(Peer().raw(kClass, 3).zeros(256)).zeros(16), 269, Status(0), 1, 0},
        {"UnpairDevice", [] { return BTM_UnpairDevice(kPeer); }, 0x2A088C, Peer(), 269, Status(0),
         1, 9},
        {"PINCodeReply",
         [] { return BTM_PINCodeReply(kPeer, 0, 4, kPin, &kMask); },
         0x2A08A8,
         Mask(Peer().u8(0).u8(4).raw(kPin, 4).zeros(12)),
         0,
         {},
         0,
         9},
        {"DeviceAuthorized",
         [] { return BTM_DeviceAuthorized(kPeer, 11, &kMask); },
         0x2A08A4,
         Mask(Peer().u8(11)),
         0,
         {},
         0,
         9},
        {"StartInquiry",
         [] {
             BtmInquiryParams p = InquiryParams();
             return BTM_StartInquiry(&p, nullptr, nullptr);
         },
         0x2A0850,
         RecordBuilder()
             .zeros(6)
             .u8(1)
             .u8(8)
             .u8(20)
             .u8(1)
             .u8(0x5A)
             .u8(0x02)
             .u8(0x0C)
             .u8(0xFF)
             .u8(0x1F)
             .u8(0)
             .raw("\x5A\x02\x0C\xFF\x1F\x00", 6)
             .u8(0),
         269, Status(2), 2, 9},
        {"CancelInquiry", [] { return BTM_CancelInquiry(); }, 0x2A0854, RecordBuilder().u8(0), 269,
         Status(0), 0, 9},
        {"IsAclConnectionUp", [] { return BTM_IsAclConnectionUp(kPeer); }, 0x2A0874, Peer(), 269,
         RecordBuilder().u16(0).u8(1).padTo(269), 1, 0},
        {"GetNumAclLinks", [] { return BTM_GetNumAclLinks(); }, 0x2A0878, RecordBuilder().u8(0),
         269, RecordBuilder().u16(0).u16(3).padTo(269), 3, 0},
        {"CreateSco",
         [] {
             scoIndex = 0xEEEE;
             BYTE r = BTM_CreateSco(nullptr, 0, 0x00E0, &scoIndex, nullptr, nullptr);
             return scoIndex == 1 || scoIndex == 0xEEEE ? r : 0xBADu;
         },
         0x2A08E0, RecordBuilder().raw("\xFF\xFF\xFF\xFF\xFF\xFF", 6).u8(0).u16(0x00E0).zeros(3),
         269, RecordBuilder().u16(0x0100).u16(1).padTo(269), 0, 0},
        {"RemoveSco", [] { return BTM_RemoveSco(2); }, 0x2A08E4, RecordBuilder().u16(2), 269,
         Status(0x0104), 4, 0},
        {"SwitchRole", [] { return BTM_SwitchRole(kPeer, 1, nullptr); }, 0x2A08FC, Peer().u8(1),
         269, Status(0x0201), 1, 0},
        {"LAPServiceStart",
         [] {
             BtmLapConfig c = LapConfig();
             BTM_LAPServiceStart(&c);
             return 0u;
         },
         0x2A06EC,
         RecordBuilder().u8(1).zeros(3).u8(20).u8(7).text("LAN Access", 100).text("Ethernet", 100),
         0,
         {},
         0,
         0},
        {"LAPServiceStop",
         [] {
             BTM_LAPServiceStop();
             return 0u;
         },
         0x2A06F0,
         {},
         0,
         {},
         0,
         0},
        {"LAPConfigChanged",
         [] {
             BtmLapConfig c = LapConfig();
             return BTM_LAPConfigChanged(&c);
         },
         0x2A06E8,
         RecordBuilder().u8(1).zeros(3).u8(20).u8(7).text("LAN Access", 100).text("Ethernet", 100),
         0,
         {},
         1,
         0},
        {"PANConnect",
         [] { return BTM_PANConnect(kUuidA, kUuidB, kPeer, 1); },
         0x2A100C,
         RecordBuilder().u8(0).raw(kPeer, 6).u8(1).raw(kUuidA, 18).raw(kUuidB, 18),
         0,
         {},
         1,
         0},
        {"PANDisconnect",
         [] {
             BTM_PANDisconnect(kPeer);
             return 0u;
         },
         0x2A100C,
         RecordBuilder().u8(1).raw(kPeer, 6).padTo(44),
         0,
         {},
         0,
         0},
        {"PANGetConnectionStats hands w1 and w4 over swapped",
         [] {
             for (DWORD& s : stats)
                 s = 0xAAAA;
             BTM_PANGetConnectionStats(kPeer, 0x0042, stats);
             return stats[0] == 1 && stats[1] == 5 && stats[2] == 3 && stats[3] == 4 &&
                            stats[4] == 2
                        ? 0u
                        : (stats[0] == 0xAAAA ? 0xDEADu : 0xBADu);
         },
         0x2A100C, RecordBuilder().u8(2).raw(kPeer, 6).u8(0).u16(0x0042).u32(0).padTo(44), 20,
         RecordBuilder().u32(1).u32(2).u32(3).u32(4).u32(5), 0, 0xDEAD},
        {"btm_is_remname_active", [] { return btm_is_remname_active(); }, 0x2A084C,
         RecordBuilder().u8(0), 269, Status(1), 1, 0},
        {"power state change",
         [] {
             btm_if_power_state_change(3);
             return 0u;
         },
         0x2A050C,
         RecordBuilder().u8(3),
         0,
         {},
         0,
         0},
        {"ReadRemoteVersion",
         [] {
             lmp = 0;
             manufacturer = subversion = 0;
             WORD s = BTM_ReadRemoteVersion(kPeer, &lmp, &manufacturer, &subversion);
             if (lmp == 0 && manufacturer == 0 && subversion == 0)
                 return uint32_t{s};
             return lmp == 6 && manufacturer == 0x000A && subversion == 0x1234 ? s : 0xBADu;
         },
         0x2A0928, Peer(), 269, RecordBuilder().u16(0).u8(6).u16(0x000A).u16(0x1234).padTo(269), 0,
         0},
        {"HidConnect", [] { return BTM_HidConnect(kPeer); }, 0x2A0740, Peer(), 0, {}, 0, 0},
        {"HidDisconnect", [] { return BTM_HidDisconnect(kPeer); }, 0x2A0744, Peer(), 0, {}, 0, 0},
        {"HidGetState", [] { return BTM_HidGetState(kPeer); }, 0x2A0748, Peer(), 1,
         RecordBuilder().u8(4), 4, 0},
        {"AvConnect accepted", [] { return BTM_AvConnect(kPeer, 7); }, 0x2A0768, Peer().u32(7), 1,
         RecordBuilder().u8(0), 0, ERROR_GEN_FAILURE},
        {"AvConnect refused by the peer", [] { return BTM_AvConnect(kPeer, 7); }, 0x2A0768,
         Peer().u32(7), 1, RecordBuilder().u8(1), static_cast<uint32_t>(E_FAIL), ERROR_GEN_FAILURE},
        {"AvDisconnect",
         [] { return BTM_AvDisconnect(kPeer, 7); },
         0x2A076C,
         Peer().u32(7),
         0,
         {},
         0,
         static_cast<uint32_t>(E_FAIL)},
        {"SetLocalDeviceName", [] { return BTM_SetLocalDeviceName("Desk"); }, 0x2A08D8,
         RecordBuilder().raw("Desk", 5), 269, Status(0), 0, 6},
        {"SetInquiryFilters",
         [] {
             BTM_SetInquiryFilters("\x01\x00\x00\x00\x02\x00\x11\x22\x33\x44\x55", 11);
             return 0u;
         },
         0x2A08CC,
         RecordBuilder().raw("\x01\x00\x00\x00\x02\x00\x11\x22\x33\x44\x55", 11),
         0,
         {},
         0,
         0},
        {"SetConnectionFilters",
         [] {
             BTM_SetConnectionFilters("\x00\x00\x00\x00", 4);
             return 0u;
         },
         0x2A0894,
         RecordBuilder().u32(0),
         0,
         {},
         0,
         0},
        {"DeleteDevice", [] { return BTM_DeleteDevice(kPeer); }, 0x2A08AC, Peer(), 269, Status(0),
         1, 9},
        {"SetHoldMode", [] { return BTM_SetHoldMode(kPeer, 100, 50); }, 0x2A087C,
         Peer().u16(100).u16(50), 269, Status(0), 0, 9},
        {"SetSniffMode", [] { return BTM_SetSniffMode(kPeer, 100, 50, 4, 1); }, 0x2A0880,
         Peer().u16(100).u16(50).u16(4).u16(1), 269, Status(0), 0, 9},
        {"GetAclDisconnectReason",
         [] { return BTM_GetAclDisconnectReason(); },
         0x2A0900,
         {},
         269,
         Status(0x13),
         0x13,
         0xFFFF},
        {"ReadScoHandle", [] { return BTM_ReadScoHandle(1); }, 0x2A090C, RecordBuilder().u16(1),
         269, RecordBuilder().u16(0).u16(0x0105).padTo(269), 0x0105, 0xFFFF},
        {"SetEscoMode",
         [] {
             BtmEscoParams p{8000, 8000, 10, 0x60, 2};
             return BTM_SetEscoMode(1, &p);
         },
         0x2A0974, RecordBuilder().u8(1).u32(8000).u32(8000).u32(10).u16(0x60).u8(2).padTo(26), 269,
         Status(0), 0, 6},
        {"ChangeAclProfileMask", [] { return BTM_ChangeAclProfileMask(2, kPeer, 0x10); }, 0x2A0970,
         RecordBuilder().u8(2).raw(kPeer, 6).u32(0x10), 269, Status(0), 1, 0},
    };
}

class BtmRequestTest : public SharedDriverTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(BtmRequestTest, SendsItsRecordAndMapsTheReply) {
    const RequestCase c = Cases()[GetParam()];
    driver.Reply(c.code, c.reply);
    EXPECT_EQ(c.call(), c.result);
    FakeDriver::Call call = Only(c.code);
    EXPECT_EQ(call.in, c.in);
    EXPECT_EQ(call.outCapacity, c.outCapacity);
}

TEST_P(BtmRequestTest, ReportsARefusedRequestByItsFailureValue) {
    const RequestCase c = Cases()[GetParam()];
    driver.Refuse(c.code, ERROR_GEN_FAILURE);
    EXPECT_EQ(c.call(), c.notSent);
}

INSTANTIATE_TEST_SUITE_P(Requests, BtmRequestTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const auto& info) {
                             std::string name = Cases()[info.param].name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

using BtmRequestEdgeTest = SharedDriverTest;

TEST_F(BtmRequestEdgeTest, PinsLongerThanTheFieldAreRefusedBeforeAnythingIsSent) {
    BYTE longPin[17] = {};
    EXPECT_EQ(BTM_PINCodeReply(kPeer, 0, 17, longPin, &kMask), BTM_ILLEGAL_VALUE);
    EXPECT_EQ(BTM_SecBond(kPeer, 17, longPin, &kMask), BTM_ILLEGAL_VALUE);
    EXPECT_EQ(BTM_SetPinType(1, 17, longPin), BTM_ILLEGAL_VALUE);
    EXPECT_TRUE(driver.Calls().empty());
}

TEST_F(BtmRequestEdgeTest, LocalNameLengthLimits) {
    EXPECT_EQ(BTM_SetLocalDeviceName(""), BTM_ILLEGAL_VALUE);
    EXPECT_EQ(BTM_SetLocalDeviceName(nullptr), BTM_ILLEGAL_VALUE);
    EXPECT_EQ(BTM_SetLocalDeviceName(std::string(249, 'n').c_str()), BTM_ILLEGAL_VALUE);
    EXPECT_TRUE(driver.Calls().empty());
    EXPECT_EQ(BTM_SetLocalDeviceName(std::string(248, 'n').c_str()), BTM_SUCCESS);
    EXPECT_EQ(Only(IOCTL_BTM_SET_LOCAL_NAME).in.size(), 249u);
    EXPECT_EQ(Only(IOCTL_BTM_SET_LOCAL_NAME).in.back(), 0);
}

TEST_F(BtmRequestEdgeTest, DeviceClassEqualToTheCacheSendsNothing) {
    // The cache outlives a test: start from a class no other test sets.
    const BYTE other[3] = {0x12, 0x34, 0x56};
    EXPECT_EQ(BTM_SetDeviceClass(other), BTM_SUCCESS);
    driver.ClearCalls();
    const BYTE cls[3] = {0x00, 0x01, 0x04};
    EXPECT_EQ(BTM_SetDeviceClass(cls), BTM_SUCCESS);
    EXPECT_EQ(Only(IOCTL_BTM_SET_DEV_CLASS).in, Bytes(cls, cls + 3));
    driver.ClearCalls();
    EXPECT_EQ(BTM_SetDeviceClass(cls), BTM_SUCCESS);
    EXPECT_TRUE(driver.Calls().empty());
    EXPECT_EQ(std::memcmp(BTM_GetCachedDeviceClass(), cls, 3), 0);

    // What a reader was handed does not change under it when another thread writes the cache.
    const BYTE* held = BTM_GetCachedDeviceClass();
    std::thread([&] { EXPECT_EQ(BTM_SetDeviceClass(other), BTM_SUCCESS); }).join();
    EXPECT_EQ(std::memcmp(held, cls, 3), 0);
    EXPECT_EQ(std::memcmp(BTM_GetCachedDeviceClass(), other, 3), 0);
}

TEST_F(BtmRequestEdgeTest, RadioUpReplyFillsTheLocalDeviceCache) {
    driver.Reply(IOCTL_BTM_IS_DEVICE_UP,
                 RecordBuilder().u16(1).raw(kPeer, 6).text("Desk", 248).raw(kClass, 3).padTo(269));
    BYTE addr[6] = {};
    EXPECT_TRUE(BTM_GetLocalDeviceAddr(addr));
    EXPECT_EQ(std::memcmp(addr, kPeer, 6), 0);
    EXPECT_STREQ(BTM_GetCachedLocalName(), "Desk");
    EXPECT_EQ(std::memcmp(BTM_GetCachedDeviceClass(), kClass, 3), 0);

    driver.Reply(IOCTL_BTM_IS_DEVICE_UP, Status(0));
    EXPECT_FALSE(BTM_IsDeviceUp());
    EXPECT_FALSE(BTM_GetLocalDeviceAddr(addr));
}

TEST_F(BtmRequestEdgeTest, SecBondWaitsOutARemoteNameRequestAndGivesUpWhenTheRadioGoesDown) {
    std::atomic<int> remnameChecks{0};
    driver.Reply(IOCTL_BTM_IS_DEVICE_UP, Status(1));
    driver.On(IOCTL_BTM_REMNAME_ACTIVE, [&](const FakeDriver::Call&) {
        ++remnameChecks;
        return win32::DeviceReply{true, 0, Status(remnameChecks < 3 ? 1 : 0)};
    });
    win32::FakeClock clock;
    win32::SetClock(&clock);
    std::thread advancer([&] {
        while (remnameChecks < 3)
            if (clock.AwaitTimedWaiters(1, std::chrono::milliseconds(50)))
                clock.Advance(100);
    });
    EXPECT_EQ(BTM_SecBond(kPeer, 4, kPin, &kMask), BTM_CMD_STARTED);
    advancer.join();
    win32::SetClock(nullptr);
    EXPECT_EQ(remnameChecks, 3);
    EXPECT_EQ(Only(IOCTL_BTM_SEC_BOND).in, Mask(Peer().u8(4).raw(kPin, 4).zeros(12)).bytes);

    driver.ClearCalls();
    driver.Reply(IOCTL_BTM_IS_DEVICE_UP, Status(0));
    EXPECT_EQ(BTM_SecBond(kPeer, 4, kPin, &kMask), BTM_DEVICE_NOT_UP);
    EXPECT_TRUE(driver.CallsOf(IOCTL_BTM_SEC_BOND).empty());
}

TEST_F(BtmRequestEdgeTest, CreateScoArmsItsSlotsOnlyForIndexesBelowThree) {
    driver.Reply(IOCTL_BTM_CREATE_SCO, RecordBuilder().u16(0).u16(3).padTo(269));
    WORD index = 0;
    EXPECT_EQ(BTM_CreateSco(
                  kPeer, 1, 0xE0, &index, [](WORD) {}, [](WORD) {}),
              0);
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(driver.CallsOf(IOCTL_BTM_SET_READ_MASK).empty());

    driver.Reply(IOCTL_BTM_CREATE_SCO, RecordBuilder().u16(0).u16(2).padTo(269));
    EXPECT_EQ(BTM_CreateSco(
                  kPeer, 1, 0xE0, &index, [](WORD) {}, [](WORD) {}),
              0);
    auto masks = driver.CallsOf(IOCTL_BTM_SET_READ_MASK);
    ASSERT_EQ(masks.size(), 1u);
    uint32_t mask;
    std::memcpy(&mask, masks[0].in.data() + 4, 4);
    EXPECT_EQ(mask & 0xC000u, 0xC000u);
}

TEST_F(BtmRequestEdgeTest, AddDeviceOpensTheDriverForTheCallWhenTheStackIsDown) {
    BtStack_CloseSharedHandle();
    EXPECT_TRUE(BTM_AddDevice(kPeer, kClass, "Phone", nullptr, &kMask, nullptr));
    EXPECT_EQ(driver.CallsOf(IOCTL_BTM_ADD_DEVICE).size(), 1u);
    EXPECT_FALSE(BtStack_SharedHandleOpen());

    driver.FailOpen(win32::DeviceKind::Stack);
    EXPECT_FALSE(BTM_AddDevice(kPeer, kClass, "Phone", nullptr, &kMask, nullptr));
    BYTE addr[6];
    EXPECT_FALSE(BTM_GetLocalDeviceAddr(addr));
}

TEST_F(BtmRequestEdgeTest, OnDemandUsersShareOneHandleAndTheLastClosesIt) {
    BtStack_CloseSharedHandle();
    std::atomic<int> inside{0};
    driver.On(IOCTL_BTM_ADD_DEVICE, [&](const FakeDriver::Call&) {
        ++inside;
        while (inside.load() < 2)
            std::this_thread::yield();
        return win32::DeviceReply{true, 0, Status(0)};
    });
    std::thread other([] { BTM_AddDevice(kPeer, kClass, nullptr, nullptr, &kMask, nullptr); });
    EXPECT_TRUE(BTM_AddDevice(kPeer, kClass, nullptr, nullptr, &kMask, nullptr));
    other.join();
    EXPECT_FALSE(BtStack_SharedHandleOpen());
}

}  // namespace
