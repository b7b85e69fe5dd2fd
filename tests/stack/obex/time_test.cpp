#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "obex_builders.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_time.h"

namespace {

// Runs the test body in a zone far from UTC, so that a UTC text read as local time shows.
class ObexTime : public obex_test::ObexTest {
  protected:
    void SetUp() override {
        obex_test::ObexTest::SetUp();
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) {
            old_tz_ = tz;
        }
        setenv("TZ", "XST-5", 1);
        tzset();
    }
    void TearDown() override {
        obex_test::ObexTest::TearDown();
        if (had_tz_) {
            setenv("TZ", old_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    bool had_tz_ = false;
    std::string old_tz_;
};

std::string to_text(DWORD seconds, BYTE kind) {
    tOBEX_SEQ text{};
    if (obex_time_to_iso8601(&text, seconds, kind) != OBEX_SUCCESS) {
        return "<error>";
    }
    std::string s(reinterpret_cast<char*>(text.data), text.len);
    OBEX_FreeBuf(text.data);
    return s;
}

}  // namespace

TEST_F(ObexTime, ParsesAndRefuses) {
    struct Case {
        const char* text;
        tOBEX_ERRORS err;
        BYTE kind;
        DWORD seconds;  // checked for UTC texts (local ones depend on the zone)
    };
    const Case cases[] = {
        {"20050131T235959Z", OBEX_SUCCESS, OBEX_TIME_UTC, 1107215999},
        {"20050131T240000Z", OBEX_SUCCESS, OBEX_TIME_UTC, 1107216000},  // hour 24
        {"20050131T235959", OBEX_SUCCESS, OBEX_TIME_LOCAL, 1107215999 - 5 * 3600},
        {"20040229T120000Z", OBEX_SUCCESS, OBEX_TIME_UTC, 1078056000},
        {"20050230T000000Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // 30 February
        {"20050431T000000Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // 31 April
        {"20050131 235959Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // blank for T
        {"20050131T235959X", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // suffix other than Z
        {"20051331T000000Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // month 13
        {"20050100T000000Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // day 0
        {"20050131T236000Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // minute 60
        {"20050131T250000Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // hour 25
        {"18990101T000000Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // before 1900
        {"2005-01-31T23:59:59Z", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},
        {"20050131T2359", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},  // cut short
        {"", OBEX_ERR_HEADER, OBEX_TIME_NONE, 0},
    };
    for (const Case& c : cases) {
        DWORD seconds = 0xFFFF;
        BYTE kind = 0xFF;
        EXPECT_EQ(obex_iso8601_to_time(c.text, &seconds, &kind), c.err) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
        if (c.err == OBEX_SUCCESS) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

TEST_F(ObexTime, WritesBothForms) {
    EXPECT_EQ(to_text(1107215999, OBEX_TIME_UTC), "20050131T235959Z");
    EXPECT_EQ(to_text(1107215999, OBEX_TIME_LOCAL), "20050201T045959");
    EXPECT_EQ(to_text(0, OBEX_TIME_NONE), "19700101T050000");
}

TEST_F(ObexTime, TimesBefore1970AreStoredAsZero) {
    DWORD seconds = 1;
    BYTE kind = 0;
    EXPECT_EQ(obex_iso8601_to_time("19650101T000000Z", &seconds, &kind), OBEX_SUCCESS);
    EXPECT_EQ(seconds, 0u);
}
