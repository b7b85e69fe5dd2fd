// GAP against a scripted driver: how BTM results become GAP results, the class of device edited
// field by field, the control blocks of the asynchronous operations and their completions.
#include "btm_test_support.h"
#include "drivers/interface/btm_codes.h"
#include "stack/btm/btm_requests.h"
#include "stack/btm/btm_slots.h"
#include "stack/gap/gap_api.h"
#include "win32/errors.h"

#include <mutex>
#include <vector>

namespace {

Bytes BtmStatus(WORD status) {
    return RecordBuilder().u16(status).padTo(269);
}

class GapTest : public SharedDriverTest {
  protected:
    void SetUp() override {
        SharedDriverTest::SetUp();
        GAP_Init();
        seen.clear();
    }
    // Loads the cached local class through the radio-up query.
    void CachedClass(BYTE a, BYTE b, BYTE c) {
        driver.Reply(IOCTL_BTM_IS_DEVICE_UP,
                     RecordBuilder().u16(1).zeros(254).u8(a).u8(b).u8(c).padTo(269));
        ASSERT_TRUE(BTM_IsDeviceUp());
        driver.ClearCalls();
    }

    struct Seen {
        WORD event;
        WORD status;
        WORD count;
    };
    static inline std::vector<Seen> seen;
    static void OnDone(WORD event, void* record) {
        if (event == GAP_EVT_INQUIRY_COMPLETE) {
            auto* r = static_cast<GapInquiryComplete*>(record);
            seen.push_back({event, r->status, r->numResults});
        } else if (event == GAP_EVT_REM_NAME_COMPLETE) {
            auto* r = static_cast<BtmRemoteName*>(record);
            seen.push_back({event, r->status, r->length});
        } else {
            seen.push_back({event, 0, 0});
        }
    }
    static void OnResult(WORD count, const BtmInquiryResult* r) {
        seen.push_back({0, r->clockOffset, count});
    }
};

TEST_F(GapTest, BtmResultsMapToGapResults) {
    const std::pair<WORD, WORD> table[] = {
        {0, 0},     {1, 0x10B}, {2, 0x103}, {3, 0x114}, {4, 0x109},  {5, 0x109},
        {6, 0x10C}, {7, 0x10D}, {8, 0x115}, {9, 0x114}, {12, 0x114}, {0xFFFF, 0x114},
    };
    for (const auto& [btm, gap] : table) {
        EXPECT_EQ(GAP_MapBtmStatus(btm), gap) << btm;
        driver.Reply(IOCTL_BTM_SET_DISCOVERABILITY, BtmStatus(btm));
        EXPECT_EQ(GAP_SetDiscoverability(2, 0x12, 0x800, 0), gap) << btm;
        driver.Reply(IOCTL_BTM_SET_CONNECTABILITY, BtmStatus(btm));
        EXPECT_EQ(GAP_SetConnectability(1, 0x12, 0x800, 0), gap) << btm;
    }
    // A request that cannot be sent is BTM's 9.
    driver.Refuse(IOCTL_BTM_SET_DISCOVERABILITY, ERROR_GEN_FAILURE);
    EXPECT_EQ(GAP_SetDiscoverability(2, 0x12, 0x800, 0), 0x114);
    // The reads give the mode unmapped.
    driver.Reply(IOCTL_BTM_READ_DISCOVERABILITY,
                 RecordBuilder().u16(0).u16(2).u16(0x12).u16(0x800).padTo(269));
    WORD window = 0, interval = 0;
    EXPECT_EQ(GAP_ReadDiscoverability(&window, &interval), 2);
    EXPECT_EQ(window, 0x12);
    EXPECT_EQ(interval, 0x800);
}

TEST_F(GapTest, DeviceClassEditedFieldByField) {
    struct Case {
        const char* name;
        BYTE cached[3];
        GapDevClass cod;
        BYTE command;
        WORD result;
        Bytes sent;  // empty: nothing sent
        WORD serviceAfter;
    } cases[] = {
        {"set service bit", {0x00, 0x01, 0x04}, {0, 0, 0x1000}, 2, 0, {0x10, 0x01, 0x04}, 0x1000},
        {"clear service bit", {0x10, 0x01, 0x04}, {0, 0, 0x1000}, 4, 0, {0x00, 0x01, 0x04}, 0x1000},
        {"service bits masked",
         {0x00, 0x01, 0x04},
         {0, 0, 0x201F},
         2,
         0,
         {0x20, 0x01, 0x04},
         0x2000},
        {"major and minor", {0x10, 0x01, 0x04}, {0x0F, 0x25, 0}, 1, 0, {0x10, 0x05, 0x0C}, 0},
        {"all", {0x00, 0x01, 0x04}, {0x08, 0x02, 0x0020}, 8, 0, {0x00, 0x22, 0x08}, 0x0020},
        {"init replaces the service",
         {0x5A, 0x21, 0x04},
         {0x04, 0x01, 0x1007},
         10,
         0,
         {0x10, 0x01, 0x04},
         0x1000},
        {"unchanged", {0x10, 0x01, 0x04}, {0, 0, 0x1000}, 2, 0, {}, 0x1000},
        {"command 3", {0x00, 0x01, 0x04}, {0, 0, 0x1000}, 3, 0x109, {}, 0x1000},
        {"command 0", {0x00, 0x01, 0x04}, {0, 0, 0x1000}, 0, 0x109, {}, 0x1000},
        {"command 11", {0x00, 0x01, 0x04}, {0, 0, 0x1000}, 11, 0x109, {}, 0x1000},
    };
    driver.Reply(IOCTL_BTM_SET_DEV_CLASS, BtmStatus(0));
    for (auto c : cases) {
        CachedClass(c.cached[0], c.cached[1], c.cached[2]);
        EXPECT_EQ(GAP_SetDeviceClass(&c.cod, c.command), c.result) << c.name;
        auto calls = driver.CallsOf(IOCTL_BTM_SET_DEV_CLASS);
        if (c.sent.empty()) {
            EXPECT_TRUE(calls.empty()) << c.name;
        } else {
            ASSERT_EQ(calls.size(), 1u) << c.name;
            EXPECT_EQ(calls[0].in, c.sent) << c.name;
        }
        EXPECT_EQ(WORD{c.cod.service}, c.serviceAfter) << c.name;
    }
    CachedClass(0x00, 0x01, 0x04);
    driver.Reply(IOCTL_BTM_SET_DEV_CLASS, BtmStatus(9));
    GapDevClass cod{0, 0, 0x0800};
    EXPECT_EQ(GAP_SetDeviceClass(&cod, 2), 0x114);

    CachedClass(0x5A, 0x22, 0x0D);
    EXPECT_EQ(GAP_DeviceClassRead(&cod), 0);
    EXPECT_EQ(WORD{cod.service}, 0x5A20);
    EXPECT_EQ(BYTE{cod.major}, 0x02);
    EXPECT_EQ(BYTE{cod.minor}, 0x0C);
}

TEST_F(GapTest, InquiryRunsOnABlockUntilItsCompletion) {
    BtmInquiryParams bad[] = {{2, 10, 0, 0, {}}, {0, 0, 0, 0, {}}, {1, 49, 0, 0, {}}};
    const WORD badResults[] = {0x107, 0x108, 0x108};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(GAP_InquiryStart(&bad[i], OnResult, OnDone), badResults[i]);
    EXPECT_TRUE(driver.CallsOf(IOCTL_BTM_START_INQUIRY).empty());

    driver.Reply(IOCTL_BTM_START_INQUIRY, BtmStatus(1));
    BtmInquiryParams params{0, 10, 0, 0, {}};
    ASSERT_EQ(GAP_InquiryStart(&params, OnResult, OnDone), 0x10B);
    BtmSlots& slots = BtmSlotTable();
    ASSERT_NE(slots.inqResult.load(), nullptr);
    BtmInquiryResult result{};
    result.clockOffset = 0x1234;
    slots.inqResult.load()(&result);
    BtmInquiryComplete complete{};
    complete.status = 3;
    complete.responses = 1;
    slots.inqComplete.load()(&complete);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].status, 0x1234);
    EXPECT_EQ(seen[0].count, 1);
    EXPECT_EQ(seen[1].event, GAP_EVT_INQUIRY_COMPLETE);
    EXPECT_EQ(seen[1].status, 0x114);
    EXPECT_EQ(seen[1].count, 1);
    // The block is free again: a late completion calls nobody.
    slots.inqComplete.load()(&complete);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(GapTest, BlocksRunOutAndFailedStartsGiveThemBack) {
    driver.Reply(IOCTL_BTM_READ_REMOTE_NAME, BtmStatus(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(GAP_RemoteNameRead(kPeer, nullptr, OnDone), 0x10B);
    driver.ClearCalls();
    EXPECT_EQ(GAP_RemoteNameRead(kPeer, nullptr, OnDone), 0x104);
    EXPECT_TRUE(driver.CallsOf(IOCTL_BTM_READ_REMOTE_NAME).empty());

    // The pending read's completion maps its status and frees one block.
    BtmRemoteName name{};
    name.status = 8;
    name.length = 3;
    BtmSlotTable().remoteName.load()(&name);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, GAP_EVT_REM_NAME_COMPLETE);
    EXPECT_EQ(seen[0].status, 0x115);

    // Starts that fail hand their block back.
    GAP_Init();
    driver.Reply(IOCTL_BTM_READ_REMOTE_NAME, BtmStatus(2));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(GAP_RemoteNameRead(kPeer, nullptr, OnDone), 0x103);
    EXPECT_EQ(GAP_DiscoveryStart(OnDone), 0x10C);
    EXPECT_EQ(GAP_DiscoveryStart(OnDone), 0x10C);
    BtmInquiryResult r{};
    r.clockOffset = 7;
    EXPECT_EQ(GAP_FirstInqResults(&r), 0x102);
    EXPECT_EQ(r.clockOffset, 0);
    EXPECT_EQ(GAP_NextInqResults(&r), 0x102);
    EXPECT_EQ(GAP_ReservedEntry(), 0x101);
}

TEST_F(GapTest, PairableMode) {
    driver.Reply(IOCTL_BTM_SET_CONNECTABILITY, BtmStatus(0));
    driver.Reply(IOCTL_BTM_SET_PAIRABLE_MODE, BtmStatus(0));
    EXPECT_EQ(GAP_SetPairableMode(1, 1), 0);
    EXPECT_EQ(Only(IOCTL_BTM_SET_CONNECTABILITY).in,
              RecordBuilder().u16(1).u16(1).u16(0).u16(0).bytes);
    EXPECT_EQ(Only(IOCTL_BTM_SET_PAIRABLE_MODE).in, (Bytes{1, 1}));

    driver.ClearCalls();
    driver.Reply(IOCTL_BTM_SET_CONNECTABILITY, BtmStatus(6));
    EXPECT_EQ(GAP_SetPairableMode(1, 0), 0x10C);
    EXPECT_TRUE(driver.CallsOf(IOCTL_BTM_SET_PAIRABLE_MODE).empty());

    driver.ClearCalls();
    EXPECT_EQ(GAP_SetPairableMode(0, 1), 0);
    EXPECT_EQ(Only(IOCTL_BTM_SET_PAIRABLE_MODE).in, (Bytes{0, 1}));
    EXPECT_TRUE(driver.CallsOf(IOCTL_BTM_SET_CONNECTABILITY).empty());

    driver.ClearCalls();
    EXPECT_EQ(GAP_SetPairableMode(2, 0), 0x107);
    EXPECT_TRUE(driver.Calls().empty());
}

}  // namespace
