// The exchange records' bytes as clients read them, the SDP attribute encoding of a discovered
// record, and the result of a finished authentication.
#include "common/bt_result.h"
#include "common/exchange_records.h"
#include "connmgr/sdp_attr_encoding.h"
#include "stack/sdp_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace sdptest;

std::vector<BYTE> Area(const SdpDiscRecord* r, BOOL* ok = nullptr) {
    std::vector<BYTE> area(kAttrAreaSize, 0xCC);
    const BOOL done = EncodeSdpAttributes(r, area.data());
    if (ok)
        *ok = done;
    return area;
}

TEST(ExchangeRecords, LayoutAndInitKeepsValuePeerAndName) {
    BtServiceRecord r;
    std::memset(&r, 0x5A, sizeof r);
    InitServiceRecord(&r);
    const BYTE* b = reinterpret_cast<const BYTE*>(&r);
    for (size_t i = 0; i < 2126; ++i)
        ASSERT_EQ(b[i], 0) << i;  // reserved, name, UUID, attribute area, state
    for (size_t i = 2126; i < 2384; ++i)
        ASSERT_EQ(b[i], 0x5A) << i;  // value, peer address, peer name stay
    for (size_t i = 2384; i < sizeof r; ++i)
        ASSERT_EQ(b[i], 0) << i;

    BtConnectionStats stats{};
    const LinkStatsReply reply{{10, 11, 12, 13, 14}};
    PlaceLinkStatistics(reply, &stats);
    EXPECT_EQ(stats.words[0], 10u);
    EXPECT_EQ(stats.words[1], 14u);
    EXPECT_EQ(stats.words[2], 12u);
    EXPECT_EQ(stats.words[3], 13u);
    EXPECT_EQ(stats.words[4], 11u);

    char field[5];
    CopyTextField(field, sizeof field, "abcdefgh");
    EXPECT_STREQ(field, "abcd");
}

TEST(SdpAttributeEncoding, OneUnsignedAttributeTakesItsValueSpace) {
    DbBlock db(4000);
    const SdpDiscRecord* r = db.Add({Uint(3, 2, 0x0004)});
    const auto area = Area(r);
    const std::vector<BYTE> want = {0x08, 0x00, 0x04, 0x00, 0x02, 0x10, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<BYTE>(area.begin(), area.begin() + 10), want);
    EXPECT_EQ(area[10], 0);  // zero beyond the length
}

TEST(SdpAttributeEncoding, SequenceOfTwoShortUuids) {
    DbBlock db(4000);
    const SdpDiscRecord* r = db.Add({Seq({Uuid16(0x1101), Uuid16(0x1203)}, 0x0001)});
    const auto area = Area(r);
    const std::vector<BYTE> want = {22,   0,    0x01, 0x00, 0x04, 0x60, 16,   0,
                                    0x00, 0x00, 0x02, 0x30, 0x01, 0x11, 0x00, 0x00,
                                    0x00, 0x00, 0x02, 0x30, 0x03, 0x12, 0x00, 0x00};
    EXPECT_EQ(std::vector<BYTE>(area.begin(), area.begin() + 24), want);
}

TEST(SdpAttributeEncoding, NestingAndSizeLimitsZeroTheArea) {
    // Five levels below the attribute encode; a sixth zeroes everything.
    for (int depth : {5, 6}) {
        Node node = Uint(1, 1);
        for (int i = 0; i < depth; ++i)
            node = Seq({node});
        node.id = 0x0200;
        DbBlock db(4000);
        const SdpDiscRecord* r = db.Add({node});
        ASSERT_NE(r, nullptr);
        BOOL ok;
        const auto area = Area(r, &ok);
        EXPECT_EQ(ok, depth == 5 ? TRUE : FALSE) << depth;
        if (depth == 6) {
            EXPECT_EQ(area, std::vector<BYTE>(kAttrAreaSize, 0));
        }
    }
    // 1999 bytes fit exactly, 2000 do not: one text attribute of 1995 or 1996 value bytes.
    for (size_t text : {1995u, 1996u}) {
        DbBlock db(4000);
        const SdpDiscRecord* r = db.Add({Text(std::string(text, 'a'), 0x0100)});
        BOOL ok;
        const auto area = Area(r, &ok);
        if (text == 1995) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(area[0] | (area[1] << 8), 1999);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(area, std::vector<BYTE>(kAttrAreaSize, 0));
        }
    }
}

TEST(SdpAttributeEncoding, ServiceNameByItsEncoding) {
    struct Case {
        std::vector<BYTE> nameBytes;
        int encoding;  // 0: no language base list
        const char* want;
    };
    const std::vector<BYTE> utf16 = {'O', 0, 'b', 0, 'j', 0, 0xE9, 0};
    const Case cases[] = {
        {{'P', 'u', 's', 'h', 0}, 0, "Push"},
        {utf16, 1015, "Obj\xC3\xA9"},
        {std::vector<BYTE>(120, 'x'), 106, nullptr},  // cut to 100 bytes
    };
    for (const Case& c : cases) {
        std::vector<Node> attrs;
        if (c.encoding)
            attrs.push_back(Seq({Uint(0x656E, 2), Uint(c.encoding, 2), Uint(0x0100, 2)}, 0x0006));
        attrs.push_back(Node{0x0100, SDP_DE_TEXT, c.nameBytes, {}});
        DbBlock db(4000);
        const SdpDiscRecord* r = db.Add(attrs);
        if (c.encoding) {
            // The list's size word as a driver reports it: three 3-byte elements.
            auto* base = const_cast<SdpDiscAttr*>(SDP_DbFindAttribute(r, 0x0006));
            base->typeSize = static_cast<WORD>((SDP_DE_SEQUENCE << 12) | 9);
        }
        char field[kServiceNameField];
        std::memset(field, 0x7F, sizeof field);
        ReadDiscoveredServiceName(r, field);
        if (c.want)
            EXPECT_STREQ(field, c.want);
        else
            EXPECT_EQ(std::string(field), std::string(100, 'x'));
    }
}

TEST(BtResults, AuthenticationStatuses) {
    const std::pair<uint32_t, BtResult> cases[] = {
        {4, 0x810000F4},  {5, 0x810000F1},  {8, 0x810000F3},  {16, 0x810000F3}, {34, 0x810000F3},
        {17, 0x810000F5}, {26, 0x810000F5}, {32, 0x810000F5}, {41, 0x810000F5}, {23, 0x810000F6},
        {24, 0x810000F2}, {0, 0},           {6, 6},
    };
    for (auto [status, want] : cases)
        EXPECT_EQ(AuthenticationStatusToResult(status), want) << status;
}

}  // namespace
