// The vendor commands that put a HID device into a type-1 radio's list: the description and up
// to 214 descriptor bytes first, the rest in segments marked 0xFD 0x00 and 0xFA 0x01, none over
// 255 parameter bytes; addresses, key and class reversed.
#include "profiles/hid/hid_radio_list.h"

#include <gtest/gtest.h>

namespace {

TEST(RadioType1Commands, DescriptorIsSplitIntoSegmentsOfAtMost255Bytes) {
    struct Case {
        size_t descriptor;
        std::vector<size_t> lengths;
    };
    const Case cases[] = {
        {0, {41}},
        {100, {141}},
        {214, {255}},
        {300, {255, 88}},
        {467, {255, 255}},
        {500, {255, 255, 35}},
    };
    const BYTE addr[6] = {1, 2, 3, 4, 5, 6};
    const BYTE key[16] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAF};
    const BYTE cls[3] = {0x00, 0x25, 0x40};
    for (const Case& c : cases) {
        InstalledHid hid;
        for (size_t i = 0; i < c.descriptor; ++i)
            hid.reportDescriptor.push_back(static_cast<BYTE>(i));
        hid.vendorId = 0x1234;
        const auto commands = RadioType1Commands(addr, key, cls, hid);
        std::vector<size_t> lengths;
        for (const auto& p : commands)
            lengths.push_back(p.size());
        EXPECT_EQ(lengths, c.lengths) << c.descriptor << " descriptor bytes";
        // Every descriptor byte crosses once, in order.
        std::vector<BYTE> carried(commands[0].begin() + 41, commands[0].end());
        for (size_t i = 1; i < commands.size(); ++i)
            carried.insert(carried.end(), commands[i].begin() + 2, commands[i].end());
        EXPECT_EQ(carried, hid.reportDescriptor) << c.descriptor << " descriptor bytes";
    }
}

TEST(RadioType1Commands, FirstCommandLaysOutTheDescription) {
    InstalledHid hid;
    hid.reportDescriptor.assign(300, 0x05);
    hid.attributes = 0x05;
    hid.productId = 0x5678;
    hid.vendorId = 0x1234;
    hid.versionNumber = 0x0100;
    hid.supervisionTimeout = 0x1F40;
    const BYTE addr[6] = {1, 2, 3, 4, 5, 6};
    BYTE key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<BYTE>(0xA0 + i);
    const BYTE cls[3] = {0x00, 0x25, 0x40};
    const auto commands = RadioType1Commands(addr, key, cls, hid);
    const std::vector<BYTE>& p = commands[0];
    EXPECT_EQ(p[2] | (p[3] << 8), 300);
    EXPECT_EQ(p[4] | (p[5] << 8), 0x05);
    EXPECT_EQ(p[6] | (p[7] << 8), 0x5678);
    EXPECT_EQ(p[8] | (p[9] << 8), 0x1234);
    EXPECT_EQ(p[10] | (p[11] << 8), 0x0100);
    EXPECT_EQ(p[12] | (p[13] << 8), 0x1F40);
    EXPECT_EQ(p[14], 0xAF);  // key reversed
    EXPECT_EQ(p[29], 0xA0);
    EXPECT_EQ(std::vector<BYTE>(p.begin() + 30, p.begin() + 36),
              (std::vector<BYTE>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(std::vector<BYTE>(p.begin() + 36, p.begin() + 39),
              (std::vector<BYTE>{0x40, 0x25, 0x00}));
    EXPECT_EQ(p[39], 0x00);
    EXPECT_EQ(p[40], 0x01);
    EXPECT_EQ(commands[1][0], 0xFD);
    EXPECT_EQ(commands[1][1], 0x00);
}

}  // namespace
