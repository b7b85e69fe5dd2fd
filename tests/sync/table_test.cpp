// The sync table's searches: answered from what the open table holds now, through appends,
// erasures, a reopened file and files the table did not write.
#include <gtest/gtest.h>

#include <string>

#include "sync/sync_table.h"
#include "sync/sync_work_files.h"
#include "sync_files.h"

namespace sync_test {
namespace {

// The other field of the first live line for `text`, or "-" when there is none.
std::string Other(SyncStoreHandle table, const char* text, bool byValue) {
    const SyncTableLine line = sync_TableFind(table, text, byValue);
    return line.position < 0 ? "-" : line.other;
}

TEST(SyncTable, SearchesSeeLinesAppendedAndErasedSinceTheLastSearch) {
    WorkFolder w;
    SyncStoreHandle table = sync_OpenWorkFile(w.WideFile("pb_sync.tbl"), true);
    ASSERT_NE(table, 0);
    sync_AddProp(table, "ann", "L1");
    EXPECT_EQ(Other(table, "L1", true), "ann");
    EXPECT_EQ(Other(table, "L2", true), "-");

    // Appended after a search; a second line for L1 stays behind the first.
    sync_AddProp(table, "bob", "L2");
    sync_AddProp(table, "ann2", "L1");
    EXPECT_EQ(Other(table, "L2", true), "bob");
    EXPECT_EQ(Other(table, "L1", true), "ann");

    // Erased lines are passed over, by value and by key.
    sync_TableErase(table, sync_TableFind(table, "L1", true).position);
    EXPECT_EQ(Other(table, "L1", true), "ann2");
    EXPECT_EQ(Other(table, "ann", false), "-");
    EXPECT_TRUE(sync_TableEraseMatching(table, "bob", false));
    EXPECT_EQ(Other(table, "L2", true), "-");
    EXPECT_FALSE(sync_TableEraseMatching(table, "bob", false));
    sync_CloseStore(table);
    EXPECT_EQ(ReadFile(w.File("pb_sync.tbl")), "...:..\r\n...:..\r\nann2:L1\r\n");
}

TEST(SyncTable, AReopenedOrForeignFileIsReadAsItStands) {
    WorkFolder w;
    const std::string path = w.File("pb_sync.tbl");
    SyncStoreHandle table = sync_OpenWorkFile(Wide(path), true);
    sync_AddProp(table, "ann", "L1");
    EXPECT_EQ(Other(table, "L1", true), "ann");
    sync_CloseStore(table);

    struct Case {
        const char* what;
        std::string content;
        const char* text;
        bool byValue;
        const char* other;
        const char* appended;  // what a line appended after the search is found as
    };
    const Case cases[] = {
        {"the same slot, another file", "cy:L1\r\ndee:L4\r\n", "L1", true, "cy", "eve"},
        // The appended line continues the unfinished one, as in the file.
        {"a last line without its line end", "cy:L1\r\ndee:L4", "L4", true, "dee", "-"},
        {"an empty line ends every search", "cy:L1\r\n\r\ndee:L4\r\n", "L4", true, "-", "-"},
        {"by key", "cy:L1\r\ndee:L4\r\n", "dee", false, "L4", "eve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.content);
        table = sync_OpenWorkFile(Wide(path), false);
        ASSERT_EQ(table, 1);  // the slot the first table had
        EXPECT_EQ(Other(table, c.text, c.byValue), c.other);
        sync_AddProp(table, "eve", "L5");
        EXPECT_EQ(Other(table, "L5", true), c.appended);
        sync_CloseStore(table);
    }
}

}  // namespace
}  // namespace sync_test
