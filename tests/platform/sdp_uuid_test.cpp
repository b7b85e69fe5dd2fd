#include "platform/sdp_uuid.h"

#include <gtest/gtest.h>

namespace {
GUID Base(uint32_t data1) {
    GUID g;
    MakeBaseUuid32(data1, &g);
    return g;
}
}  // namespace

TEST(SdpUuid, ShortAndLongFormsAroundTheBase) {
    SdpUuid sdp;
    UuidToSdpUuid(Base(0x1105), &sdp);
    EXPECT_EQ(sdp.len, 2);
    EXPECT_EQ(sdp.Uuid16(), 0x1105);
    UuidToSdpUuid(Base(0xFFFF), &sdp);
    EXPECT_EQ(sdp.len, 2);
    EXPECT_EQ(sdp.Uuid16(), 0xFFFF);
    UuidToSdpUuid(Base(0x10000), &sdp);
    EXPECT_EQ(sdp.len, 4);
    EXPECT_EQ(sdp.Uuid32(), 0x10000u);

    GUID other = Base(0x12345678);
    other.Data4[7] ^= 1;  // off the base in the last byte only
    UuidToSdpUuid(other, &sdp);
    EXPECT_EQ(sdp.len, 16);
    const uint8_t bigEndian[16] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFA};
    EXPECT_EQ(std::memcmp(sdp.value, bigEndian, 16), 0);
    GUID back;
    SdpUuidToUuid(sdp, &back);
    EXPECT_EQ(back, other);
}

TEST(SdpUuid, ExpandingShortRecords) {
    SdpUuid two{2, {}}, four{4, {}};
    uint16_t v16 = 0x111E;
    uint32_t v32 = 0x111E;
    std::memcpy(two.value, &v16, 2);
    std::memcpy(four.value, &v32, 4);
    GUID a, b;
    SdpUuidToUuid(two, &a);
    SdpUuidToUuid(four, &b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Base(0x111E));
    // Any length but 2 and 4 reads the 16 bytes back.
    SdpUuid odd{0, {0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8}};
    SdpUuidToUuid(odd, &a);
    EXPECT_EQ(a.Data1, 0xAABBCCDDu);
    EXPECT_EQ(a.Data2, 0x1122);
    EXPECT_EQ(a.Data3, 0x3344);
    EXPECT_EQ(a.Data4[0], 1);
}

TEST(SdpUuid, ShortValueAndMasks) {
    EXPECT_EQ(SdpUuidShortValue(Base(0x1101)), 0x1101u);
    EXPECT_EQ(SdpUuidShortValue(kBluetoothBaseUuid), 0u);
    GUID off = Base(0x1101);
    off.Data2 = 1;
    EXPECT_FALSE(IsBaseUuid(off));
    EXPECT_EQ(SdpUuidShortValue(off), 0u);
    const uint32_t all[2] = {0xFFFFFFFFu, 0xFFFFFFFFu}, almost[2] = {0xFFFFFFFFu, 0x7FFFFFFFu};
    EXPECT_TRUE(IsAllOnesMask(all));
    EXPECT_FALSE(IsAllOnesMask(almost));
}
