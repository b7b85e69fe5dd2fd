#include "platform/bd_addr_text.h"
#include "platform/country.h"
#include "platform/environment_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(BdAddrText, FormatsAndParses) {
    const uint8_t a[6] = {0x00, 0x1B, 0xDC, 0x0F, 0xA0, 0x5e};
    EXPECT_EQ(BdAddrToText(a), "00:1B:DC:0F:A0:5E");
    uint8_t b[6] = {};
    EXPECT_EQ(TextToBdAddr("00:1B:DC:0F:A0:5E", b), 0);
    EXPECT_EQ(std::memcmp(a, b, 6), 0);
    EXPECT_EQ(TextToBdAddr("0:1b:dc:f:a0:5e", b), 0);
    EXPECT_EQ(std::memcmp(a, b, 6), 0);
    for (const char* bad : {"00:1B:DC:0F:A0", "00:1B:DC:0F:A0:5E:77", "00:1B:DC:0F:A0:5EX",
                            "100:1B:DC:0F:A0:5E", "00-1B-DC-0F-A0-5E", "", "::::::"}) {
        uint8_t c[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_NE(TextToBdAddr(bad, c), 0) << bad;
        EXPECT_EQ(c[0], 1) << bad;  // untouched
    }
}

TEST(ExpandEnvironmentText, ReplacesReferencesAndRefusesWhatCannotBeExpanded) {
    setenv("MV_DIR", "/home/u", 1);
    setenv("MV_LONG", std::string(261, 'v').c_str(), 1);
    unsetenv("MV_UNSET");
    char out[64];
    EXPECT_EQ(ExpandEnvironmentText("%MV_DIR%/inbox/%MV_DIR%", out, sizeof out), 1);
    EXPECT_STREQ(out, "/home/u/inbox//home/u");
    EXPECT_EQ(ExpandEnvironmentText("no references", out, sizeof out), 1);
    EXPECT_STREQ(out, "no references");
    const std::string longName = "%" + std::string(65, 'N') + "%";
    for (const char* bad : {"%MV_DIR", "x%MV_UNSET%", "%MV_LONG%", "%%", longName.c_str()}) {
        EXPECT_EQ(ExpandEnvironmentText(bad, out, sizeof out), 0) << bad;
        EXPECT_STREQ(out, "") << bad;
    }
    char small[8];
    EXPECT_EQ(ExpandEnvironmentText("%MV_DIR%/x", small, sizeof small), 0);  // does not fit
    EXPECT_STREQ(small, "");
}

TEST(IsCountryFrOrCn, ByNationOnNewSystemsByDiallingCodeOnOld) {
    struct Case {
        const char* os;
        const char* lang;
        BOOL expected;
    };
    const Case cases[] = {
        {"nt-5.1", "fr_FR.UTF-8", TRUE},  {"nt-5.1", "zh_CN.UTF-8", TRUE},
        {"nt-5.1", "de_DE.UTF-8", FALSE}, {"nt-5.1", "C", FALSE},
        {"win-4.90", "fr_FR", TRUE},      {"nt-5.0", "fr_FR", TRUE},
        {"nt-5.0", "zh_CN", TRUE},        {"win-4.10", "en_GB", FALSE},
    };
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    for (const Case& c : cases) {
        setenv("MORVANE_OS_VERSION", c.os, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(IsCountryFrOrCn(), c.expected) << c.os << " " << c.lang;
    }
    unsetenv("MORVANE_OS_VERSION");
    unsetenv("LANG");
}
