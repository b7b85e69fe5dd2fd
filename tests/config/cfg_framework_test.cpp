#include "config/app_srv_cfg.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/guid_text.h"
#include "config/reg_values.h"

#include "support/killed_halfway.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A service record found by the object push class number, as the leaves do.
class PushService : public CBTServiceCfg {
  public:
    explicit PushService(const char* sub = nullptr) : CBTServiceCfg(sub) { m_uuid = 0x1105; }
    LONG Read() override { return ReadService(0x1105); }
};

class CfgFramework : public ::testing::Test {
  protected:
    static HKEY Key(const std::string& path, HKEY hive = HKEY_CURRENT_USER) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  0);
        return key;
    }
    static void MakeEntry(const char* root, const char* sub, DWORD uuid, const char* name) {
        HKEY key = Key(std::string(root) + "\\" + sub);
        WriteDwordValue(key, "UUID", uuid);
        if (name != nullptr)
            WriteTextValue(key, "Name", name);
        RegCloseKey(key);
    }
    static std::vector<std::string> Entries(const char* root) {
        CBTCfgIterator it(root);
        std::vector<std::string> names;
        char sub[kCfgPathSize];
        while (it.Next(sub))
            names.emplace_back(sub);
        return names;
    }
    static bool HasValue(const std::string& path, const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != 0)
            return false;
        DWORD size = 0;
        bool has = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == 0;
        RegCloseKey(key);
        return has;
    }

    TempHome home_;
};

TEST_F(CfgFramework, NumberedSubkeysFollowTheHighestAndNeverFillGaps) {
    struct Case {
        std::vector<const char*> present;
        const char* expected;  // nullptr: nothing can be allocated
    } cases[] = {
        {{}, "0001"},
        {{"0001", "0003"}, "0004"},
        {{"0031"}, "0032"},
        {{"0002", "Named", "0040"}, "0003"},
        {{"0031", "0032"}, nullptr},
    };
    for (const auto& c : cases) {
        RegDeleteTreeA(HKEY_CURRENT_USER, kServicesRoot);
        for (const char* sub : c.present)
            RegCloseKey(Key(std::string(kServicesRoot) + "\\" + sub));
        PushService record;
        LONG e = record.Write();
        if (c.expected != nullptr) {
            EXPECT_EQ(e, ERROR_SUCCESS);
            EXPECT_STREQ(record.Sub(), c.expected);
            EXPECT_TRUE(HasValue(std::string(kServicesRoot) + "\\" + c.expected, "UUID"));
        } else {
            // A failed allocation writes nothing, least of all into the list's own key.
            EXPECT_NE(e, ERROR_SUCCESS);
            EXPECT_STREQ(record.Sub(), "");
            EXPECT_FALSE(HasValue(kServicesRoot, "UUID"));
            EXPECT_EQ(Entries(kServicesRoot).size(), c.present.size());
        }
    }
}

TEST_F(CfgFramework, WriteWithKnownSubAndWriteAs) {
    PushService record("0005");
    record.m_auto = 1;
    ASSERT_EQ(record.Write(), ERROR_SUCCESS);
    EXPECT_EQ(Entries(kServicesRoot), std::vector<std::string>{"0005"});

    record.m_auto = 0;
    ASSERT_EQ(record.WriteAs("0007"), ERROR_SUCCESS);
    EXPECT_STREQ(record.Sub(), "0005");
    PushService seven("0007");
    seven.m_auto = 9;
    ASSERT_EQ(seven.Read(), ERROR_SUCCESS);
    EXPECT_EQ(seven.m_auto, 0u);
    PushService five("0005");
    ASSERT_EQ(five.Read(), ERROR_SUCCESS);
    EXPECT_EQ(five.m_auto, 1u);
}

// A record whose write stops after its first value until its process is killed.
class HaltingRecord : public CBTCfg {
  public:
    explicit HaltingRecord(int ready) : CBTCfg("Halted", kServicesRoot), ready_(ready) {}
    void ReadValues(HKEY) override {}
    void WriteValues(HKEY key) override {
        WriteDwordValue(key, "UUID", 0x1105);
        testsupport::ReadyToBeKilled(ready_);
    }

  private:
    int ready_;
};

// A record is written whole or not at all: a process killed in the middle of a write leaves
// neither the values it had set nor the record's new key behind.
TEST_F(CfgFramework, ARecordKilledHalfwayThroughItsWriteLeavesNothing) {
    RegCloseKey(Key(kServicesRoot));
    RegResetCachedState();
    ASSERT_TRUE(testsupport::KillChildHalfway([](int ready) { HaltingRecord(ready).Write(); }));
    EXPECT_FALSE(HasValue(std::string(kServicesRoot) + "\\Halted", "UUID"));
    EXPECT_EQ(Entries(kServicesRoot), std::vector<std::string>{});
}

TEST_F(CfgFramework, LeafFindsTheFirstEntryOfItsKind) {
    PushService none;
    EXPECT_EQ(none.Read(), ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(none.Sub(), "");

    MakeEntry(kServicesRoot, "0001", 0x1106, "Files");
    MakeEntry(kServicesRoot, "0002", 0x1105, "Push A");
    MakeEntry(kServicesRoot, "0003", 0x1105, "Push B");
    PushService found;
    ASSERT_EQ(found.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(found.Sub(), "0002");
    EXPECT_STREQ(found.m_name, "Push A");
    // The record keeps its entry: a later write updates it instead of adding one.
    found.m_auto = 1;
    ASSERT_EQ(found.Write(), ERROR_SUCCESS);
    EXPECT_EQ(Entries(kServicesRoot).size(), 3u);

    char sub[kCfgPathSize];
    EXPECT_EQ(found.FindServiceSubkey(sub, 0x1105, "Push B"), 1);
    EXPECT_STREQ(sub, "0003");
    EXPECT_EQ(found.FindServiceSubkey(sub, 0x1105, "push b"), 0);  // names compare exactly
    EXPECT_STREQ(sub, "");
}

TEST_F(CfgFramework, MissingValuesKeepFieldsButDescriptionEmpties) {
    MakeEntry(kServicesRoot, "0001", 0x1105, nullptr);
    PushService record("0001");
    std::strcpy(record.m_name, "previous");
    std::strcpy(record.m_description, "previous");
    ASSERT_EQ(record.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(record.m_name, "previous");
    EXPECT_STREQ(record.m_description, "");
    EXPECT_EQ(record.m_authorization, 1u);
    EXPECT_EQ(record.m_installOnDemand, 1u);
}

TEST_F(CfgFramework, TextsAreAlwaysTerminated) {
    HKEY key = Key(std::string(kServicesRoot) + "\\0001");
    std::string full(kCfgTextSize, 'N');  // fills the field, no NUL stored
    RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(full.data()),
                   static_cast<DWORD>(full.size()));
    std::string tooLong(kCfgTextSize + 1, 'S');
    RegSetValueExA(key, "StatusDll", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.data()),
                   static_cast<DWORD>(tooLong.size()));
    RegSetValueExA(key, "PropertiesDll", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3);
    std::string description(kCfgDescriptionSize, 'D');
    RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.data()),
                   static_cast<DWORD>(description.size()));
    RegCloseKey(key);

    PushService record("0001");
    std::strcpy(record.m_statusDll, "kept");
    ASSERT_EQ(record.Read(), ERROR_SUCCESS);
    EXPECT_EQ(std::string(record.m_name), std::string(kCfgTextSize - 1, 'N'));
    EXPECT_STREQ(record.m_statusDll, "kept");  // longer than its field: not taken
    EXPECT_STREQ(record.m_propertiesDll, "abc");
    EXPECT_EQ(std::string(record.m_description), std::string(kCfgDescriptionSize - 1, 'D'));
}

TEST_F(CfgFramework, JoinedPathsLongerThan259AreRefused) {
    std::string sub(260 - std::strlen(kServicesRoot) - 1, 'x');  // root + "\" + sub = 260 chars
    PushService record(sub.c_str());
    EXPECT_NE(record.Write(), ERROR_SUCCESS);
    EXPECT_NE(record.Read(), ERROR_SUCCESS);
    EXPECT_TRUE(Entries(kServicesRoot).empty());
    sub.pop_back();
    PushService fits(sub.c_str());
    EXPECT_EQ(fits.Write(), ERROR_SUCCESS);
}

TEST_F(CfgFramework, ComparisonLeavesOutLibrariesAndInstallOnDemand) {
    PushService a("0001"), b("0001");
    std::strcpy(a.m_statusDll, "a.dll");
    std::strcpy(b.m_propertiesDll, "b.dll");
    b.m_installOnDemand = 0;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    a = b;
    EXPECT_STREQ(a.m_propertiesDll, "b.dll");
    EXPECT_EQ(a.m_installOnDemand, 1u);  // assignment keeps the target's own
    PushService copy(b);
    EXPECT_EQ(copy.m_installOnDemand, 0u);  // copy construction takes everything

    b.m_auto = 1;
    EXPECT_TRUE(a != b);
    // Through the shared level the service's own Auto is not seen.
    EXPECT_TRUE(static_cast<const CBTAppSrvCfg&>(a) == static_cast<const CBTAppSrvCfg&>(b));
    GUID g{1, 2, 3, {4}};
    b.m_guid = g;
    EXPECT_FALSE(static_cast<const CBTAppSrvCfg&>(a) == static_cast<const CBTAppSrvCfg&>(b));
    b.SetHive(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(static_cast<const CBTCfg&>(a) == static_cast<const CBTCfg&>(b));
}

TEST_F(CfgFramework, ListLookups) {
    MakeEntry(kApplicationsRoot, "0001", 0x1105, "Push client");
    MakeEntry(kApplicationsRoot, "0002", 0x1102, "LAN client");
    char name[kCfgPathSize] = "unchanged";
    FindAppNameByUuid(0x1106, name);
    EXPECT_STREQ(name, "unchanged");
    FindAppNameByUuid(0x1116, name);
    EXPECT_STREQ(name, "LAN client");
    FindAppNameByUuid(0x1102, nullptr);
    EXPECT_EQ(ReadCfgUuid("0002", kApplicationsRoot), 0x1102u);
    EXPECT_EQ(ReadCfgUuid("0009", kApplicationsRoot), 0u);

    HKEY key = Key(std::string(kServicesRoot) + "\\0004");
    WriteDwordValue(key, "UUID", 0x1101);
    WriteDwordValue(key, "SecurityId", 77);
    WriteTextValue(key, "Name", "Serial");
    RegCloseKey(key);
    DWORD uuid = 0, securityId = 0;
    EXPECT_EQ(FindServiceUuidBySecurityId(77, &uuid), 1);
    EXPECT_EQ(uuid, 0x1101u);
    EXPECT_EQ(FindServiceSecurityIdByUuid(0x1101, &securityId), 1);
    EXPECT_EQ(securityId, 77u);
    EXPECT_EQ(FindServiceNameBySecurityId(77, name), 1);
    EXPECT_STREQ(name, "Serial");
    EXPECT_EQ(FindServiceNameBySecurityId(78, name), 0);
    EXPECT_STREQ(name, "");

    GUID guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    char text[kGuidTextSize];
    GuidToText(guid, text);
    key = Key(std::string(kApplicationsRoot) + "\\0002");
    WriteTextValue(key, "GUID", text);
    RegCloseKey(key);
    PushService any;
    char sub[kCfgPathSize];
    EXPECT_EQ(any.FindSubkeyByGuid(sub, kApplicationsRoot, guid, nullptr), 1);
    EXPECT_STREQ(sub, "0002");
}

TEST_F(CfgFramework, IteratorWalksNamesAndNumbers) {
    CBTServiceCfgIterator missing;
    char sub[kCfgPathSize];
    EXPECT_EQ(missing.Count(), 0u);
    EXPECT_EQ(missing.Next(sub), 0);

    for (const char* s : {"0002", "0010", "Other"})
        MakeEntry(kInstalledPimsRoot, s, 0, nullptr);
    CBTInstalledPimCfgIterator it;
    EXPECT_EQ(it.Count(), 3u);
    std::vector<int> numbers;
    int n = -1;
    while (it.NextNumber(&n))
        numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<int>{2, 10, 10}));  // "Other" leaves the number as it was
    EXPECT_EQ(it.Count(), 3u);

    const BYTE address[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x0B};
    HKEY key = Key(std::string(kDevicesRoot) + "\\00:1a:7d:da:71:0b\\1", HKEY_LOCAL_MACHINE);
    RegCloseKey(key);
    CBTServiceCacheCfgIterator cache(address);
    EXPECT_EQ(cache.Next(sub), 1);
    EXPECT_STREQ(sub, "1");
}

TEST(GuidText, RoundTripAndShapeChecks) {
    GUID g{0x0000110A, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    char text[kGuidTextSize];
    GuidToText(g, text);
    EXPECT_STREQ(text, "{0000110A-0000-1000-8000-00805F9B34FB}");
    GUID back{};
    GuidFromText(back, "{0000110a-0000-1000-8000-00805f9b34fb}");
    EXPECT_TRUE(back == g);

    GUID base{};
    MakeBaseUuid16(0x110A, &base);
    EXPECT_TRUE(base == g);

    const GUID before{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    for (const char* bad :
         {"0000110A-0000-1000-8000-00805F9B34FB", "{0000110A-0000-1000-8000",
          "{0000110A-0000-1000-8000-00805F9B34FB]", "{0000110A+0000-1000-8000-00805F9B34FB}",
          "{0000110G-0000-1000-8000-00805F9B34FB}", ""}) {
        GUID kept = before;
        GuidFromText(kept, bad);
        EXPECT_TRUE(kept == before) << bad;
    }
}

}  // namespace
