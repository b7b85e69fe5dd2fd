// Inquiry over the other controllers on the air, on the virtual clock.
#include "radio_host.h"

namespace zorian::testing {
namespace {

BtmStartInquiryRequest Inquiry(uint8_t mode = 0, uint8_t duration = 2, uint8_t max = 0,
                               bool results = true) {
    BtmStartInquiryRequest q{};
    q.mode = mode;
    q.duration = duration;
    q.maxResponses = max;
    q.resultCallback = results ? 1 : 0;
    return q;
}

struct InquiryFixture : ::testing::Test {
    TestRadio radio;
    Controller& a = radio.AddController("00:00:00:00:00:0a", "Inquirer", 0x000104);
    Controller& b = radio.AddController("00:00:00:00:00:0b", "Phone B", 0x5A020C);
    Controller& c = radio.AddController("00:00:00:00:00:0c", "Limited C", 0x200404);
    Controller& hidden = radio.AddController("00:00:00:00:00:0d", "Hidden", 0x000104);
    Controller& down = radio.AddController("00:00:00:00:00:0e", "Down", 0x000104);
    Host host{radio, a};
    uint32_t index = 0;

    void SetUp() override {
        radio.Locked([&](Radio&) {
            c.discoverMode = 1;
            hidden.discoverMode = 0;
            down.enabled = false;
            return 0;
        });
        host.Start();
        index = host.Register();
    }
    // Runs a whole inquiry and returns the addresses of the devices added, in order.
    std::vector<BdAddr> Run(const BtmStartInquiryRequest& q) {
        EXPECT_EQ(host.Status(IOCTL_BTM_START_INQUIRY, Rec(q)), BTM_CMD_STARTED);
        radio.Advance(uint64_t{q.duration} * 1280);
        EXPECT_TRUE(host.Await(BTM_EVT_INQ_COMPLETE));
        std::vector<BdAddr> added;
        for (auto& e : host.Take(BTM_EVT_INQ_DB_CHANGE))
            if (e.U8(8) == 1)
                added.push_back(e.Addr(9));
        return added;
    }
};

TEST_F(InquiryFixture, GeneralInquiryFindsDiscoverableDevicesWithNameAndClass) {
    EXPECT_EQ(host.Status(IOCTL_BTM_START_INQUIRY, Rec(Inquiry())), BTM_CMD_STARTED);
    EXPECT_EQ(host.Status(IOCTL_BTM_START_INQUIRY, Rec(Inquiry())), BTM_BUSY);
    radio.Advance(2 * 1280 - 1);
    Settle(radio, a, index);
    EXPECT_TRUE(host.Take(BTM_EVT_INQ_COMPLETE).empty());
    radio.Advance(1);
    auto done = host.Await(BTM_EVT_INQ_COMPLETE);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->U16(8), 0);
    EXPECT_EQ(done->U8(10), 2);
    auto db = host.Take(BTM_EVT_INQ_DB_CHANGE);
    ASSERT_EQ(db.size(), 2u);
    EXPECT_EQ(db[0].U8(8), 1);
    EXPECT_EQ(db[0].Addr(9), b.addr);
    EXPECT_EQ(db[0].Slice(15, 3), (Bytes{0x5A, 0x02, 0x0C}));
    EXPECT_EQ(db[0].U8(18), 2);  // name known
    EXPECT_EQ(db[0].U8(19), 7);
    EXPECT_EQ(db[0].Text(20, 248), "Phone B");
    EXPECT_EQ(db[1].Addr(9), c.addr);
    auto results = host.Take(BTM_EVT_INQ_RESULT);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Addr(8), b.addr);
    EXPECT_EQ(results[0].Slice(17, 3), (Bytes{0x5A, 0x02, 0x0C}));
}

TEST_F(InquiryFixture, ModesFiltersAndLimits) {
    auto classFilter = Inquiry();
    classFilter.filterType = 1;
    classFilter.devClass[0] = 0x5A;  // service bits of B only
    classFilter.classMask[0] = 0xFF;
    auto addrFilter = Inquiry();
    addrFilter.filterType = 2;
    c.addr.To(addrFilter.addr);
    struct Case {
        const char* what;
        BtmStartInquiryRequest q;
        std::vector<BdAddr> want;
    } cases[] = {
        {"limited inquiry", Inquiry(1), {c.addr}},
        {"class condition", classFilter, {b.addr}},
        {"address condition", addrFilter, {c.addr}},
        {"one response at most", Inquiry(0, 2, 1), {b.addr}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(Run(k.q), k.want) << k.what;
}

TEST_F(InquiryFixture, InquiryFilterListKeepsMatchingDevices) {
    Bytes block = U32Bytes(1);
    block.push_back(1);
    block.insert(block.end(), {0x20, 0x04, 0x04, 0xFF, 0xFF, 0xFF});  // class of C
    ASSERT_TRUE(host.Call(IOCTL_BTM_SET_INQUIRY_FILTERS, block, 0).ok);
    EXPECT_EQ(Run(Inquiry()), std::vector<BdAddr>{c.addr});
}

TEST_F(InquiryFixture, RemovalIsReported) {
    EXPECT_EQ(host.Status(IOCTL_BTM_START_INQUIRY, Rec(Inquiry())), BTM_CMD_STARTED);
    radio.Advance(2 * 1280);
    ASSERT_TRUE(host.Await(BTM_EVT_INQ_COMPLETE));
    host.Take(BTM_EVT_INQ_DB_CHANGE);
    radio.Locked([&](Radio& r) { return r.SetEnabled(b, false), 0; });
    EXPECT_EQ(host.Status(IOCTL_BTM_START_INQUIRY, Rec(Inquiry())), BTM_CMD_STARTED);
    radio.Advance(2 * 1280);
    ASSERT_TRUE(host.Await(BTM_EVT_INQ_COMPLETE));
    std::vector<std::pair<uint32_t, BdAddr>> changes;
    for (auto& e : host.Take(BTM_EVT_INQ_DB_CHANGE))
        changes.emplace_back(e.U8(8), e.Addr(9));
    EXPECT_EQ(changes, (std::vector<std::pair<uint32_t, BdAddr>>{{1, c.addr}, {0, b.addr}}));
}

TEST_F(InquiryFixture, CancelEndsWithoutCompletion) {
    EXPECT_EQ(host.Status(IOCTL_BTM_START_INQUIRY, Rec(Inquiry(0, 2, 0, false))), BTM_CMD_STARTED);
    radio.Advance(300);
    EXPECT_EQ(host.Status(IOCTL_BTM_CANCEL_INQUIRY, Bytes{0}), 0);
    radio.Advance(10 * 1280);
    Settle(radio, a, index);
    EXPECT_TRUE(host.Take(BTM_EVT_INQ_COMPLETE).empty());
    EXPECT_TRUE(host.Take(BTM_EVT_INQ_RESULT).empty());
    EXPECT_EQ(host.Status(IOCTL_BTM_START_INQUIRY, Rec(Inquiry())), BTM_CMD_STARTED);
}

TEST_F(InquiryFixture, RadioDownRefusesInquiry) {
    radio.Locked([&](Radio& r) { return r.SetAttached(a, false), 0; });
    EXPECT_EQ(host.Status(IOCTL_BTM_START_INQUIRY, Rec(Inquiry())), BTM_DEVICE_NOT_UP);
}

TEST_F(InquiryFixture, RemoteNameOfAReachableDeviceComesInTheReply) {
    auto r = host.Call(IOCTL_BTM_READ_REMOTE_NAME, AddrBytes(b.addr));
    EXPECT_EQ(StatusOf(r), 0);
    EXPECT_EQ(U16At(r.out, 4), 7);
    EXPECT_EQ(GetText(&r.out[6], 248), "Phone B");
    // One that is not there: started, then the event after the page time-out.
    EXPECT_EQ(host.Status(IOCTL_BTM_READ_REMOTE_NAME, AddrBytes(Addr("00:00:00:00:00:99"))),
              BTM_CMD_STARTED);
    radio.Advance(radio.Locked([](Radio& r) { return r.Options().pageTimeoutMs; }));
    auto e = host.Await(BTM_EVT_REMOTE_NAME);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->U16(8), hci::kPageTimeout);
}

}  // namespace
}  // namespace zorian::testing
