// IrMC object names: those a peer asks for and those this host asks for.
#include <gtest/gtest.h>

#include <string>

#include "sync/sync_names.h"
#include "sync_files.h"

namespace sync_test {
namespace {

struct NameCase {
    const char* name;
    bool parses;
    DWORD store;
    SyncRequestType type;
    const char* luid;
};

TEST(SyncNames, PeerNamesParseToStoreTypeAndLuid) {
    const NameCase cases[] = {
        {"telecom/devinfo.txt", true, kSyncNoStore, SYNC_REQ_DEVICE_INFO, ""},
        {"telecom/rtc.txt", true, kSyncNoStore, SYNC_REQ_RTC, ""},
        {"telecom/push.txt", true, kSyncNoStore, SYNC_REQ_SYNC_COMMAND, ""},
        {"telecom/pb/info.log", true, 0, SYNC_REQ_STORE_INFO, ""},
        {"telecom/cal/luid/cc.log", true, 1, SYNC_REQ_CHANGE_COUNTER, ""},
        {"telecom/pb/luid/0.log", true, 0, SYNC_REQ_CHANGE_LOG, "0"},
        {"telecom/msg/sent/luid/17.log", true, 4, SYNC_REQ_CHANGE_LOG, "17"},
        {"telecom/msg/in/info.log", true, 3, SYNC_REQ_STORE_INFO, ""},
        {"telecom/nt/luid/5a.vnt", true, 2, SYNC_REQ_OBJECT, "5a"},
        {"telecom/pb/luid/.vcf", true, 0, SYNC_REQ_OBJECT, ""},
        {"telecom/pb/luid/9.vcs", true, 0, SYNC_REQ_OBJECT, "9"},  // extension not checked
        {"telecom/pb.vcf", true, 0, SYNC_REQ_OBJECT, ""},
        {"telecom/nt.vnt", true, 2, SYNC_REQ_OBJECT, ""},
        {"telecom/note.vnt", true, 2, SYNC_REQ_OBJECT, ""},
        {"telecom/sentmsg.vmg", true, 4, SYNC_REQ_OBJECT, ""},
        {"telecom/pb/luid/12", true, 0, SYNC_REQ_NONE, ""},  // no "." leaves the type unset
        {"telecom/pb/luid/1.txt", false, 0, SYNC_REQ_NONE, ""},
        {"telecom/pb/other/1.vcf", false, 0, SYNC_REQ_NONE, ""},
        {"telecom/xx/luid/1.vcf", false, kSyncNoStore, SYNC_REQ_NONE, ""},
        {"TELECOM/devinfo.txt", false, kSyncNoStore, SYNC_REQ_NONE, ""},
        {"telecom/pb/luid/a;b.vcf", false, 0, SYNC_REQ_NONE, ""},
        {"", false, kSyncNoStore, SYNC_REQ_NONE, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        SyncParsedName parsed;
        const std::u16string name = Wide(c.name);
        EXPECT_EQ(sync_ParseName(name.c_str(), &parsed), c.parses);
        if (c.parses) {
            EXPECT_EQ(parsed.store, c.store);
            EXPECT_EQ(parsed.type, c.type);
            EXPECT_STREQ(parsed.luid, c.luid);
        }
    }
}

TEST(SyncNames, NamesThisHostAsksForAreOnesItsRespondingSideAccepts) {
    EXPECT_EQ(sync_ChangeLogName(0, "0"), u"telecom/pb/luid/0.log");
    EXPECT_EQ(sync_StoreInfoName(4), u"telecom/msg/sent/info.log");
    EXPECT_EQ(sync_ChangeCounterName(1), u"telecom/cal/luid/cc.log");
    EXPECT_EQ(sync_ObjectName(0, ""), u"telecom/pb/luid/.vcf");
    EXPECT_EQ(sync_ObjectName(2, "7"), u"telecom/nt/luid/7.vnt");
    const char* const wholes[] = {"telecom/pb.vcf",    "telecom/cal.vcs",     "telecom/nt.vnt",
                                  "telecom/inmsg.vmg", "telecom/sentmsg.vmg", "telecom/outmsg.vmg"};
    for (DWORD store = 0; store < kSyncStoreCount; ++store) {
        const std::u16string name = sync_WholeStoreName(store);
        EXPECT_EQ(name, Wide(wholes[store]));
        SyncParsedName parsed;
        ASSERT_TRUE(sync_ParseName(name.c_str(), &parsed));
        EXPECT_EQ(parsed.store, store);
    }
    EXPECT_STREQ(sync_GetStoreName(6), "???");
    EXPECT_STREQ(sync_GetStoreExtension(255), "???");
}

TEST(SyncNames, CopyNameCutsAtTheCapacity) {
    WCHAR out[5];
    EXPECT_EQ(sync_CopyName(out, u"telecom", 5), 4u);
    EXPECT_EQ(std::u16string(out), u"tele");
}

}  // namespace
}  // namespace sync_test
