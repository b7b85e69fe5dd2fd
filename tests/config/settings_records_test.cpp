// General, inquiry, connect, filter, auto-connect, install, send-to and PIM records: the
// behaviour each adds beyond reading and writing its values.
#include "config/auto_connect.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/connect_prefs_cfg.h"
#include "config/custom_apps_cfg.h"
#include "config/filter_cfg.h"
#include "config/general_cfg.h"
#include "config/inquiry_cfg.h"
#include "config/install_cfg.h"
#include "config/key_store.h"
#include "config/pim_cfg.h"
#include "config/reg_values.h"
#include "config/send_to_cfg.h"
#include "config/app_srv_cfg.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class SettingsRecords : public ::testing::Test {
  protected:
    static HKEY Key(HKEY hive, const std::string& path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    static std::vector<std::string> Subkeys(HKEY hive, const char* root) {
        HKEY key = nullptr;
        std::vector<std::string> names;
        if (RegOpenKeyExA(hive, root, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return names;
        char name[kCfgPathSize];
        for (DWORD i = 0;; ++i) {
            DWORD len = sizeof name;
            if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != 0)
                break;
            names.emplace_back(name);
        }
        RegCloseKey(key);
        return names;
    }

    const std::string general_ = std::string(kBtConfigRoot) + "\\General";
    TempHome home_;
};

TEST_F(SettingsRecords, GeneralValuesMissingFromTheKeyReadAsTheirDefaults) {
    HKEY key = Key(HKEY_CURRENT_USER, general_);
    WriteDwordValue(key, "MinorClass", 9);
    RegCloseKey(key);

    CBTGeneralCfg general;
    general.m_useRfcommAuth = 0;
    general.m_txPowerHigh = 7;
    general.m_forceDevClassMajor = 7;
    general.m_securityType = 3;
    ASSERT_EQ(general.Read(), ERROR_SUCCESS);
    EXPECT_EQ(general.m_minorClass, 9u);
    EXPECT_EQ(general.m_useRfcommAuth, 1u);
    EXPECT_EQ(general.m_txPowerHigh, 0u);
    EXPECT_EQ(general.m_forceDevClassMajor, 0u);
    EXPECT_EQ(general.m_securityType, 3u);  // the others keep what the record held

    // The machine-wide template is the same record on the other hive.
    CBTGeneralCfg machine;
    machine.SetHive(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(machine.Read(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsRecords, PlainPinCodeIsReadAndSealedOnTheNextWrite) {
    HKEY key = Key(HKEY_CURRENT_USER, general_);
    WriteTextValue(key, "PinCode", "4711");
    RegCloseKey(key);

    CBTGeneralCfg general;
    ASSERT_EQ(general.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(general.m_pinCode, "4711");
    ASSERT_EQ(general.Write(), ERROR_SUCCESS);

    key = Key(HKEY_CURRENT_USER, general_);
    DWORD type = 0;
    BYTE raw[256];
    DWORD size = sizeof raw;
    ASSERT_EQ(RegQueryValueExA(key, "PinCode", nullptr, &type, raw, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    const char* pin = "4711";
    EXPECT_EQ(std::search(raw, raw + size, pin, pin + 4), raw + size);
    RegCloseKey(key);
    CBTGeneralCfg again;
    ASSERT_EQ(again.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(again.m_pinCode, "4711");

    // A sealed value that does not open is not taken as text.
    key = Key(HKEY_CURRENT_USER, general_);
    raw[size - 1] ^= 1;
    RegSetValueExA(key, "PinCode", 0, REG_BINARY, raw, size);
    RegCloseKey(key);
    CBTGeneralCfg spoiled;
    ASSERT_EQ(spoiled.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(spoiled.m_pinCode, "");
}

TEST_F(SettingsRecords, GeneralComparisonLeavesItsLocalSettingsOut) {
    CBTGeneralCfg a;
    CBTGeneralCfg b;
    b.SetHive(HKEY_LOCAL_MACHINE);  // the base record is not compared
    b.m_serverId = 1;
    b.m_txPowerLow = 9;
    b.m_minPinLength = 4;
    b.m_dontShowAdvanced = 0;
    EXPECT_TRUE(a == b);
    std::strcpy(b.m_pinCode, "1234");
    EXPECT_TRUE(a != b);
    a = b;
    EXPECT_STREQ(a.m_pinCode, "1234");
    EXPECT_EQ(a.m_serverId, 0u);
    EXPECT_EQ(a.Hive(), HKEY_CURRENT_USER);
}

TEST_F(SettingsRecords, ReadOnlyValuesSurviveAWrite) {
    HKEY key = Key(HKEY_CURRENT_USER, general_);
    WriteDwordValue(key, "InquiryDuration", 20);
    RegCloseKey(key);
    CBTInquiryCfg inquiry;
    inquiry.m_inquiryDuration = 3;
    inquiry.m_autoDiscovery = 0;
    ASSERT_EQ(inquiry.Write(), ERROR_SUCCESS);
    CBTInquiryCfg back;
    ASSERT_EQ(back.Read(), ERROR_SUCCESS);
    EXPECT_EQ(back.m_inquiryDuration, 20u);
    EXPECT_EQ(back.m_autoDiscovery, 0u);
}

TEST_F(SettingsRecords, FilterComparisons) {
    const BYTE addr[6] = {1, 2, 3, 4, 5, 6};
    CBTConnectFilterCfg a(addr, "Phone");
    CBTConnectFilterCfg b(addr, "Phone");
    b.m_majorClass = 2;
    b.m_minorClass = 3;
    EXPECT_TRUE(a == b);
    a = b;
    EXPECT_EQ(a.m_majorClass, 0u);  // classes are not copied either
    b.m_bdName[200] = 'x';          // every name byte counts
    EXPECT_TRUE(a != b);

    CBTInquiryFilterCfg byClass(2u, 3u);
    EXPECT_EQ(byClass.m_type, CBTInquiryFilterCfg::kByClass);
    CBTInquiryFilterCfg byDevice(addr, "Phone");
    EXPECT_EQ(byDevice.m_type, CBTInquiryFilterCfg::kByDevice);
    EXPECT_TRUE(byClass != byDevice);
    CBTInquiryFilterCfg other(2u, 4u);
    EXPECT_TRUE(byClass != other);

    // New filters take the next numbered entries.
    ASSERT_EQ(byClass.Write(), ERROR_SUCCESS);
    ASSERT_EQ(byDevice.Write(), ERROR_SUCCESS);
    EXPECT_STREQ(byClass.Sub(), "0001");
    EXPECT_STREQ(byDevice.Sub(), "0002");
    CBTInquiryFilterCfg read("0002");
    ASSERT_EQ(read.Read(), ERROR_SUCCESS);
    EXPECT_TRUE(read == byDevice);
}

TEST_F(SettingsRecords, AutoConnectEntriesAreMirroredToTheMachine) {
    CBTAutoConnect entry(3);
    EXPECT_STREQ(entry.Sub(), "0003");
    const BYTE addr[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(entry.m_bdAddr, addr, 6);
    std::strcpy(entry.m_serviceName, "Serial Port");
    entry.m_uuid = 0x1101;
    ASSERT_EQ(entry.Write(), ERROR_SUCCESS);
    EXPECT_EQ(entry.Hive(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kAutoConnectRoot), std::vector<std::string>{"0003"});
    EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE, kAutoConnectRoot), std::vector<std::string>{"0003"});

    // A second write through the same record updates both copies again.
    entry.m_mtu = 127;
    ASSERT_EQ(entry.Write(), ERROR_SUCCESS);
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        CBTAutoConnect copy(3);
        copy.SetHive(hive);
        ASSERT_EQ(copy.Read(), ERROR_SUCCESS);
        EXPECT_EQ(copy.m_mtu, 127u);
        EXPECT_EQ(std::memcmp(copy.m_bdAddr, addr, 6), 0);
        EXPECT_STREQ(copy.m_serviceName, "Serial Port");
    }

    CBTAutoConnect twelve(12);
    ASSERT_EQ(twelve.Write(), ERROR_SUCCESS);
    CBTAutoConnectIterator it;
    std::vector<int> numbers;
    int number = 0;
    while (it.NextNumber(&number))
        numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<int>{3, 12}));
}

TEST_F(SettingsRecords, InstalledMajorVersion) {
    struct Case {
        const char* version;  // nullptr: no installation key
        int major;
    } cases[] = {{nullptr, 0}, {"", 0}, {"5.1.0", 5}, {"4", 4}, {"v5", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "(none)");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\Install");
        if (c.version != nullptr) {
            HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\Install");
            WriteTextValue(key, "VERSION", c.version);
            RegCloseKey(key);
        }
        EXPECT_EQ(GetInstalledMajorVersion(), c.major);
    }
}

TEST_F(SettingsRecords, InstalledPimsAreNamedByIndexAndDeletedTogether) {
    CBTInstalledPimCfg two("2");
    EXPECT_EQ(two.m_index, 2);
    ASSERT_EQ(two.Write(), ERROR_SUCCESS);
    CBTInstalledPimCfg four;
    four.m_index = 4;
    std::strcpy(four.m_name, "Calendar");
    ASSERT_EQ(four.Write(), ERROR_SUCCESS);
    EXPECT_STREQ(four.Sub(), "4");
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kInstalledPimsRoot), (std::vector<std::string>{"2", "4"}));
    CBTInstalledPimCfg read("4");
    ASSERT_EQ(read.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(read.m_name, "Calendar");

    EXPECT_EQ(DeleteInstalledPims(), 1);
    EXPECT_TRUE(Subkeys(HKEY_CURRENT_USER, kInstalledPimsRoot).empty());
    EXPECT_EQ(DeleteInstalledPims(), 0);  // nothing left to delete
}

TEST_F(SettingsRecords, SendToComparesInstalledOnly) {
    CBTSendToIExplorerCfg a;
    CBTSendToIExplorerCfg b;
    b.m_sendPictures = 0;
    EXPECT_TRUE(a == b);
    b.m_installed = 1;
    EXPECT_TRUE(a != b);
    CBTSendToNotesCfg notes;
    EXPECT_STREQ(notes.Sub(), "Notes");
}

TEST_F(SettingsRecords, ConnectPromptsByServiceClass) {
    CBTConnectPrefsCfg prefs;
    EXPECT_EQ(prefs.SetPrompt(0x1116, CBTConnectPrefsCfg::kClose, 0), 1);
    EXPECT_EQ(prefs.GetPrompt(0x1102, CBTConnectPrefsCfg::kClose), 0u);
    EXPECT_EQ(prefs.GetPrompt(0x1102, CBTConnectPrefsCfg::kConnected), 1u);
    EXPECT_EQ(prefs.SetPrompt(0x1105, CBTConnectPrefsCfg::kClose, 0), 0);
    EXPECT_EQ(prefs.GetPrompt(0x1105, CBTConnectPrefsCfg::kClose), 1u);
    EXPECT_EQ(prefs.SetPrompt(0x1101, 3, 0), 0);
}

TEST_F(SettingsRecords, NewCustomApplicationNeverOverwritesAnEntry) {
    for (const char* sub : {"0", "2"}) {
        CBTCustomAppsCfg app(sub);
        std::strcpy(app.m_appName, sub);
        ASSERT_EQ(app.Write(), ERROR_SUCCESS);
    }
    CBTCustomAppsCfg added;
    ASSERT_EQ(added.Write(), ERROR_SUCCESS);
    EXPECT_STREQ(added.Sub(), "3");
    CBTCustomAppsCfg two("2");
    ASSERT_EQ(two.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(two.m_appName, "2");
}

TEST_F(SettingsRecords, AudioServicesLoseTheirAutomaticStart) {
    struct Service {
        const char* sub;
        DWORD uuid;
        DWORD autoStart;
    } services[] = {
        {"0001", 0x1101, 1}, {"0002", 0x1108, 1}, {"0003", 0x111F, 1}, {"0004", 0x1112, 0}};
    EXPECT_EQ(ResetAudioServiceAutoStart(), 0);
    for (const auto& s : services) {
        HKEY key = Key(HKEY_CURRENT_USER, std::string(kServicesRoot) + "\\" + s.sub);
        WriteDwordValue(key, "UUID", s.uuid);
        WriteDwordValue(key, "Auto", s.autoStart);
        RegCloseKey(key);
    }
    EXPECT_EQ(ResetAudioServiceAutoStart(), 1);
    const DWORD expected[] = {1, 0, 0, 0};
    for (size_t i = 0; i < 4; ++i) {
        CBTServiceCfg service(services[i].sub);
        ASSERT_EQ(service.Read(), ERROR_SUCCESS);
        EXPECT_EQ(service.m_auto, expected[i]) << services[i].sub;
    }
    // Only the serial port starts automatically now: nothing to change.
    EXPECT_EQ(ResetAudioServiceAutoStart(), 0);
}

TEST_F(SettingsRecords, HidAudioCoexistenceWarningSwitch) {
    EXPECT_EQ(IsHidAudioCoexistenceWarningEnabled(), 0);
    HKEY key = Key(HKEY_CURRENT_USER, general_);
    WriteDwordValue(key, "EnableHidAudioCoexistenceWarnings", 2);
    EXPECT_EQ(IsHidAudioCoexistenceWarningEnabled(), 0);
    WriteDwordValue(key, "EnableHidAudioCoexistenceWarnings", 3);
    EXPECT_EQ(IsHidAudioCoexistenceWarningEnabled(), 1);
    RegCloseKey(key);
}

}  // namespace
