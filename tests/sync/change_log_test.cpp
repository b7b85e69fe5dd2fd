// Change-log lines as peers and the PIM write them, and the LUIDs allowed into the sync table.
#include <gtest/gtest.h>

#include <string>

#include "sync/sync_change_log.h"

namespace {

struct LineCase {
    const char* line;
    int result;
    char kind;
    DWORD counter;
    const char* timeStamp;
    const char* luid;
};

TEST(SyncChangeLog, LinesParseIntoTheirFields) {
    const std::string longLuid(600, 'x');
    const LineCase cases[] = {
        {"M:12:20261217T101500Z:1a2b", 0, 'M', 12, "20261217T101500Z", "1a2b"},
        {"H:3::77", 0, 'H', 3, "", "77"},                           // empty time stamp
        {"D:4:ts:5:ignored", 0, 'D', 4, "ts", "5"},                 // a fourth ":" ends the LUID
        {"D:4:ts", 0, 'D', 4, "ts", ""},                            // no LUID
        {"X:1::9", 'X', 0, 0, "", ""},                              // unknown kind: that letter
        {".:1::9", '.', 0, 0, "", ""},                              // an erased entry
        {"MM:1::9", 0, 0, 0, "", ""},                               // a kind of two characters
        {"M:1:0123456789012345678:9", 0, 0, 1, "", ""},             // time stamp too long
        {"M:1::a;b", 0, 0, 1, "", ""},                              // ";" in a LUID
        {"M:99999999999999999:x:1", 0, 'M', 0xFFFFFFFF, "x", "1"},  // counter read as 11 digits
        {"", 0, 0, 0, "", ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        SyncChangeEntry e;
        EXPECT_EQ(sync_ParseChangeLogEntry(c.line, &e), c.result);
        EXPECT_EQ(e.kind, c.kind);
        if (c.kind != 0) {
            EXPECT_EQ(e.counter, c.counter);
            EXPECT_STREQ(e.timeStamp, c.timeStamp);
            EXPECT_STREQ(e.luid, c.luid);
        }
    }
    SyncChangeEntry e;
    EXPECT_EQ(sync_ParseChangeLogEntry(("M:1::" + longLuid).c_str(), &e), 0);
    EXPECT_EQ(e.kind, 0);
}

TEST(SyncChangeLog, OnlyLuidsThatFitAPropertyLineAreValid) {
    EXPECT_TRUE(sync_IsValidLuid("0"));
    EXPECT_TRUE(sync_IsValidLuid(""));
    EXPECT_TRUE(sync_IsValidLuid(std::string(512, 'a').c_str()));
    EXPECT_FALSE(sync_IsValidLuid(std::string(513, 'a').c_str()));
    for (const char* bad : {"a:b", "a;b", "a\rb", "a\nb", "a\tb"}) {
        EXPECT_FALSE(sync_IsValidLuid(bad)) << bad;
    }
}

TEST(SyncChangeLog, FormattedLinesParseBack) {
    char line[128];
    sync_FormatChangeLine(line, sizeof line, 'M', 42, "20261217T000000Z", "abc");
    EXPECT_STREQ(line, "M:42:20261217T000000Z:abc\r\n");
    SyncChangeEntry e;
    EXPECT_EQ(sync_ParseChangeLogEntry(line, &e), 0);
    EXPECT_EQ(e.counter, 42u);
    EXPECT_STREQ(e.luid, "abc");
}

}  // namespace
