// The discovery database: set-up, the storage each node takes, and the walkers on databases
// built by hand, well-formed and not.
#include "sdp_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace sdptest;

TEST(SdpDiscDbTest, InitKeepsFiltersUpToThirtyTwo) {
    std::vector<BYTE> block(1000, 0xAA);
    auto* db = reinterpret_cast<SdpDiscoveryDb*>(block.data());
    SdpUuid uuids[2] = {{2, {0x01, 0x11}}, {2, {0x03, 0x00}}};
    WORD attrs[33] = {0x0001, 0x0004};
    ASSERT_TRUE(SDP_DbInit(db, 1000, 2, uuids, 2, attrs));
    EXPECT_EQ(db->storageSize, 1000u - 660u);
    EXPECT_EQ(db->freeSpace, 340u);
    EXPECT_EQ(db->FirstRecord(), nullptr);
    EXPECT_EQ(db->freePtr.get(), block.data() + 660);
    EXPECT_EQ(db->numUuidFilters, 2);
    EXPECT_EQ(db->uuidFilters[1].Uuid16(), 0x0003);
    EXPECT_EQ(db->numAttrFilters, 2);
    EXPECT_EQ(block[999], 0) << "the whole block is cleared";

    // 33 attribute ids: refused, but the database is usable and has no filters.
    EXPECT_FALSE(SDP_DbInit(db, 1000, 2, uuids, 33, attrs));
    EXPECT_EQ(db->numUuidFilters, 0);
    EXPECT_EQ(db->numAttrFilters, 0);
    EXPECT_EQ(db->freeSpace, 340u);
    EXPECT_EQ(db->freePtr.get(), block.data() + 660);

    EXPECT_FALSE(SDP_DbInit(db, 659, 0, nullptr, 0, nullptr)) << "smaller than the header";
}

TEST(SdpDiscDbTest, StorageEachNodeTakes) {
    // What a node takes, and the free space it must find first (a list asks for its size).
    struct Case {
        BYTE type;
        WORD size;
        DWORD space;
        DWORD room;
    } cases[] = {
        {SDP_DE_TEXT, 5, 16, 16},        {SDP_DE_UINT, 1, 12, 12},
        {SDP_DE_UINT, 4, 12, 12},        {SDP_DE_UUID, 16, 24, 24},
        {SDP_DE_TEXT, 0, 12, 12},        {SDP_DE_SEQUENCE, 4, 12, 12},
        {SDP_DE_TEXT, 9, 20, 20},        {SDP_DE_ALTERNATIVE, 100, 12, 108},
        {SDP_DE_SEQUENCE, 2, 12, 12},
    };
    for (const auto& c : cases) {
        const WORD typeSize = static_cast<WORD>(c.type << 12 | c.size);
        EXPECT_EQ(SdpDbNodeSpace(typeSize), c.space) << int(c.type) << "/" << c.size;
        EXPECT_EQ(SdpDbNodeRoom(typeSize), c.room) << int(c.type) << "/" << c.size;
    }

    DbBlock block(2000);
    const DWORD before = block.db()->freeSpace;
    ASSERT_NE(block.Add({Text("Hello", 0x0100), Uint(7, 1, 0x0200)}), nullptr);
    EXPECT_EQ(before - block.db()->freeSpace, 18u + 16u + 12u);
}

TEST(SdpDiscDbTest, WalkersFindServiceProtocolAndProfile) {
    DbBlock block(4000);
    const BYTE peer[6] = {1, 2, 3, 4, 5, 6};
    std::vector<Node> opp = {
        Uint(0x10001, 4, SDP_ATTR_RECORD_HANDLE),
        Seq({Uuid16(0x1105)}, SDP_ATTR_SERVICE_CLASS_ID_LIST),
        Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint(9, 1)}), Seq({Uuid16(0x0008)})},
            SDP_ATTR_PROTOCOL_DESC_LIST),
        Seq({Seq({Seq({Uuid16(0x0100), Uint(0x1001, 2)}), Seq({Uuid16(0x000F)})})},
            SDP_ATTR_ADD_PROTO_DESC_LISTS),
    };
    const SdpDiscRecord* first = block.Add(SerialRecord(0x10000, 3), peer);
    const SdpDiscRecord* second = block.Add(opp, peer);
    Bytes full = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    const SdpDiscRecord* third =
        block.Add({Seq({Uuid32(0x00011106), Uuid128(full)}, SDP_ATTR_SERVICE_CLASS_ID_LIST)});
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(std::memcmp(first->peer, peer, 6), 0);

    SdpDiscoveryDb* db = block.db();
    EXPECT_EQ(SDP_DbFindServiceUuid16(db, 0x1101, nullptr), first);
    EXPECT_EQ(SDP_DbFindServiceUuid16(db, 0x1101, first), nullptr) << "searches after the start";
    EXPECT_EQ(SDP_DbFindServiceUuid16(db, 0x1105, first), second);
    EXPECT_EQ(SDP_DbFindServiceUuid16(db, 0x1106, nullptr), nullptr) << "a 4-byte UUID";

    SdpUuid u16{2, {0x05, 0x11}}, u32{4, {0x06, 0x11, 0x01, 0x00}}, u128{16, {}};
    std::memcpy(u128.value, full.data(), 16);
    EXPECT_EQ(SDP_DbFindServiceUuid(db, &u16, nullptr), second);
    EXPECT_EQ(SDP_DbFindServiceUuid(db, &u32, nullptr), third);
    EXPECT_EQ(SDP_DbFindServiceUuid(db, &u128, nullptr), third);
    SdpUuid wrongLength{4, {0x05, 0x11, 0x00, 0x00}};
    EXPECT_EQ(SDP_DbFindServiceUuid(db, &wrongLength, nullptr), nullptr);

    SdpProtocolElem e{};
    ASSERT_TRUE(SDP_DbFindProtocolListElem(first, 0x0003, &e));
    EXPECT_EQ(WORD{e.protocolUuid}, 0x0003);
    EXPECT_EQ(WORD{e.numParams}, 1);
    EXPECT_EQ(WORD{e.param}, 3);
    ASSERT_TRUE(SDP_DbFindProtocolListElem(second, 0x0008, &e));
    EXPECT_EQ(WORD{e.numParams}, 0);
    EXPECT_FALSE(SDP_DbFindProtocolListElem(third, 0x0003, &e));
    ASSERT_TRUE(SDP_DbFindAdditionProtoListElem(second, 0x0100, &e));
    EXPECT_EQ(WORD{e.numParams}, 1);
    EXPECT_EQ(WORD{e.param}, 0x1001);
    EXPECT_FALSE(SDP_DbFindAdditionProtoListElem(first, 0x0100, &e));

    WORD version = 0;
    EXPECT_TRUE(SDP_DbFindProfileVersion(first, 0x1101, &version));
    EXPECT_EQ(version, 0x0102);
    EXPECT_FALSE(SDP_DbFindProfileVersion(second, 0x1101, &version));

    EXPECT_EQ(SDP_DbFindRecordWithAttribute(db, SDP_ATTR_ADD_PROTO_DESC_LISTS, nullptr), second);
    EXPECT_EQ(SDP_DbFindRecordWithAttribute(db, SDP_ATTR_SERVICE_NAME, first), nullptr);
    const SdpDiscAttr* name = SDP_DbFindAttribute(first, SDP_ATTR_SERVICE_NAME);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->value.bytes), name->Size()), "COM");
}

// Records whose lists are not shaped as expected: the walkers answer "not found".
TEST(SdpDiscDbTest, MalformedListsAreNotFollowed) {
    struct Case {
        const char* name;
        std::vector<Node> attrs;
    } cases[] = {
        {"class list not a sequence", {Uuid16(0x1101, SDP_ATTR_SERVICE_CLASS_ID_LIST)}},
        {"protocol list not a sequence", {Uuid16(0x0003, SDP_ATTR_PROTOCOL_DESC_LIST)}},
        {"descriptor not a sequence",
         {Seq({Uuid16(0x0003), Seq({Uuid16(0x0003), Uint(1, 1)})}, SDP_ATTR_PROTOCOL_DESC_LIST)}},
        {"protocol as a 4-byte UUID",
         {Seq({Seq({Uuid32(0x0003), Uint(1, 1)})}, SDP_ATTR_PROTOCOL_DESC_LIST)}},
        {"profile version of one byte",
         {Seq({Seq({Uuid16(0x1101), Uint(1, 1)})}, SDP_ATTR_PROFILE_DESC_LIST)}},
        {"profile without version", {Seq({Seq({Uuid16(0x1101)})}, SDP_ATTR_PROFILE_DESC_LIST)}},
        {"profile descriptor not a sequence",
         {Seq({Uuid16(0x1101), Uint(0x0100, 2)}, SDP_ATTR_PROFILE_DESC_LIST)}},
        {"empty lists",
         {Seq({}, SDP_ATTR_SERVICE_CLASS_ID_LIST), Seq({}, SDP_ATTR_PROTOCOL_DESC_LIST),
          Seq({}, SDP_ATTR_PROFILE_DESC_LIST)}},
    };
    for (const auto& c : cases) {
        DbBlock block(2000);
        const SdpDiscRecord* r = block.Add(c.attrs);
        ASSERT_NE(r, nullptr) << c.name;
        SdpProtocolElem e{};
        WORD version = 0;
        EXPECT_EQ(SDP_DbFindServiceUuid16(block.db(), 0x1101, nullptr), nullptr) << c.name;
        EXPECT_FALSE(SDP_DbFindProtocolListElem(r, 0x0003, &e)) << c.name;
        EXPECT_FALSE(SDP_DbFindProfileVersion(r, 0x1101, &version)) << c.name;
    }
    // A protocol whose parameter is not an unsigned integer has none.
    DbBlock block(2000);
    const SdpDiscRecord* r =
        block.Add({Seq({Seq({Uuid16(0x0003), Text("x")})}, SDP_ATTR_PROTOCOL_DESC_LIST)});
    SdpProtocolElem e{0, 9, 9};
    ASSERT_TRUE(SDP_DbFindProtocolListElem(r, 0x0003, &e));
    EXPECT_EQ(WORD{e.numParams}, 0);
}

TEST(SdpDiscDbTest, FullDatabaseTakesNothingMore) {
    DbBlock block(660 + 18 + 8);
    EXPECT_EQ(block.Add({Uint(1, 4, 0)}), nullptr) << "a record and a 12-byte node need 30 bytes";
    EXPECT_EQ(block.db()->freeSpace, 8u);
    EXPECT_EQ(block.Add({}), nullptr) << "8 bytes cannot hold a record";
    EXPECT_EQ(block.Records().size(), 1u);
    EXPECT_EQ(block.Records()[0]->FirstAttr(), nullptr);
}

}  // namespace
