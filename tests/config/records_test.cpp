#include "config/app_cfg.h"
#include "config/cfg_paths.h"
#include "config/reg_values.h"
#include "config/service_cfg.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

class Records : public ::testing::Test {
  protected:
    static HKEY Entry(const char* root, const char* sub) {
        HKEY key = nullptr;
        std::string path = std::string(root) + "\\" + sub;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  0);
        return key;
    }
    static DWORD StoredType(const char* root, const char* sub, const char* name) {
        HKEY key = Entry(root, sub);
        DWORD type = 0, size = 0;
        LONG e = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        RegCloseKey(key);
        return e == 0 ? type : 0xFFFFFFFF;
    }
    TempHome home_;
};

TEST_F(Records, EmptyHiveGivesNotFoundAndDefaults) {
    struct Case {
        const char* what;
        std::unique_ptr<CBTAppSrvCfg> record;
        DWORD authorization, authentication, encryption;
    };
    Case cases[] = {
        {"DUN", std::make_unique<CBTDUNServiceCfg>(), 1, 1, 1},
        {"FAX", std::make_unique<CBTFAXServiceCfg>(), 1, 1, 1},
        {"LAP", std::make_unique<CBTLAPServiceCfg>(), 1, 1, 1},
        {"OPP", std::make_unique<CBTOPPServiceCfg>(), 0, 0, 0},
        {"BIP", std::make_unique<CBTBIPServiceCfg>(), 0, 0, 0},
        {"FTP", std::make_unique<CBTFTPServiceCfg>(), 1, 1, 1},
        {"SYNC", std::make_unique<CBTSYNCServiceCfg>(), 1, 1, 1},
        {"Print", std::make_unique<CBTPrintServiceCfg>(), 1, 1, 1},
        {"HSP", std::make_unique<CBTHSPServiceCfg>(), 1, 1, 1},
        {"HAG", std::make_unique<CBTHAGServiceCfg>(), 1, 1, 1},
        {"DUN client", std::make_unique<CBTDUNAppCfg>(), 0, 1, 1},
        {"LAP client", std::make_unique<CBTLAPAppCfg>(), 0, 1, 1},
        {"FAX client", std::make_unique<CBTFAXAppCfg>(), 0, 1, 1},
        {"OPP client", std::make_unique<CBTOPPAppCfg>(), 0, 1, 1},
        {"SYNC client", std::make_unique<CBTSYNCAppCfg>(), 0, 1, 1},
        {"FTP client", std::make_unique<CBTFTPAppCfg>(), 0, 1, 1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.record->Read(), ERROR_FILE_NOT_FOUND) << c.what;
        EXPECT_STREQ(c.record->Sub(), "") << c.what;
        EXPECT_EQ(c.record->m_authorization, c.authorization) << c.what;
        EXPECT_EQ(c.record->m_authentication, c.authentication) << c.what;
        EXPECT_EQ(c.record->m_encryption, c.encryption) << c.what;
        EXPECT_EQ(c.record->m_installOnDemand, 1u) << c.what;
    }
    CBTSPPServiceCfg serial;
    EXPECT_EQ(serial.ReadByName(nullptr), ERROR_FILE_NOT_FOUND);
    CBTLAPAppCfg lap;
    EXPECT_EQ(lap.m_autoconnect, 1u);
    EXPECT_EQ(lap.m_enableAutoReconnect, 0u);
    CBTFTPServiceCfg ftp;
    EXPECT_EQ(ftp.m_denyHiddenAccess, 1u);
    EXPECT_EQ(ftp.m_denyReadOnlyAccess, 1u);
    CBTLAPServiceCfg lapService;
    EXPECT_EQ(lapService.m_networkMode, 1u);
}

TEST_F(Records, PartialEntryReadsDefaultsForTheRest) {
    HKEY key = Entry(kServicesRoot, "0004");
    WriteDwordValue(key, "UUID", 0x1103);
    RegCloseKey(key);
    key = Entry(kServicesRoot, "0005");
    WriteDwordValue(key, "UUID", 0x1111);
    WriteDwordValue(key, "baudrate", 9600);  // names compare without case
    RegCloseKey(key);
    CBTDUNServiceCfg dun;
    ASSERT_EQ(dun.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(dun.Sub(), "0004");
    EXPECT_EQ(dun.m_flowControl, 1u);
    EXPECT_EQ(dun.m_baudrate, 57600u);
    EXPECT_EQ(dun.m_modemComPortNumber, 0u);
    CBTFAXServiceCfg fax;
    ASSERT_EQ(fax.Read(), ERROR_SUCCESS);
    EXPECT_EQ(fax.m_baudRate, 9600u);
}

TEST_F(Records, ServiceRecordsWriteAndReadBack) {
    CBTOPPServiceCfg opp;
    std::strcpy(opp.m_name, "Object Push");
    std::strcpy(opp.m_inboxDirectory, "/home/u/Inbox");
    std::strcpy(opp.m_defaultBusinessCard, "/home/u/me.vcf");
    opp.m_acceptNotes = 1;
    opp.m_sendBusinessCardOnRequest = 1;
    opp.m_guid = GUID{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
    GuidToText(opp.m_guid, opp.m_guidText);
    ASSERT_EQ(opp.Write(), ERROR_SUCCESS);
    EXPECT_STREQ(opp.Sub(), "0001");

    CBTSYNCServiceCfg sync;
    std::strcpy(sync.m_localStoreDirectory, "/home/u/sync");
    sync.m_syncCalendarItems = 1;
    ASSERT_EQ(sync.Write(), ERROR_SUCCESS);
    EXPECT_STREQ(sync.Sub(), "0002");

    CBTOPPServiceCfg oppBack;
    ASSERT_EQ(oppBack.Read(), ERROR_SUCCESS);
    EXPECT_TRUE(oppBack == opp);
    EXPECT_STREQ(oppBack.m_inboxDirectory, "/home/u/Inbox");
    CBTSYNCServiceCfg syncBack;
    ASSERT_EQ(syncBack.Read(), ERROR_SUCCESS);
    EXPECT_TRUE(syncBack == sync);

    syncBack.m_syncNotes = 1;
    EXPECT_TRUE(syncBack != sync);
    // Through the service level the leaf's own values are not compared.
    EXPECT_TRUE(static_cast<const CBTServiceCfg&>(syncBack) ==
                static_cast<const CBTServiceCfg&>(sync));
}

TEST_F(Records, FileTransferWriteLeavesFlistFormatAlone) {
    HKEY key = Entry(kServicesRoot, "0001");
    WriteDwordValue(key, "UUID", 0x1106);
    WriteDwordValue(key, "FlistFormat", 3);
    RegCloseKey(key);
    CBTFTPServiceCfg ftp;
    ASSERT_EQ(ftp.Read(), ERROR_SUCCESS);
    EXPECT_EQ(ftp.m_flistFormat, 3u);
    ftp.m_flistFormat = 9;
    std::strcpy(ftp.m_root, "/srv/share");
    ASSERT_EQ(ftp.Write(), ERROR_SUCCESS);
    CBTFTPServiceCfg back;
    ASSERT_EQ(back.Read(), ERROR_SUCCESS);
    EXPECT_EQ(back.m_flistFormat, 3u);
    EXPECT_STREQ(back.m_root, "/srv/share");
}

// The LAN access description is read with one byte less than its buffer: a stored text that
// needs all 260 bytes does not fit and the default stays.
TEST_F(Records, LanAccessDescriptionIsReadWithAtMost259Bytes) {
    for (auto [length, fits] : {std::pair{258u, true}, std::pair{259u, false}}) {
        HKEY key = Entry(kServicesRoot, "0001");
        WriteDwordValue(key, "UUID", 0x1102);
        const std::string text(length, 'd');
        WriteTextValue(key, "NetworkAccessDescription", text.c_str());
        RegCloseKey(key);
        CBTLAPServiceCfg lap;
        ASSERT_EQ(lap.Read(), ERROR_SUCCESS);
        EXPECT_EQ(std::string(lap.m_networkAccessDescription), fits ? text : "") << length;
    }
}

TEST_F(Records, SerialRecordsByNameAndByComPort) {
    HKEY key = Entry(kApplicationsRoot, "0001");  // an object push client: no COM port value
    WriteDwordValue(key, "UUID", 0x1105);
    RegCloseKey(key);
    CBTSPPAppCfg com7;
    std::strcpy(com7.m_name, "Serial 7");
    com7.m_comPortNumber = 7;
    ASSERT_EQ(com7.Write(), ERROR_SUCCESS);
    EXPECT_STREQ(com7.Sub(), "0002");

    CBTSPPAppCfg found;
    ASSERT_EQ(found.FindByComPort(7), ERROR_SUCCESS);
    EXPECT_STREQ(found.Sub(), "0002");
    EXPECT_STREQ(found.m_name, "Serial 7");
    ASSERT_EQ(found.FindByComPort(0), ERROR_SUCCESS);
    EXPECT_STREQ(found.Sub(), "0001");  // an entry without the value reads 0
    CBTSPPAppCfg none;
    EXPECT_EQ(none.FindByComPort(9), ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(none.Sub(), "");

    CBTSPPAppCfg byName;
    EXPECT_EQ(byName.ReadByName("Serial 8"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(byName.ReadByName("Serial 7"), ERROR_SUCCESS);
    EXPECT_EQ(byName.m_comPortNumber, 7u);
    EXPECT_EQ(StoredType(kApplicationsRoot, "0002", "ComPortNumber"), REG_DWORD);
    EXPECT_EQ(StoredType(kApplicationsRoot, "0002", "UserInstalled"), REG_DWORD);
}

TEST_F(Records, LanAccessPasswordIsSealedOnWrite) {
    HKEY key = Entry(kApplicationsRoot, "0003");
    WriteDwordValue(key, "UUID", 0x1102);
    WriteTextValue(key, "Password", "plain old");
    RegCloseKey(key);
    CBTLAPAppCfg lap;
    ASSERT_EQ(lap.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(lap.m_password, "plain old");
    ASSERT_EQ(lap.Write(), ERROR_SUCCESS);
    EXPECT_EQ(StoredType(kApplicationsRoot, "0003", "Password"), REG_BINARY);
    CBTLAPAppCfg back;
    ASSERT_EQ(back.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(back.m_password, "plain old");

    // A blob that does not open leaves the field as it was.
    key = Entry(kApplicationsRoot, "0003");
    const BYTE junk[20] = {20};
    RegSetValueExA(key, "Password", 0, REG_BINARY, junk, sizeof junk);
    RegCloseKey(key);
    CBTLAPAppCfg damaged("0003");
    std::strcpy(damaged.m_password, "before");
    ASSERT_EQ(damaged.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(damaged.m_password, "before");
}

TEST_F(Records, ComparisonLevelsOfTheClientRecords) {
    CBTLAPAppCfg a("0001"), b("0001");
    std::strcpy(b.m_password, "other");
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(static_cast<const CBTSPPAppCfg&>(a) == static_cast<const CBTSPPAppCfg&>(b));
    a = b;
    EXPECT_TRUE(a == b);

    CBTOPPAppCfg p("0002"), q("0002");
    q.m_oppType = 4;
    EXPECT_TRUE(p == q);
    p = q;
    EXPECT_EQ(p.m_oppType, 4u);

    CBTSYNCAppCfg s, t;
    t.m_syncNotes = 1;
    EXPECT_TRUE(s == t);
    s = t;
    EXPECT_EQ(s.m_syncNotes, 1u);
}

TEST_F(Records, FactoryMakesTheClassOfEachUuid) {
    struct Case {
        DWORD uuid;
        const char* kind;
    } cases[] = {{0x1101, "SPP"}, {0x1102, "LAP"}, {0x1115, "LAP"},  {0x1116, "LAP"},
                 {0x1117, "LAP"}, {0x1103, "DUN"}, {0x1104, "SYNC"}, {0x1107, "SYNC"},
                 {0x1105, "OPP"}, {0x1111, "FAX"}, {0x1106, "App"},  {0x1124, "App"}};
    for (const auto& c : cases) {
        std::unique_ptr<CBTAppCfg> made(CreateAppCfgByUuid(c.uuid));
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->Root(), kConnectionsRoot);
        EXPECT_STREQ(made->Sub(), "");
        std::string kind = dynamic_cast<CBTLAPAppCfg*>(made.get())    ? "LAP"
                           : dynamic_cast<CBTDUNAppCfg*>(made.get())  ? "DUN"
                           : dynamic_cast<CBTFAXAppCfg*>(made.get())  ? "FAX"
                           : dynamic_cast<CBTSPPAppCfg*>(made.get())  ? "SPP"
                           : dynamic_cast<CBTSYNCAppCfg*>(made.get()) ? "SYNC"
                           : dynamic_cast<CBTOPPAppCfg*>(made.get())  ? "OPP"
                                                                      : "App";
        EXPECT_EQ(kind, c.kind) << std::hex << c.uuid;
    }
    // A factory record lives in the connection's own key.
    std::unique_ptr<CBTAppCfg> conn(CreateAppCfgByUuid(0x1101));
    conn->SetSub("My connection");
    ASSERT_EQ(conn->Write(), ERROR_SUCCESS);
    EXPECT_EQ(StoredType(kConnectionsRoot, "My connection", "ComPortNumber"), REG_DWORD);
}

}  // namespace
