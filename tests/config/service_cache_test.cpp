// A device's cache of discovered services: where a new entry goes, which settings it keeps, how
// names translate, and how the cache goes away with the device.
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/device_cfg.h"
#include "config/service_cache_cfg.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const BYTE kDevice[6] = {0x00, 0x0a, 0x95, 0x12, 0x34, 0x56};
constexpr char kDeviceText[] = "00:0a:95:12:34:56";

class ServiceCache : public ::testing::Test {
  protected:
    struct Entry {
        const char* sub;
        DWORD uuid;
        const char* utf8;
        const char* native;
        DWORD security = 0;
        DWORD defaultConnection = 0;
    };

    static void Cache(const Entry& e) {
        CBTServiceCacheCfg entry(kDevice, e.sub);
        entry.m_uuid = e.uuid;
        std::strcpy(entry.m_serviceNameUtf8, e.utf8);
        std::strcpy(entry.m_serviceNameNative, e.native);
        entry.m_security = e.security;
        entry.m_defaultConnection = e.defaultConnection;
        ASSERT_EQ(entry.Write(), ERROR_SUCCESS);
    }

    static std::vector<std::string> Entries() {
        CBTServiceCacheCfgIterator it(kDevice);
        std::vector<std::string> names;
        char sub[kCfgPathSize];
        while (it.Next(sub))
            names.emplace_back(sub);
        return names;
    }

    TempHome home_;
};

TEST_F(ServiceCache, DiscoveredServiceTakesTheEntryItReplacesOrANewOne) {
    struct Case {
        const char* label;
        std::vector<Entry> cached;
        const char* name;
        DWORD uuid;
        const char* sub;
        DWORD security;
    };
    const Case cases[] = {
        {"empty cache", {}, "Serial Port", 0x1101, "0", 0},
        {"longer cached name is replaced",
         {{"0", 0x1101, "Serial Port 2", "Serial Port 2", 1, 1}},
         "Serial Port",
         0x1101,
         "0",
         1},
        {"shorter cached name is kept",
         {{"0", 0x1101, "Serial Port", "Serial Port", 1, 1}},
         "Serial Port 2",
         0x1101,
         "1",
         0},
        {"letter case ignored",
         {{"0", 0x1105, "OPP", "OPP", 0, 0}, {"1", 0x1101, "COM", "COM", 1, 1}},
         "com",
         0x1101,
         "1",
         1},
        {"same name, other class",
         {{"0", 0x1105, "Service", "Service", 1, 1}},
         "Service",
         0x1106,
         "1",
         0},
        {"next after three",
         {{"0", 1, "a", "a"}, {"1", 2, "b", "b"}, {"2", 3, "c", "c"}},
         "d",
         4,
         "3",
         0},
        {"a gap never overwrites the last entry",
         {{"0", 1, "a", "a"}, {"2", 3, "c", "c"}},
         "d",
         4,
         "3",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteServiceCache(kDevice);
        for (const auto& e : c.cached)
            Cache(e);
        CBTServiceCacheCfg entry(kDevice, c.name, c.uuid);
        EXPECT_STREQ(entry.Sub(), c.sub);
        EXPECT_EQ(entry.m_security, c.security);
        EXPECT_EQ(entry.m_defaultConnection, c.security);
        EXPECT_EQ(entry.Hive(), HKEY_LOCAL_MACHINE);
        EXPECT_STREQ(entry.m_serviceNameUtf8, c.name);
        EXPECT_STREQ(entry.m_serviceNameNative, c.name);
        EXPECT_STREQ(entry.m_addressText, kDeviceText);
        ASSERT_EQ(entry.Write(), ERROR_SUCCESS);
        size_t expected = c.cached.size();
        bool reused = false;
        for (const auto& e : c.cached)
            reused |= std::strcmp(e.sub, c.sub) == 0;
        EXPECT_EQ(Entries().size(), expected + (reused ? 0 : 1));
    }
}

TEST_F(ServiceCache, ExplicitSettingsAndTheDefaultName) {
    Cache({"0", 0x1101, "Serial Port 2", "Serial Port 2", 1, 1});
    CBTServiceCacheCfg explicitEntry(kDevice, "Serial Port", 0x1101, 0, 7);
    EXPECT_STREQ(explicitEntry.Sub(), "0");
    EXPECT_EQ(explicitEntry.m_security, 0u);
    EXPECT_EQ(explicitEntry.m_defaultConnection, 7u);

    // A nameless service of a LAN class is named after the user's LAN access application.
    HKEY app = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kApplicationsRoot) + "\\0001").c_str(), 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &app, nullptr);
    DWORD uuid = 0x1102;
    RegSetValueExA(app, "UUID", 0, REG_DWORD, reinterpret_cast<BYTE*>(&uuid), 4);
    RegSetValueExA(app, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("Network Access"), 15);
    RegCloseKey(app);
    CBTServiceCacheCfg unnamed(kDevice, "", 0x1116);
    EXPECT_STREQ(unnamed.m_serviceNameUtf8, "");
    EXPECT_STREQ(unnamed.m_serviceNameNative, "Network Access");
    EXPECT_EQ(unnamed.m_uuid, 0x1116u);
}

TEST_F(ServiceCache, NamesTranslateThroughTheCache) {
    Cache({"0", 0x1101, "Port A", "Native A"});
    Cache({"1", 0x1101, "Port B", "Native B"});
    Cache({"2", 0x1105, "Push", "Native Push"});
    Cache({"3", 0x1106, "Files", ""});
    struct Case {
        DWORD uuid;
        const char* given;
        const char* native;  // FindCachedServiceNativeName(given)
    } cases[] = {
        {0x1101, "Port A", "Native A"},
        {0x1101, "Port B", "Native B"},
        {0x1101, "port a", "Native B"},  // no exact match: the last entry of the class
        {0x1101, "Other", "Native B"},
        {0x1103, "Dial", "Dial"},    // class not cached: the given name
        {0x1106, "Other", "Other"},  // last of the class has no native name
    };
    char out[kCfgTextSize];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        FindCachedServiceNativeName(kDevice, c.uuid, c.given, out);
        EXPECT_STREQ(out, c.native);
    }
    FindCachedServiceName(kDevice, 0x1101, "Native A", out);
    EXPECT_STREQ(out, "Port A");
    FindCachedServiceName(kDevice, 0x1101, "Unknown", out);
    EXPECT_STREQ(out, "Port B");
    FindCachedServiceName(kDevice, 0x1104, "Sync", out);
    EXPECT_STREQ(out, "Sync");
}

TEST_F(ServiceCache, CacheIsDeletedEntryByEntryOrWithTheDevice) {
    CBTDevCfg dev(kDeviceText);
    ASSERT_EQ(dev.Write(), ERROR_SUCCESS);
    for (const char* sub : {"0", "1", "2", "10"})
        Cache({sub, 0x1101, sub, sub});

    EXPECT_EQ(DeleteCachedService(kDevice, "1", 0x1105), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteCachedService(kDevice, "1", 0x1101), ERROR_SUCCESS);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"0", "10", "2"}));

    EXPECT_EQ(DeleteServiceCache(kDevice), ERROR_SUCCESS);
    EXPECT_TRUE(Entries().empty());
    CBTDevCfg still(kDeviceText);
    EXPECT_EQ(still.Read(), ERROR_SUCCESS);

    Cache({"0", 0x1101, "a", "a"});
    EXPECT_EQ(DeleteDeviceRecord(kDevice), ERROR_SUCCESS);
    EXPECT_EQ(still.Read(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(DeleteServiceCache(kDevice), ERROR_SUCCESS);
}

TEST_F(ServiceCache, EqualityLeavesTheNativeNameOut) {
    CBTServiceCacheCfg a(kDevice, "0");
    CBTServiceCacheCfg b(kDevice, "0");
    std::strcpy(a.m_serviceNameNative, "one");
    std::strcpy(b.m_serviceNameNative, "two");
    EXPECT_TRUE(a == b);
    b.m_sdpAttr = 1;
    EXPECT_TRUE(a != b);
    a = b;
    EXPECT_TRUE(a == b);
    EXPECT_STREQ(a.m_serviceNameNative, "two");
}

}  // namespace
