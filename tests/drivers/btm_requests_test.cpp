// Each BTM request's record bytes and reply, from the driver's side.
#include "radio_host.h"

#include "win32/errors.h"

namespace zorian::testing {
namespace {

Bytes Name(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

BtmScanModeRequest Mode(uint16_t mode, uint16_t window, uint16_t interval) {
    BtmScanModeRequest m{};
    m.mode = mode;
    m.window = window;
    m.interval = interval;
    return m;
}

Bytes Hci(uint16_t opcode, Bytes params = {}, uint16_t extraLength = 0) {
    StackMsgHeader head{};
    head.length = static_cast<uint16_t>(3 + params.size() + extraLength);
    head.kind = 2;
    Bytes b = Rec(head);
    b.push_back(static_cast<uint8_t>(opcode));
    b.push_back(static_cast<uint8_t>(opcode >> 8));
    b.push_back(static_cast<uint8_t>(params.size()));
    b.insert(b.end(), params.begin(), params.end());
    return b;
}

struct Row {
    const char* what;
    uint32_t code;
    Bytes in;
    uint32_t cap;
    bool ok;
    std::function<void(const win32::DeviceReply&, Controller&)> check;
};

void StatusIs(uint16_t want, const win32::DeviceReply& r) {
    ASSERT_EQ(r.out.size(), 269u);
    EXPECT_EQ(StatusOf(r), want);
}
auto Status(uint16_t want) {
    return [want](const win32::DeviceReply& r, Controller&) { StatusIs(want, r); };
}

TEST(BtmRequests, RecordsAndReplies) {
    TestRadio radio;
    auto& a = radio.AddController("00:11:22:33:44:55", "Alpha", 0x5A020C);
    Host host(radio, a);
    host.Start();
    const std::string name248(248, 'n');
    BtmAccessibilityRequest acc{};
    acc.inquiryScanMode = 1;
    acc.inquiryWindow = 0x20;
    acc.connectable = 0;
    acc.pageInterval = 0x400;
    BtmSecurityLevelRequest level{};
    PutText(level.serviceName, sizeof(level.serviceName), "Serial");
    level.serviceId = 3;
    level.securityFlags = sec::kInAuthorize | sec::kInAuthenticate;
    level.psm = 3;
    level.mxProtocolId = 3;
    level.mxChannelId = 2;
    BtmAddDeviceRequest add{};
    Addr("00:00:00:00:00:0d").To(add.addr);
    add.devClass[1] = 0x02;
    PutText(add.name, sizeof(add.name), "Dee");
    add.mask.word[0] = 0x0001C004;
    std::memset(add.linkKey, 0x42, sizeof(add.linkKey));
    BtmSetPinTypeRequest pinType{};
    pinType.pinType = 1;
    pinType.pinLength = 4;
    std::memcpy(pinType.pin, "1234", 4);
    BtmPairableRequest pairable{0, 1};
    BtmCreateScoRequest acceptAny{};
    std::memset(acceptAny.addr, 0xFF, 6);
    BtmAddrByteRequest role{};
    Addr("00:00:00:00:00:0d").To(role.addr);
    BtmPanRequest stats{};
    stats.operation = 2;
    Bytes shortPin = Rec(BtmSecBondRequest{});
    shortPin[6] = 17;

    std::vector<Row> rows = {
        {"device up: identity of the controller",
         IOCTL_BTM_IS_DEVICE_UP,
         {},
         269,
         true,
         [](const win32::DeviceReply& r, Controller&) {
             ASSERT_EQ(r.out.size(), 269u);
             EXPECT_NE(U16At(r.out, 0), 0);
             EXPECT_EQ(BdAddr::From(&r.out[2]), Addr("00:11:22:33:44:55"));
             EXPECT_EQ(GetText(&r.out[8], 248), "Alpha");
             EXPECT_EQ(Bytes(r.out.begin() + 256, r.out.begin() + 259), (Bytes{0x5A, 0x02, 0x0C}));
         }},
        {"local version",
         IOCTL_BTM_READ_LOCAL_VERSION,
         {},
         269,
         true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_EQ(r.out[2], c.version.hciVersion);
             EXPECT_EQ(U16At(r.out, 3), c.version.hciRevision);
             EXPECT_EQ(r.out[5], c.version.lmpVersion);
             EXPECT_EQ(U16At(r.out, 6), c.version.manufacturer);
             EXPECT_EQ(U16At(r.out, 8), c.version.lmpSubversion);
             EXPECT_NE(U16At(r.out, 3) | U16At(r.out, 8), 0);
         }},
        {"name of 248 characters", IOCTL_BTM_SET_LOCAL_NAME, Name(name248), 269, true,
         [&](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_EQ(c.name, name248);
         }},
        {"name of 249 characters", IOCTL_BTM_SET_LOCAL_NAME, Name(name248 + "x"), 269, true,
         Status(5)},
        {"empty name", IOCTL_BTM_SET_LOCAL_NAME, Name(""), 269, true, Status(5)},
        {"name without its NUL", IOCTL_BTM_SET_LOCAL_NAME, Bytes{'a', 'b'}, 269, true, Status(5)},
        {"device class", IOCTL_BTM_SET_DEV_CLASS, Bytes{0x00, 0x01, 0x04}, 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_EQ(c.cls.Value(), 0x000104u);
         }},
        {"limited discoverable", IOCTL_BTM_SET_DISCOVERABILITY, Rec(Mode(1, 0x12, 0x800)), 269,
         true, Status(0)},
        {"discoverability read back", IOCTL_BTM_READ_DISCOVERABILITY, Bytes{0}, 269, true,
         [](const win32::DeviceReply& r, Controller&) {
             StatusIs(0, r);
             EXPECT_EQ(U16At(r.out, 2), 1);
             EXPECT_EQ(U16At(r.out, 4), 0x12);
             EXPECT_EQ(U16At(r.out, 6), 0x800);
         }},
        {"discoverability mode 3", IOCTL_BTM_SET_DISCOVERABILITY, Rec(Mode(3, 0, 0)), 269, true,
         Status(5)},
        {"not connectable", IOCTL_BTM_SET_CONNECTABILITY, Rec(Mode(0, 0x12, 0x800)), 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_EQ(c.connectMode, 0);
         }},
        {"accessibility modes", IOCTL_BTM_SET_ACCESSIBILITY, Rec(acc), 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_EQ(c.discoverMode, 1);
             EXPECT_EQ(c.discoverWindow, 0x20);
             EXPECT_EQ(c.connectMode, 0);
             EXPECT_EQ(c.pageInterval, 0x400);
         }},
        {"security mode 3", IOCTL_BTM_SET_SECURITY_MODE, Bytes{3}, 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_EQ(c.securityMode, 3);
         }},
        {"security mode 9", IOCTL_BTM_SET_SECURITY_MODE, Bytes{9}, 269, true, Status(5)},
        {"fixed PIN (no reply)", IOCTL_BTM_SET_PIN_TYPE, Rec(pinType), 0, true,
         [](const win32::DeviceReply& r, Controller& c) {
             EXPECT_TRUE(r.out.empty());
             EXPECT_EQ(c.pinType, 1);
             EXPECT_EQ(c.fixedPin, "1234");
         }},
        {"pairable off, paired only", IOCTL_BTM_SET_PAIRABLE_MODE, Rec(pairable), 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_FALSE(c.pairable);
             EXPECT_TRUE(c.onlyPairedConnect);
         }},
        {"security level", IOCTL_BTM_SET_SECURITY_LEVEL, Rec(level), 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             ASSERT_EQ(c.securityRecords.size(), 1u);
             const auto& s = c.securityRecords[0];
             EXPECT_EQ(s.serviceName, "Serial");
             EXPECT_EQ(s.flags, sec::kInAuthorize | sec::kInAuthenticate);
             EXPECT_EQ(s.muxChannel, 2u);
         }},
        {"add device with key", IOCTL_BTM_ADD_DEVICE, Rec(add), 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             const auto& d = c.devices.at(Addr("00:00:00:00:00:0d"));
             EXPECT_EQ(d.name, "Dee");
             EXPECT_EQ(d.trusted[0], 0x0001C004u);
             ASSERT_TRUE(d.key);
             EXPECT_EQ((*d.key)[15], 0x42);
         }},
        {"unpair keeps the record, drops the key", IOCTL_BTM_UNPAIR_DEVICE,
         AddrBytes(Addr("00:00:00:00:00:0d")), 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_FALSE(c.devices.at(Addr("00:00:00:00:00:0d")).key);
         }},
        {"delete device", IOCTL_BTM_DELETE_DEVICE, AddrBytes(Addr("00:00:00:00:00:0d")), 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_EQ(c.devices.count(Addr("00:00:00:00:00:0d")), 0u);
         }},
        {"bond with a 17-byte PIN", IOCTL_BTM_SEC_BOND, shortPin, 269, true, Status(5)},
        {"remote name never active", IOCTL_BTM_REMNAME_ACTIVE, Bytes{0}, 269, true, Status(0)},
        {"no ACL to an unknown device", IOCTL_BTM_IS_ACL_UP, AddrBytes(Addr("00:00:00:00:00:0d")),
         269, true,
         [](const win32::DeviceReply& r, Controller&) {
             StatusIs(0, r);
             EXPECT_EQ(r.out[2], 0);
         }},
        {"no ACL links", IOCTL_BTM_GET_NUM_ACL_LINKS, Bytes{0}, 269, true,
         [](const win32::DeviceReply& r, Controller&) { EXPECT_EQ(U16At(r.out, 2), 0); }},
        {"role switch without a link", IOCTL_BTM_SWITCH_ROLE, Rec(role), 269, true,
         Status(BTM_NO_LINK)},
        {"remote version without a link", IOCTL_BTM_READ_REMOTE_VERSION,
         AddrBytes(Addr("00:00:00:00:00:0d")), 269, true, Status(BTM_NO_LINK)},
        {"SCO accept entry from anyone", IOCTL_BTM_CREATE_SCO, Rec(acceptAny), 269, true,
         [](const win32::DeviceReply& r, Controller& c) {
             StatusIs(0, r);
             EXPECT_EQ(U16At(r.out, 2), 0);
             EXPECT_EQ(c.sco[0].state, ScoState::Accepting);
         }},
        {"SCO removal of a free index", IOCTL_BTM_REMOVE_SCO, Bytes{2, 0}, 269, true, Status(5)},
        {"SCO removal of index 3", IOCTL_BTM_REMOVE_SCO, Bytes{3, 0}, 269, true, Status(5)},
        {"SCO accept entry removed", IOCTL_BTM_REMOVE_SCO, Bytes{0, 0}, 269, true, Status(0)},
        {"PAN statistics in the reply", IOCTL_BTM_PAN, Rec(stats), 20, true,
         [](const win32::DeviceReply& r, Controller&) { EXPECT_EQ(r.out, Bytes(20, 0)); }},
        {"HID state idle", IOCTL_BTM_HID_GET_STATE, AddrBytes(Addr("00:00:00:00:00:0d")), 1, true,
         [](const win32::DeviceReply& r, Controller&) { EXPECT_EQ(r.out, Bytes{0}); }},
        {"A/V connect accepted", IOCTL_BTM_AV_CONNECT, Bytes(10, 0), 1, true,
         [](const win32::DeviceReply& r, Controller&) { EXPECT_EQ(r.out, Bytes{0}); }},
        {"LAN access start (no reply)", IOCTL_BTM_LAP_SERVICE_START, Bytes(206, 0), 0, true,
         [](const win32::DeviceReply&, Controller& c) { EXPECT_TRUE(c.lapRunning); }},
        {"LAN access record cut short", IOCTL_BTM_LAP_SERVICE_START, Bytes(205, 0), 0, false,
         nullptr},
        {"transport information",
         IOCTL_TRANSPORT_INFO,
         {},
         88,
         true,
         [](const win32::DeviceReply& r, Controller&) {
             ASSERT_EQ(r.out.size(), 88u);
             EXPECT_EQ(U32At(r.out, 0), 1u);
         }},
        {"HCI read local version", IOCTL_HCI_CMD_WITH_WAIT, Hci(0x1001), 272, true,
         [](const win32::DeviceReply& r, Controller& c) {
             ASSERT_EQ(r.out.size(), 9u);
             EXPECT_EQ(r.out[0], 0);
             EXPECT_EQ(U16At(r.out, 5), c.version.manufacturer);
         }},
        {"HCI read BD_ADDR, least significant byte first", IOCTL_HCI_CMD_WITH_WAIT, Hci(0x1009),
         272, true,
         [](const win32::DeviceReply& r, Controller&) {
             EXPECT_EQ(r.out, (Bytes{0, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
         }},
        {"HCI command longer than what arrived", IOCTL_HCI_CMD_WITH_WAIT, Hci(0x1001, {}, 10), 272,
         false, nullptr},
        {"uncalled request answered as done", IOCTL_BTM_SET_SNIFF_MODE, Bytes(14, 0), 269, true,
         Status(0)},
        {"trace level echoed", IOCTL_BTM_SET_TRACE_LEVEL, Bytes{4}, 269, true, Status(4)},
        {"common reply needs its room", IOCTL_BTM_SET_SECURITY_MODE, Bytes{1}, 100, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto r = host.Call(row.code, row.in, row.cap);
        EXPECT_EQ(r.ok, row.ok);
        if (row.check)
            radio.Locked([&](Radio&) { return row.check(r, a), 0; });
    }
}

TEST(BtmRequests, RequestsShorterThanTheirRecordAreRefused) {
    TestRadio radio;
    auto& a = radio.AddController("00:11:22:33:44:55", "Alpha", 0x000104);
    Host host(radio, a);
    host.Start();
    struct Short {
        uint32_t code;
        size_t size;
    } cases[] = {{IOCTL_BTM_ADD_DEVICE, 288},        {IOCTL_BTM_SET_SECURITY_LEVEL, 116},
                 {IOCTL_BTM_START_INQUIRY, 22},      {IOCTL_BTM_SEC_BOND, 30},
                 {IOCTL_BTM_SET_ACCESSIBILITY, 15},  {IOCTL_BTM_CREATE_SCO, 11},
                 {IOCTL_BTM_SET_DISCOVERABILITY, 7}, {IOCTL_BTM_PAN, 43}};
    for (const auto& c : cases) {
        auto r = host.Call(c.code, Bytes(c.size, 0));
        EXPECT_TRUE(r.ok) << std::hex << c.code;
        EXPECT_EQ(StatusOf(r), BTM_ILLEGAL_VALUE) << std::hex << c.code;
    }
    // Replies without a status are refused outright.
    EXPECT_FALSE(host.Call(IOCTL_BTM_PIN_CODE_REPLY, Bytes(31, 0), 0).ok);
    EXPECT_FALSE(host.Call(IOCTL_BTM_DEVICE_AUTHORIZED, Bytes(14, 0), 0).ok);
}

TEST(BtmRequests, FilterBlocksCountOnlyWholeEntries) {
    TestRadio radio;
    auto& a = radio.AddController("00:11:22:33:44:55", "Alpha", 0x000104);
    Host host(radio, a);
    // The count says 1000 entries; two arrived, and a third only in part.
    Bytes block = U32Bytes(1000);
    for (int i = 0; i < 2; ++i) {
        block.push_back(2);
        for (int j = 0; j < 6; ++j)
            block.push_back(static_cast<uint8_t>(i));
    }
    block.insert(block.end(), {2, 9, 9});
    EXPECT_TRUE(host.Call(IOCTL_BTM_SET_INQUIRY_FILTERS, block, 0).ok);
    EXPECT_TRUE(host.Call(IOCTL_BTM_SET_CONNECTION_FILTERS, U32Bytes(5), 0).ok);
    radio.Locked([&](Radio&) {
        EXPECT_EQ(a.inquiryFilters.size(), 2u);
        EXPECT_TRUE(a.connectionFilters.empty());
        return 0;
    });
}

}  // namespace
}  // namespace zorian::testing
