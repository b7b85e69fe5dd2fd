// Connection records: created, listed, compared, renamed and deleted, with the
// application record they own stored in the same key.
#include "config/app_cfg.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/connection_info_cfg.h"
#include "config/key_store.h"
#include "config/reg_values.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const BYTE kPhone[6] = {0x00, 0x0a, 0x95, 0x12, 0x34, 0x56};
const BYTE kPhoneClass[3] = {0x5a, 0x02, 0x0c};

class ConnectionRecords : public ::testing::Test {
  protected:
    static HKEY Key(HKEY hive, const std::string& path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    static std::vector<std::string> Connections() {
        CBTConnectionInfoCfgIterator it;
        std::vector<std::string> names;
        char sub[kCfgPathSize];
        while (it.Next(sub))
            names.emplace_back(sub);
        return names;
    }
    static DWORD Dword(const std::string& path, const char* name) {
        HKEY key = Key(HKEY_CURRENT_USER, path);
        DWORD value = 0xDEAD;
        ReadDwordValue(key, name, value);
        RegCloseKey(key);
        return value;
    }
    static std::string Connection(const char* name) {
        return std::string(kConnectionsRoot) + "\\" + name;
    }
    // A current-user application record, as the suite's setup leaves them.
    static void UserApp(const char* sub, DWORD uuid, const char* name, DWORD comPort) {
        HKEY key = Key(HKEY_CURRENT_USER, std::string(kApplicationsRoot) + "\\" + sub);
        WriteDwordValue(key, "UUID", uuid);
        WriteTextValue(key, "Name", name);
        WriteDwordValue(key, "ComPortNumber", comPort);
        RegCloseKey(key);
    }

    TempHome home_;
};

TEST_F(ConnectionRecords, SerialConnectionKeepsItsApplicationValuesInItsOwnKey) {
    HKEY key = Key(HKEY_CURRENT_USER, Connection("Office"));
    WriteDwordValue(key, "UUID", 0x1101);
    WriteDwordValue(key, "ComPortNumber", 7);
    RegSetValueExA(key, "BDAddress", 0, REG_BINARY, kPhone, 6);
    RegCloseKey(key);

    CBTConnectionInfoCfg office("Office");
    ASSERT_EQ(office.Read(), ERROR_SUCCESS);
    auto serial = dynamic_cast<CBTSPPAppCfg*>(office.App());
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial->Sub(), "Office");
    EXPECT_EQ(serial->m_comPortNumber, 7u);
    EXPECT_EQ(std::memcmp(office.m_bdAddr, kPhone, 6), 0);

    serial->m_comPortNumber = 9;
    office.m_flags = 1;
    ASSERT_EQ(office.Write(), ERROR_SUCCESS);
    EXPECT_EQ(Dword(Connection("Office"), "ComPortNumber"), 9u);
    EXPECT_EQ(Dword(Connection("Office"), "Flags"), 1u);
    EXPECT_EQ(Connections(), std::vector<std::string>{"Office"});
    // Nothing leaked into the user's own application list.
    CBTAppsCfgIterator apps;
    EXPECT_EQ(apps.Count(), 0u);

    // Without a UUID the connection reads as a plain application record.
    RegCloseKey(Key(HKEY_CURRENT_USER, Connection("Bare")));
    CBTConnectionInfoCfg bare("Bare");
    ASSERT_EQ(bare.Read(), ERROR_SUCCESS);
    ASSERT_NE(bare.App(), nullptr);
    EXPECT_EQ(bare.App()->m_uuid, 0u);

    CBTConnectionInfoCfg missing("Nowhere");
    EXPECT_EQ(missing.Read(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ConnectionRecords, LanPasswordIsSealedAlsoWhenAnOlderVersionLeftItPlain) {
    HKEY key = Key(HKEY_CURRENT_USER, Connection("Dial-in"));
    WriteDwordValue(key, "UUID", 0x1102);
    WriteTextValue(key, "Password", "open sesame");
    RegCloseKey(key);

    CBTConnectionInfoCfg lan("Dial-in");
    ASSERT_EQ(lan.Read(), ERROR_SUCCESS);
    auto app = dynamic_cast<CBTLAPAppCfg*>(lan.App());
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->m_password, "open sesame");
    ASSERT_EQ(lan.Write(), ERROR_SUCCESS);

    key = Key(HKEY_CURRENT_USER, Connection("Dial-in"));
    DWORD type = 0;
    BYTE raw[512];
    DWORD size = sizeof raw;
    ASSERT_EQ(RegQueryValueExA(key, "Password", nullptr, &type, raw, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_BINARY);
    const char* secret = "open sesame";
    EXPECT_EQ(std::search(raw, raw + size, secret, secret + 11), raw + size);
    CBTConnectionInfoCfg again("Dial-in");
    ASSERT_EQ(again.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(dynamic_cast<CBTLAPAppCfg*>(again.App())->m_password, "open sesame");
}

TEST_F(ConnectionRecords, CreatedListedComparedAndDeleted) {
    UserApp("0001", 0x1101, "COM A", 5);
    UserApp("0002", 0x1101, "COM B", 6);
    ASSERT_EQ(CreateConnection("Phone COM B", "COM B", 0x1101, kPhone, kPhoneClass, "Phone", 1, 0),
              ERROR_SUCCESS);
    // A taken name, letter case ignored, gives way to one made from the device
    // and service names; that one is taken as well, so it is numbered.
    ASSERT_EQ(CreateConnection("phone com b", "COM B", 0x1101, kPhone, kPhoneClass, "Phone", 0, 0),
              ERROR_SUCCESS);
    ASSERT_EQ(CreateConnection("Push", "Object Push", 0x1105, kPhone, kPhoneClass, "Phone", 0, 3),
              ERROR_SUCCESS);
    EXPECT_EQ(Connections(), (std::vector<std::string>{"Phone COM B", "Phone COM B(1)", "Push"}));

    CBTConnectionInfoCfg com("Phone COM B");
    ASSERT_EQ(com.Read(), ERROR_SUCCESS);
    auto serial = dynamic_cast<CBTSPPAppCfg*>(com.App());
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->m_comPortNumber,
              6u);  // taken from the user's "COM B" record
    EXPECT_STREQ(serial->m_name, "COM B");
    EXPECT_EQ(serial->m_uuid, 0x1101u);
    EXPECT_EQ(com.m_defaultConnection, 1u);
    EXPECT_STREQ(com.m_bdName, "Phone");

    EXPECT_EQ(ConnectionExistsForService(kPhone, "COM B", 0), 1);
    EXPECT_EQ(ConnectionExistsForService(kPhone, "com b", 0), 0);
    EXPECT_EQ(ConnectionExistsForService(kPhone, "Object Push", 3), 1);
    EXPECT_EQ(ConnectionExistsForService(kPhone, "Object Push", 4), 0);
    EXPECT_EQ(IsConnectionNameFree("PUSH"), 0);
    EXPECT_EQ(IsConnectionNameFree("Pull"), 1);

    // Equal records but for the name are not equal; assignment makes them so.
    CBTConnectionInfoCfg one("Phone COM B(1)");
    ASSERT_EQ(one.Read(), ERROR_SUCCESS);
    one.m_defaultConnection = 1;
    EXPECT_TRUE(one != com);
    one = com;
    EXPECT_TRUE(one == com);

    const BYTE newClass[3] = {1, 2, 3};
    EXPECT_EQ(UpdateConnectionDeviceInfo(kPhone, newClass, "Renamed phone"), 1);
    CBTConnectionInfoCfg updated("Push");
    ASSERT_EQ(updated.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(updated.m_bdName, "Renamed phone");
    EXPECT_EQ(std::memcmp(updated.m_devClass, newClass, 3), 0);

    EXPECT_EQ(DeleteConnection("PHONE com b"), 1);
    EXPECT_EQ(Connections(), (std::vector<std::string>{"Phone COM B(1)", "Push"}));
    EXPECT_EQ(DeleteConnection("Phone COM B"), 0);
}

TEST_F(ConnectionRecords, RenameMovesTheKeyAndNeverOverwritesAnother) {
    ASSERT_EQ(CreateConnection("Old", "File Transfer", 0x1106, kPhone, kPhoneClass, "Phone", 1, 0),
              ERROR_SUCCESS);
    ASSERT_EQ(CreateConnection("Other", "COM", 0x1101, kPhone, kPhoneClass, "Phone", 0, 0),
              ERROR_SUCCESS);
    CBTConnectionInfoCfg files("Old");
    ASSERT_EQ(files.Read(), ERROR_SUCCESS);
    EXPECT_EQ(files.m_defaultConnection,
              0u);  // never the default for file transfer

    EXPECT_EQ(RenameConnection("old", "OLD"), 0);
    EXPECT_EQ(RenameConnection("Old", "other"), 0);
    EXPECT_EQ(Connections(), (std::vector<std::string>{"Old", "Other"}));
    CBTConnectionInfoCfg other("Other");
    ASSERT_EQ(other.Read(), ERROR_SUCCESS);
    EXPECT_EQ(other.App()->m_uuid, 0x1101u);

    std::string longName(150, 'n');
    EXPECT_EQ(RenameConnection("OLD", longName.c_str()), 1);
    std::string cut(99, 'n');
    EXPECT_EQ(Connections(), (std::vector<std::string>{cut, "Other"}));
    CBTConnectionInfoCfg moved(cut.c_str());
    ASSERT_EQ(moved.Read(), ERROR_SUCCESS);
    EXPECT_EQ(moved.App()->m_uuid, 0x1106u);
    EXPECT_STREQ(moved.App()->m_name, "File Transfer");
}

TEST_F(ConnectionRecords, UniqueNamesAreCutAndNumbered) {
    char out[kCfgTextSize];
    std::string device(100, 'd');
    std::string service(50, 's');
    MakeUniqueConnectionName(device.c_str(), service.c_str(), out, TRUE);
    EXPECT_EQ(std::string(out), std::string(63, 'd') + " " + std::string(31, 's'));

    RegCloseKey(Key(HKEY_CURRENT_USER, Connection("Phone Serial")));
    RegCloseKey(Key(HKEY_CURRENT_USER, Connection("Phone Serial(1)")));
    MakeUniqueConnectionName("Phone", "Serial", out, FALSE);
    EXPECT_STREQ(out, "Phone Serial(2)");
}

}  // namespace
