#include "platform/os_class.h"

#include "win32/version.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(OsClass, EveryVersionRow) {
    struct Case {
        const char* version;  // MORVANE_OS_VERSION
        int expected;
    };
    const Case cases[] = {
        {"fail", kOsUnknown},                                  // the version query fails
        {"win32s-3.10", kOsUnknown}, {"nt-3.51", kOsUnknown},  // NT older than 4.0
        {"nt-4.1", kOsUnknown},  // NT 4 with a minor version other than 0
        {"win-4.0", kOsWin95},       {"win-4.3", kOsWin95},  // any other 95/98/Me-family version
        {"win-4.10", kOsWin98},      {"win-4.90", kOsWinMe},
        {"nt-4.0", kOsNt4},          {"nt-5.0", kOsWin2000},
        {"nt-5.1", kOsXpOrLater},    {"nt-5.2", kOsXpOrLater},
        {"nt-6.0", kOsXpOrLater},    {"nt-6.1.7601", kOsXpOrLater},
        {"", kOsXpOrLater},  // the default personality
    };
    for (const Case& c : cases) {
        setenv("MORVANE_OS_VERSION", c.version, 1);
        EXPECT_EQ(GetOsClass(), c.expected) << c.version;
    }
    unsetenv("MORVANE_OS_VERSION");
    EXPECT_EQ(GetOsClass(), kOsXpOrLater);
}

TEST(OsVersion, DefaultIsXpAndTheRecordSizeIsChecked) {
    unsetenv("MORVANE_OS_VERSION");
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 2600u);
    info.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&info));
    setenv("MORVANE_OS_VERSION", "win-4.10", 1);
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwBuildNumber & 0xFFFF, 1998u);
    unsetenv("MORVANE_OS_VERSION");
}
