// The work-file layer: handles, property lines and plain lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/sync_store.h"
#include "sync_files.h"

namespace sync_test {
namespace {

SyncStoreHandle Open(const WorkFolder& w, const std::string& name, bool create = false) {
    const std::u16string path = w.WideFile(name);
    return sync_OpenStore(path.c_str(), create, sync_InitStdioStore);
}

TEST(SyncStore, NinthOpenFailsAndAClosedSlotServesTheNextOpen) {
    WorkFolder w;
    std::vector<SyncStoreHandle> handles;
    for (int i = 0; i < 8; ++i) {
        handles.push_back(Open(w, "f" + std::to_string(i), true));
        EXPECT_EQ(handles.back(), i + 1);
    }
    EXPECT_EQ(Open(w, "ninth", true), 0);
    EXPECT_EQ(sync_CloseStore(handles[4]), 0);
    EXPECT_EQ(Open(w, "ninth", true), 5);
}

TEST(SyncStore, BadHandlesGiveTheirFailureValues) {
    WorkFolder w;
    char buffer[8];
    EXPECT_EQ(sync_CloseStore(9), 1);
    EXPECT_EQ(sync_CloseStore(3), 0);  // not opened
    EXPECT_EQ(sync_ReadStore(0, buffer, sizeof buffer), 0);
    EXPECT_EQ(sync_SeekStore(2, 0, 0), -1);
    EXPECT_EQ(sync_FindProp(2, "SN", buffer, sizeof buffer), 0);
    EXPECT_EQ(sync_ReadLine(0, buffer, sizeof buffer), 0);
    EXPECT_EQ(sync_OpenStore(w.WideFile("x").c_str(), true, nullptr), 0);
}

TEST(SyncStore, OpenWithoutCreateKeepsTheContent) {
    WorkFolder w;
    WriteFile(w.File("kept"), "SN:1\r\n");
    SyncStoreHandle h = Open(w, "kept");
    sync_AddProp(h, "DID", "7");
    sync_CloseStore(h);
    EXPECT_EQ(ReadFile(w.File("kept")), "SN:1\r\nDID:7\r\n");
    h = Open(w, "kept", true);
    sync_CloseStore(h);
    EXPECT_EQ(ReadFile(w.File("kept")), "");
}

TEST(SyncStore, PropertiesAreFoundByTheirBareKeyWithTheirWholeValue) {
    WorkFolder w;
    WriteFile(w.File("p"),
              "SN;CHARSET=UTF-8:12:34:56\r\n"
              "....:....\r\n"  // an erased sync-table line
              "DID:9\r\n");
    const SyncStoreHandle h = Open(w, "p");
    char value[64];
    EXPECT_EQ(sync_FindProp(h, "SN", value, sizeof value), 9);
    EXPECT_STREQ(value, "12:34:56");
    EXPECT_EQ(sync_FindProp(h, "DID", value, sizeof value), 2);
    EXPECT_STREQ(value, "9");
    EXPECT_EQ(sync_FindProp(h, "SN;CHARSET=UTF-8", value, sizeof value), 0);
    EXPECT_EQ(sync_FindProp(h, "", value, sizeof value), 0);  // the erased line's key is dots
    // A value longer than the capacity is cut and terminated.
    EXPECT_EQ(sync_FindProp(h, "SN", value, 4), 4);
    EXPECT_STREQ(value, "12:");
}

TEST(SyncStore, AnEmptyLineEndsAScan) {
    WorkFolder w;
    WriteFile(w.File("p"), "A:1\r\n\r\nB:2\r\n");
    const SyncStoreHandle h = Open(w, "p");
    char key[kSyncKeySize];
    char value[64];
    EXPECT_EQ(sync_GetProp(h, key, sizeof key, value, sizeof value), 4);
    EXPECT_STREQ(key, "A");
    EXPECT_EQ(sync_GetProp(h, key, sizeof key, value, sizeof value), 0);
    EXPECT_EQ(sync_FindProp(h, "B", value, sizeof value), 0);
}

TEST(SyncStore, LongKeysAndValuesAreCutNeverOverrun) {
    WorkFolder w;
    WriteFile(w.File("p"), std::string(1000, 'k') + ":" + std::string(40000, 'v') + "\r\nN:1\r\n");
    const SyncStoreHandle h = Open(w, "p");
    char key[kSyncKeySize];
    static char value[kSyncValueSize];
    sync_GetProp(h, key, sizeof key, value, sizeof value);
    EXPECT_EQ(std::string(key).size(), kSyncKeySize - 1u);
    EXPECT_EQ(std::string(value).size(), kSyncValueSize - 1u);
    sync_GetProp(h, key, sizeof key, value, sizeof value);
    EXPECT_STREQ(key, "N");
}

TEST(SyncStore, LinesEndAtCarriageReturnOrLineFeedAndLongOnesAreCut) {
    WorkFolder w;
    WriteFile(w.File("l"), "M:1::a\r\nD:2::b\n" + std::string(50, 'x') + "\r\nlast");
    const SyncStoreHandle h = Open(w, "l");
    char line[16];
    EXPECT_EQ(sync_ReadLine(h, line, sizeof line), 6);
    EXPECT_STREQ(line, "M:1::a");
    EXPECT_EQ(sync_ReadLine(h, line, sizeof line), 6);
    EXPECT_STREQ(line, "D:2::b");
    EXPECT_EQ(sync_ReadLine(h, line, sizeof line), 15);
    EXPECT_EQ(sync_ReadLine(h, line, sizeof line), 4);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(sync_ReadLine(h, line, sizeof line), 0);
}

}  // namespace
}  // namespace sync_test
