#include "win32/windows.h"

#include "win32/fake_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using FakeCalendar = FakeTimeTest;

ULONGLONG AsInt(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

TEST(FileTimes, ConvertBothWaysAcrossTheCalendar) {
    struct Case {
        ULONGLONG fileTime;
        SYSTEMTIME st;  // year, month, day of week, day, hour, minute, second, ms
    };
    const Case cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                             // Monday
        {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},         // Thursday
        {116444735999990000ULL, {1969, 12, 3, 31, 23, 59, 59, 999}},  // a millisecond before
        {125911584000000000ULL, {2000, 1, 6, 1, 0, 0, 0, 0}},         // Saturday
        {125963423990000000ULL, {2000, 2, 2, 29, 23, 59, 59, 0}},     // leap day
        {133485408000000000ULL + 123 * 10000ULL, {2024, 1, 1, 1, 0, 0, 0, 123}},
    };
    for (const Case& c : cases) {
        FILETIME ft{static_cast<DWORD>(c.fileTime), static_cast<DWORD>(c.fileTime >> 32)};
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.fileTime;
        EXPECT_EQ(std::memcmp(&st, &c.st, sizeof st), 0)
            << c.fileTime << " -> " << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow "
            << st.wDayOfWeek << " " << st.wHour << ":" << st.wMinute << ":" << st.wSecond << "."
            << st.wMilliseconds;
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &back));
        EXPECT_EQ(AsInt(back), c.fileTime);
    }
}

TEST(FileTimes, RejectsImpossibleDates) {
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0},  // no leap day
        {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 4, 0, 31, 0, 0, 0, 0},
        {2024, 1, 0, 1, 24, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
    };
    for (const SYSTEMTIME& st : bad) {
        FILETIME ft;
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft))
            << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(FakeCalendar, SystemAndLocalTimeComeFromTheClock) {
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC, no daylight saving
    tzset();
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    EXPECT_EQ(utc.wYear, 2024);
    EXPECT_EQ(utc.wHour, 0);
    clock.Advance(90 * 60 * 1000);
    GetSystemTime(&utc);
    GetLocalTime(&local);
    EXPECT_EQ(utc.wHour, 1);
    EXPECT_EQ(utc.wMinute, 30);
    EXPECT_EQ(local.wHour, 3);
    FILETIME now, localNow, backToUtc;
    GetSystemTimeAsFileTime(&now);
    FileTimeToLocalFileTime(&now, &localNow);
    EXPECT_EQ(AsInt(localNow) - AsInt(now), 2ULL * 3600 * 10000000);
    LocalFileTimeToFileTime(&localNow, &backToUtc);
    EXPECT_EQ(CompareFileTime(&backToUtc, &now), 0);
    unsetenv("TZ");
    tzset();
}
