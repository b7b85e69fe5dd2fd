// This host's device and store information files, and the refusal of over-long work paths.
#include <gtest/gtest.h>

#include <string>

#include "sync/sync_work_files.h"
#include "sync_files.h"

namespace sync_test {
namespace {

TEST(SyncWorkFiles, DeviceInformationIsWrittenOnceWithASerialNumber) {
    WorkFolder w;
    SyncStoreHandle h = sync_WriteDeviceInfo(w.WidePath());
    ASSERT_NE(h, 0);
    char serial[64];
    ASSERT_GT(sync_FindProp(h, "SN", serial, sizeof serial), 1);
    char empty[8];
    EXPECT_EQ(sync_FindProp(h, "OEM", empty, sizeof empty), 0);  // empty defaults are left out
    sync_CloseStore(h);
    const std::string first = ReadFile(w.File("local_devinfo.txt"));
    h = sync_WriteDeviceInfo(w.WidePath());
    sync_CloseStore(h);
    EXPECT_EQ(ReadFile(w.File("local_devinfo.txt")), first);
}

TEST(SyncWorkFiles, StoreInformationReportsAChangedDatabaseId) {
    WorkFolder w;
    bool changed = false;
    SyncStoreHandle h = sync_WriteStoreInfo(0, 12, "db-1", &changed, w.WidePath());
    ASSERT_NE(h, 0);
    EXPECT_TRUE(changed);  // no file before
    char value[32];
    sync_FindProp(h, "Total-Records", value, sizeof value);
    EXPECT_STREQ(value, "12");
    sync_FindProp(h, "SAT", value, sizeof value);
    EXPECT_STREQ(value, "CC");
    sync_CloseStore(h);

    struct Case {
        const char* id;
        bool changed;
        const char* stored;
    };
    const Case cases[] = {
        {"db-1", false, "db-1"}, {nullptr, false, "db-1"}, {"db-2", true, "db-2"}};
    for (const Case& c : cases) {
        h = sync_WriteStoreInfo(0, 3, c.id, &changed, w.WidePath());
        EXPECT_EQ(changed, c.changed) << (c.id ? c.id : "none");
        sync_FindProp(h, "DID", value, sizeof value);
        EXPECT_STREQ(value, c.stored);
        sync_CloseStore(h);
    }
}

TEST(SyncWorkFiles, AFolderTooLongForItsFilesIsRefusedNotCut) {
    WorkFolder w;
    const std::u16string longFolder = w.WidePath() + u"/" + std::u16string(250, u'd');
    EXPECT_TRUE(sync_StorePath(longFolder, 0, "_anchor.log").empty());
    EXPECT_EQ(sync_WriteDeviceInfo(longFolder), 0);
    EXPECT_EQ(sync_NormaliseFolder(u"C:\\sync\\"), u"C:/sync");
}

}  // namespace
}  // namespace sync_test
