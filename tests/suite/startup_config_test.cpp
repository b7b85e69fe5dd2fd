// The start-up configuration steps against a private home: the user's tree rebuilt from the
// machine template, devices aged out on a fake calendar, and the suite's stand-ins they call.
#include "installer_fixture.h"
#include "support/built_programs.h"

#include "platform/installer_client.h"
#include "platform/registry_tree.h"
#include "platform/startup_config.h"

#include "config/app_cfg.h"
#include "config/auto_connect.h"
#include "config/connection_info_cfg.h"
#include "config/device_address.h"
#include "config/device_cfg.h"
#include "config/general_cfg.h"
#include "config/install_cfg.h"
#include "config/key_store.h"
#include "config/send_to_cfg.h"
#include "config/service_cfg.h"

#include "suite/installer/installer_state.h"

#include "win32/clock.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDayMs = 86400000;
constexpr int64_t kStartMs = 1704067200000 + 12 * 3600000;  // 2024-01-01 12:00 UTC

void SetDword(HKEY hive, const std::string& path, const char* name, DWORD value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

void SetText(HKEY hive, const std::string& path, const char* name, const std::string& text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

std::optional<DWORD> GetDword(HKEY hive, const std::string& path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != 0)
        return std::nullopt;
    DWORD value = 0, size = sizeof value;
    LONG error = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                  &size);
    RegCloseKey(key);
    return error == 0 ? std::optional<DWORD>(value) : std::nullopt;
}

std::optional<std::string> GetText(HKEY hive, const std::string& path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != 0)
        return std::nullopt;
    char text[2048];
    DWORD size = sizeof text;
    LONG error = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                                  &size);
    RegCloseKey(key);
    return error == 0 ? std::optional<std::string>(text) : std::nullopt;
}

bool KeyExists(HKEY hive, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != 0)
        return false;
    RegCloseKey(key);
    return true;
}

FILETIME FileTimeAt(int64_t unixMs) {
    uint64_t ticks = static_cast<uint64_t>(unixMs) * 10000 + 116444736000000000ull;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

const std::string kUser = "Software\\Kelvorn\\BTConfig";

class StartupSteps : public InstallerTest {
  protected:
    void SetUp() override {
        clock_.emplace(0x10000, kStartMs);
        win32::SetClock(&*clock_);
        setenv("MORVANE_SUITE_CALL_LOG", (home_.path() + "/calls.log").c_str(), 1);
        unsetenv("USERPROFILE");
    }
    void TearDown() override {
        InstallerTest::TearDown();
        unsetenv("MORVANE_SUITE_CALL_LOG");
        win32::SetClock(nullptr);
    }
    std::string Calls() {
        std::ifstream in(home_.path() + "/calls.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The installation of version `version`, last installed fresh at `freshInstallMs` (0 none),
    // and a machine template whose General was made at `templateMs`.
    void Install(const char* version, int64_t freshInstallMs, int64_t templateMs) {
        CBTInstallCfg install;
        std::snprintf(install.m_krxVers, sizeof install.m_krxVers, "%s", version);
        std::snprintf(install.m_installDir, sizeof install.m_installDir, "%s/",
                      home_.path().c_str());
        install.m_lastNonUpgradeInstallTime = freshInstallMs ? FileTimeAt(freshInstallMs)
                                                             : FILETIME{};
        ASSERT_EQ(install.Write(), 0);
        CBTGeneralCfg machine;
        machine.SetHive(HKEY_LOCAL_MACHINE);
        machine.m_keyCreationTime = FileTimeAt(templateMs);
        machine.m_showSvcWizardOnStartup = 0;
        ASSERT_EQ(machine.Write(), 0);
        SetDword(HKEY_LOCAL_MACHINE, kUser + "\\General", "TemplateOnly", 5);
        SetText(HKEY_LOCAL_MACHINE, kUser + "\\Services\\0001", "Name", "Serial Port");
        SetDword(HKEY_LOCAL_MACHINE, kUser + "\\Services\\0001", "UUID", 0x1101);
    }
    // A user's tree of an older version, made at `madeMs`, with values of the user's own.
    void UserTree(const char* version, int64_t madeMs) {
        SetText(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "Name", "My Port");
        SetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "UUID", 0x1101);
        SetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "ComPortNumber", 8);
        SetDword(HKEY_CURRENT_USER, kUser + "\\General", "UserOnly", 7);
        SetText(HKEY_CURRENT_USER, kUser + "\\General", "KrxVERS", version);
        CBTGeneralCfg user;
        ASSERT_EQ(user.Read(), 0);
        user.m_keyCreationTime = FileTimeAt(madeMs);
        ASSERT_EQ(user.Write(), 0);
    }
    std::optional<win32::FakeClock> clock_;
};

}  // namespace

TEST(RegistryTree, CopiesEveryValueWhateverItsSizeAndMergesIntoTheTarget) {
    TempHome home;
    const std::string longName(300, 'n');
    const std::vector<BYTE> big(5000, 0xAB);
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "From\\Deep\\Deeper", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    RegSetValueExA(key, longName.c_str(), 0, REG_BINARY, big.data(),
                   static_cast<DWORD>(big.size()));
    RegCloseKey(key);
    SetDword(HKEY_CURRENT_USER, "From", "Replaced", 2);
    SetDword(HKEY_CURRENT_USER, "To", "Replaced", 1);
    SetDword(HKEY_CURRENT_USER, "To", "Kept", 3);

    HKEY from, to;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "From", 0, KEY_READ, &from), 0);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "To", 0, KEY_ALL_ACCESS, &to), 0);
    EXPECT_EQ(CopyRegistryTree(from, to), 0);
    RegCloseKey(from);
    RegCloseKey(to);

    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, "To", "Replaced"), 2u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, "To", "Kept"), 3u);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "To\\Deep\\Deeper", 0, KEY_READ, &key), 0);
    std::vector<BYTE> copied(6000);
    DWORD size = static_cast<DWORD>(copied.size()), type = 0;
    EXPECT_EQ(RegQueryValueExA(key, longName.c_str(), nullptr, &type, copied.data(), &size), 0);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_BINARY);
    copied.resize(size);
    EXPECT_EQ(copied, big);
}

TEST(StartupFolders, CreateDirectoryPathMakesTheMissingLevelsOnly) {
    TempHome home;
    const std::string base = home.path() + "/a";
    fs::create_directories(base);
    EXPECT_TRUE(CreateDirectoryPath(base + "/b"));
    EXPECT_TRUE(fs::is_directory(base + "/b"));
    EXPECT_TRUE(CreateDirectoryPath(base + "/c/d/e/"));
    std::ofstream(base + "/file") << "x";
    EXPECT_FALSE(CreateDirectoryPath(base + "/file/f"));
    EXPECT_FALSE(CreateDirectoryPath(""));
}

TEST_F(StartupSteps, AUserWithoutATreeGetsTheTemplateAKeyContainerAndFolders) {
    Install("2.0", kStartMs - 10 * kDayMs, kStartMs - 10 * kDayMs);
    SetText(HKEY_CURRENT_USER,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Personal",
            home_.path() + "/Documents");
    SetDword(HKEY_LOCAL_MACHINE, kUser + "\\Services\\0002", "UUID", 0x1105);  // object push
    SetDword(HKEY_LOCAL_MACHINE, kUser + "\\Services\\0003", "UUID", 0x1104);  // sync
    fs::create_symlink(std::string(testsupport::SuiteFolder()) + "/pelmont_explorer",
                       home_.path() + "/pelmont_explorer.exe");
    UserConfigMigration();

    EXPECT_EQ(GetText(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "Name"), "Serial Port");
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\General", "TemplateOnly"), 5u);
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, kUser + "\\General", "KrxVERS"), "2.0");
    EXPECT_TRUE(BtIsUserKeyContainerExist());
    const std::string exchange = home_.path() + "/Documents/Bluetooth Exchange Folder/";
    EXPECT_TRUE(fs::is_directory(exchange));
    CBTOPPServiceCfg push;
    ASSERT_EQ(push.Read(), 0);
    EXPECT_EQ(std::string(push.m_inboxDirectory), exchange);
    CBTSYNCServiceCfg sync;
    ASSERT_EQ(sync.Read(), 0);
    EXPECT_EQ(std::string(sync.m_localStoreDirectory), home_.path() + "/Faldane/sync/");
    EXPECT_NE(Calls().find("SetupDefaultAudio\n"), std::string::npos);
    EXPECT_NE(Calls().find("pelmont_explorer /Install\n"), std::string::npos);
    // The template turned the first-run wizard off: a folder with subfolders, and a verb that
    // starts the wizard in its usual mode.
    const std::string shellClass = std::string("Software\\Classes\\CLSID\\") + kSuiteShellFolderClassId;
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, shellClass + "\\ShellFolder", "Attributes"),
              0xA0000000u);
    auto command = GetText(HKEY_CURRENT_USER,
                           shellClass + "\\Shell\\" + kDefaultShellFolderVerb + "\\Command", nullptr);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->rfind("rundll32.exe ", 0), 0u);
    EXPECT_NE(command->find("/Lumbrae.dll,ShowWizard"), std::string::npos);
    EXPECT_EQ(command->find("/mode:3"), std::string::npos);

    // The next start finds the tree up to date and leaves it alone.
    SetDword(HKEY_CURRENT_USER, kUser + "\\General", "UserOnly", 9);
    UserConfigMigration();
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\General", "UserOnly"), 9u);
}

TEST_F(StartupSteps, ANewVersionKeepsTheUsersValuesUnlessTheTreeIsOlderThanAFreshInstall) {
    struct Case {
        const char* name;
        int64_t userTreeMadeMs;
        bool kept;
    };
    const int64_t freshInstall = kStartMs - 5 * kDayMs;
    const Case cases[] = {{"made after the fresh install", freshInstall + kDayMs, true},
                          {"made before the fresh install", freshInstall - kDayMs, false},
                          {"made at the fresh install", freshInstall, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software");
        Install("2.0", freshInstall, freshInstall);
        UserTree("1.0", c.userTreeMadeMs);
        UserConfigMigration();
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\General", "TemplateOnly"), 5u);
        EXPECT_EQ(GetText(HKEY_CURRENT_USER, kUser + "\\General", "KrxVERS"), "2.0");
        EXPECT_EQ(GetText(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "Name"),
                  c.kept ? "My Port" : "Serial Port");
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\General", "UserOnly"),
                  c.kept ? std::optional<DWORD>(7) : std::nullopt);
        // Ports are handed out afresh after every rebuild.
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "ComPortNumber"),
                  c.kept ? std::optional<DWORD>(0) : std::nullopt);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserTreeCopyParent));
        CBTGeneralCfg user;
        ASSERT_EQ(user.Read(), 0);
        const FILETIME startTime = FileTimeAt(kStartMs);
        EXPECT_EQ(CompareFileTime(&user.m_keyCreationTime, &startTime), 0);
    }
}

TEST_F(StartupSteps, ReinstallForcesOneRebuildAndIsGoneAfterwards) {
    Install("2.0", 0, kStartMs - kDayMs);
    UserConfigMigration();
    SetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "ComPortNumber", 4);
    SetDword(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\BtConfig\\General", "Reinstall", 1);
    clock_->Advance(1000);
    UserConfigMigration();
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "ComPortNumber"), 0u);
    EXPECT_FALSE(GetDword(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\BtConfig\\General", "Reinstall"));
    SetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "ComPortNumber", 4);
    UserConfigMigration();
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "ComPortNumber"), 4u);
}

TEST_F(StartupSteps, ARebuildResetsPortsButNotOfRecordsInstalledOnDemandAndDropsSerialConnections) {
    Install("2.0", 0, kStartMs - kDayMs);
    UserTree("1.0", kStartMs - 2 * kDayMs);
    SetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0002", "UUID", 0x1103);
    SetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0002", "ComPortNumber", 9);
    SetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0002", "InstallOnDemand", 0);
    SetDword(HKEY_CURRENT_USER, kUser + "\\Applications\\0001", "UUID", 0x1101);
    SetDword(HKEY_CURRENT_USER, kUser + "\\Applications\\0001", "ComPortNumber", 10);
    SetDword(HKEY_CURRENT_USER, kUser + "\\Applications\\0001", "Auto", 1);
    const BYTE address[6] = {1, 2, 3, 4, 5, 6}, devClass[3] = {};
    const GUID serial = [] {
        GUID g;
        MakeBaseUuid16(0x1101, &g);
        return g;
    }();
    const GUID push = [] {
        GUID g;
        MakeBaseUuid16(0x1105, &g);
        return g;
    }();
    {
        CBTConnectionInfoCfg a("Phone serial", "Serial", serial, address, devClass, "Phone", 0);
        ASSERT_EQ(a.Write(), 0);
        CBTConnectionInfoCfg b("Phone push", "Push", push, address, devClass, "Phone", 0);
        ASSERT_EQ(b.Write(), 0);
    }
    UserConfigMigration();
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "ComPortNumber"), 0u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\Services\\0002", "ComPortNumber"), 9u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\Applications\\0001", "ComPortNumber"), 0u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\Applications\\0001", "Auto"), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Kelvorn\\Connections\\Phone serial"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Kelvorn\\Connections\\Phone push"));
}

TEST_F(StartupSteps, ARebuildCutShortIsRestoredFromTheCopyAtTheNextStart) {
    Install("2.0", 0, kStartMs - kDayMs);
    UserTree("1.0", kStartMs - 2 * kDayMs);
    // What a start that stopped after deleting the user's tree leaves: the whole copy, marked,
    // and a user tree holding part of the template.
    {
        HKEY from, to;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kUser.c_str(), 0, KEY_READ, &from), 0);
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kUserTreeCopyKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &to, nullptr),
                  0);
        ASSERT_EQ(CopyRegistryTree(from, to), 0);
        RegCloseKey(from);
        RegCloseKey(to);
        SetDword(HKEY_CURRENT_USER, kUserTreeCopyParent, kUserTreeCopyCompleteValue, 1);
        RegDeleteTreeA(HKEY_CURRENT_USER, kUser.c_str());
        SetText(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "Name", "Serial Port");
    }
    UserConfigMigration();
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, kUser + "\\Services\\0001", "Name"), "My Port");
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\General", "UserOnly"), 7u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser + "\\General", "TemplateOnly"), 5u);
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, kUser + "\\General", "KrxVERS"), "2.0");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserTreeCopyParent));

    // A copy that was never finished is dropped; the user's tree was not touched yet.
    SetText(HKEY_CURRENT_USER, std::string(kUserTreeCopyKey) + "\\General", "KrxVERS", "0.1");
    RecoverInterruptedRebuild();
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserTreeCopyParent));
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, kUser + "\\General", "KrxVERS"), "2.0");
}

TEST_F(StartupSteps, ShellFolderVerbFollowsTheFirstRunAndTheControlPanelSwitch) {
    struct Case {
        DWORD wizardOnStartup, controlPanelOnly;
        DWORD attributes;
        const char* command;  // null: no verb
    };
    const Case cases[] = {{1, 1, 0, "ShowWizard /mode:3"},
                          {0, 0, 0xA0000000u, "ShowWizard"},
                          {0, 1, 0xA0000000u, nullptr}};
    const std::string shellClass = std::string("Software\\Classes\\CLSID\\") + kSuiteShellFolderClassId;
    const std::string verbKey = shellClass + "\\Shell\\" + kDefaultShellFolderVerb + "\\Command";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wizardOnStartup * 10 + c.controlPanelOnly);
        CBTGeneralCfg user;
        user.Read();
        user.m_showSvcWizardOnStartup = c.wizardOnStartup;
        user.m_configViaControlPanelOnly = c.controlPanelOnly;
        ASSERT_EQ(user.Write(), 0);
        ShellFolderRegistration();
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, shellClass + "\\ShellFolder", "Attributes"),
                  c.attributes);
        auto command = GetText(HKEY_CURRENT_USER, verbKey, nullptr);
        ASSERT_EQ(command.has_value(), c.command != nullptr);
        if (command) {
            const std::string tail = std::string("/Lumbrae.dll,") + c.command;
            EXPECT_EQ(command->substr(command->size() - tail.size()), tail);
        }
    }
}

TEST_F(StartupSteps, SendToIntegrationsFollowTheInstalledPrograms) {
    CBTInstallCfg install;
    std::snprintf(install.m_installDir, sizeof install.m_installDir, "%s/", home_.path().c_str());
    ASSERT_EQ(install.Write(), 0);
    CBTInstallSendToCfg sendTo;
    sendTo.m_installSendToExplorer = 0;
    ASSERT_EQ(sendTo.Write(), 0);
    CBTSendToNotesCfg notes;
    notes.m_installed = 1;
    ASSERT_EQ(notes.Write(), 0);

    // Without the mail client its integration is marked not installed.
    InstallSendToIntegrations();
    ASSERT_EQ(notes.Read(), 0);
    EXPECT_EQ(notes.m_installed, 0u);
    EXPECT_EQ(Calls().find("SENDTO_NOTES_Install"), std::string::npos);

    // With it, its library installs the integration; the diagram program's start-up folder
    // gets the stencil.
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes", "Path", home_.path() + "/notes/");
    const std::string program = home_.path() + "/diagrams";
    fs::create_directories(program + "/start");
    SetText(HKEY_CURRENT_USER, "SOFTWARE\\Visio\\VIM", "InstallDir", program);
    SetText(HKEY_CURRENT_USER, "SOFTWARE\\Visio\\Visio 2000\\application", "StartUpPath",
            "start");
    std::ofstream(home_.path() + "/pelmont_visio2k.vsl") << "stencil";
    InstallSendToIntegrations();
    EXPECT_NE(Calls().find("SENDTO_NOTES_Install\n"), std::string::npos);
    std::ifstream copied(program + "/start/pelmont_visio2k.vsl");
    std::string text;
    copied >> text;
    EXPECT_EQ(text, "stencil");
}

namespace {

// A device record last seen `daysAgo` days before the fake today, of major class `major`.
void Device(BYTE last, int daysAgo, BYTE major) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime) -
                     static_cast<uint64_t>(daysAgo) * kDayMs * 10000;
    ft = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME seen;
    FileTimeToSystemTime(&ft, &seen);
    const BYTE address[6] = {0, 0, 0, 0, 0, last};
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(address, text);
    CBTDevCfg device(text);
    device.m_devClass[1] = major;
    device.m_timeStamp = DosDateOf(seen);
    ASSERT_EQ(device.Write(), 0);
}

bool HasDevice(BYTE last) {
    const BYTE address[6] = {0, 0, 0, 0, 0, last};
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(address, text);
    return KeyExists(HKEY_LOCAL_MACHINE, std::string(kDevicesRoot) + "\\" + text);
}

void SetAgingLimits(DWORD days, DWORD hidToKeep) {
    CBTGeneralCfg user;
    user.Read();
    user.m_deviceInactivityDuration = days;
    user.m_hidInactiveThreshold = hidToKeep;
    ASSERT_EQ(user.Write(), 0);
}

}  // namespace

TEST_F(StartupSteps, DevicesUnseenLongerThanTheLimitGoWithTheirAutomaticConnections) {
    SetAgingLimits(60, 6);
    Device(1, 61, 2);
    Device(2, 59, 2);
    Device(3, 60, 2);  // 60 days and half a day: older than the limit
    CBTAutoConnect entry(7);
    entry.m_bdAddr[5] = 1;
    ASSERT_EQ(entry.Write(), 0);
    AgeDeviceList();
    EXPECT_FALSE(HasDevice(1));
    EXPECT_TRUE(HasDevice(2));
    EXPECT_FALSE(HasDevice(3));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::string(kAutoConnectRoot) + "\\0007"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAutoConnectRoot) + "\\0007"));
    EXPECT_NE(Calls().find("SENDTO_DeleteUselessLinks 0 4\n"), std::string::npos);
    SYSTEMTIME now;
    GetSystemTime(&now);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kDevicesRoot, "TimeStamp"), DosDateOf(now));

    // Two days on, the 59-day device is over the limit too.
    clock_->Advance(2 * kDayMs);
    AgeDeviceList();
    EXPECT_FALSE(HasDevice(2));
}

TEST_F(StartupSteps, OnlyTheOldestHidDevicesOverTheThresholdAreRemoved) {
    StartInstaller();
    SetAgingLimits(60, 6);
    for (BYTE i = 1; i <= 8; ++i)
        Device(i, 60 + (9 - i), 5);  // device 1 is the oldest
    Device(9, 10, 5);                // recent: not counted
    const BYTE oldest[6] = {0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(InstallerRequestForDevice(kInstallerHidKeyboard, oldest));
    AgeDeviceList();
    for (BYTE i = 1; i <= 9; ++i)
        EXPECT_EQ(HasDevice(i), i > 2) << int(i);
    EXPECT_TRUE(installer::Load().hidDevices.empty());  // removed through the installer
    EXPECT_EQ(Calls().find("SENDTO_DeleteUselessLinks"), std::string::npos);
}

TEST_F(StartupSteps, ALimitOfZeroRemovesEveryDeviceOnceADayAndThenRestoresTheLimit) {
    struct Case {
        DWORD machineLimit;
        DWORD expectedLimit;
    };
    for (const Case c : {Case{0, 60}, Case{30, 30}}) {
        SCOPED_TRACE(c.machineLimit);
        SetAgingLimits(0, 6);
        CBTGeneralCfg machine;
        machine.SetHive(HKEY_LOCAL_MACHINE);
        machine.m_deviceInactivityDuration = c.machineLimit;
        ASSERT_EQ(machine.Write(), 0);
        Device(1, 1, 2);
        Device(2, 0, 5);
        AgeDeviceList();
        EXPECT_FALSE(HasDevice(1));
        EXPECT_FALSE(HasDevice(2));
        CBTGeneralCfg user;
        ASSERT_EQ(user.Read(), 0);
        EXPECT_EQ(user.m_deviceInactivityDuration, c.expectedLimit);

        // Set to 0 again on the same day, the aging waits for the next day.
        SetAgingLimits(0, 6);
        Device(3, 0, 2);
        AgeDeviceList();
        EXPECT_TRUE(HasDevice(3));
        clock_->Advance(kDayMs);
    }
}
