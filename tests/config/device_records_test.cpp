// The device record, the link-key store and the per-user device record.
#include "config/cfg_paths.h"
#include "config/dev_per_user_cfg.h"
#include "config/device_cfg.h"
#include "config/key_store.h"
#include "config/link_keys.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

const BYTE kRemote[6] = {0x00, 0x0a, 0x95, 0x12, 0x34, 0x56};
constexpr char kRemoteText[] = "00:0a:95:12:34:56";
const BYTE kLocalA[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const BYTE kLocalB[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const BYTE kKey1[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const BYTE kKey2[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                        0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

const std::string kDeviceKey = std::string(kDevicesRoot) + "\\" + kRemoteText;
const std::string kEntryA = std::string(kLinkKeysRoot) + "\\" + kRemoteText + "\\11:22:33:44:55:66";

class DeviceRecords : public ::testing::Test {
  protected:
    static HKEY Key(HKEY hive, const std::string& path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    static bool Exists(HKEY hive, const std::string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    static bool HasValue(HKEY hive, const std::string& path, const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        bool has = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == 0;
        RegCloseKey(key);
        return has;
    }
    static std::vector<BYTE> Raw(HKEY hive, const std::string& path, const char* name) {
        HKEY key = Key(hive, path);
        DWORD size = 0;
        RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
        std::vector<BYTE> data(size);
        RegQueryValueExA(key, name, nullptr, nullptr, data.data(), &size);
        RegCloseKey(key);
        return data;
    }
    static void SetRaw(HKEY hive, const std::string& path, const char* name, DWORD type,
                       const std::vector<BYTE>& data) {
        HKEY key = Key(hive, path);
        RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
    static void SetVersion(const char* version) {
        HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\Install");
        RegSetValueExA(key, "VERSION", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       static_cast<DWORD>(std::strlen(version) + 1));
        RegCloseKey(key);
    }

    TempHome home_;
};

TEST_F(DeviceRecords, DeviceRecordFromAddressText) {
    CBTDevCfg dev(kRemoteText);
    EXPECT_STREQ(dev.Sub(), kRemoteText);
    EXPECT_EQ(dev.Hive(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(std::memcmp(dev.m_bdAddr, kRemote, 6), 0);
    EXPECT_EQ(dev.m_manufacturer, -1);
    EXPECT_EQ(dev.m_linkKeyPresent, 0u);
    EXPECT_STREQ(dev.m_name, "");

    // A record without a subkey is named after its address when written.
    CBTDevCfg unnamed(nullptr);
    std::memcpy(unnamed.m_bdAddr, kRemote, 6);
    ASSERT_EQ(unnamed.Write(), ERROR_SUCCESS);
    EXPECT_STREQ(unnamed.Sub(), kRemoteText);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kDeviceKey));
}

TEST_F(DeviceRecords, LinkKeyFlagDecidesWhetherTheKeyIsStoredOrDeleted) {
    CBTDevCfg dev(kRemoteText);
    std::memcpy(dev.m_linkKey, kKey1, 16);
    dev.m_linkKeyPresent = 1;
    const char16_t user[] = u"alice";
    std::memcpy(dev.m_pairedUserName, user, sizeof user);
    ASSERT_EQ(dev.Write(), ERROR_SUCCESS);

    // Sealed, not in the clear; the user name as UTF-16 with its terminator.
    auto sealed = Raw(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey");
    EXPECT_GT(sealed.size(), 16u);
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), kKey1, kKey1 + 16), sealed.end());
    auto name = Raw(HKEY_LOCAL_MACHINE, kDeviceKey, "PairedUserName");
    EXPECT_EQ(name, std::vector<BYTE>({'a', 0, 'l', 0, 'i', 0, 'c', 0, 'e', 0, 0, 0}));

    CBTDevCfg back(kRemoteText);
    ASSERT_EQ(back.Read(), ERROR_SUCCESS);
    EXPECT_EQ(back.m_linkKeyPresent, 1u);
    EXPECT_EQ(std::memcmp(back.m_linkKey, kKey1, 16), 0);

    back.m_linkKeyPresent = 0;
    ASSERT_EQ(back.Write(), ERROR_SUCCESS);
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey"));
}

TEST_F(DeviceRecords, UnreadableLinkKeyInTheDeviceRecordReadsAsUnpaired) {
    struct Case {
        const char* label;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {"plain 16 bytes", REG_BINARY, std::vector<BYTE>(kKey1, kKey1 + 16)},
        {"text", REG_SZ, {'k', 'e', 'y', 0}},
        {"truncated blob", REG_BINARY, {12, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetRaw(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey", c.type, c.data);
        CBTDevCfg dev(kRemoteText);
        std::memset(dev.m_linkKey, 0x77, 16);
        dev.m_linkKeyPresent = 1;
        ASSERT_EQ(dev.Read(), ERROR_SUCCESS);
        EXPECT_EQ(dev.m_linkKeyPresent, 0u);
        EXPECT_EQ(std::vector<BYTE>(dev.m_linkKey, dev.m_linkKey + 16), std::vector<BYTE>(16, 0));
    }
}

TEST_F(DeviceRecords, NamesFromTheUserAndFromTheDevice) {
    CBTDevCfg dev(kRemoteText);
    std::strcpy(dev.m_name, "Phone");
    // Reported by the device while the user has not renamed it: the shown name changes.
    EXPECT_EQ(dev.SetRemoteName("Phone"), 0);
    EXPECT_EQ(dev.SetRemoteName("Phone 2"), 1);
    EXPECT_STREQ(dev.m_name, "Phone 2");
    EXPECT_STREQ(dev.m_remoteName, "");

    // A rename keeps the device's own name; later reports change only that.
    EXPECT_EQ(dev.SetName("My phone"), 1);
    EXPECT_STREQ(dev.m_name, "My phone");
    EXPECT_STREQ(dev.m_remoteName, "Phone 2");
    EXPECT_EQ(dev.SetRemoteName("Phone 3"), 1);
    EXPECT_STREQ(dev.m_name, "My phone");
    EXPECT_STREQ(dev.m_remoteName, "Phone 3");

    std::string longName(400, 'x');
    EXPECT_EQ(dev.SetName(longName.c_str()), 1);
    EXPECT_EQ(std::strlen(dev.m_name), 247u);
}

TEST_F(DeviceRecords, LinkKeysAreKeptPerLocalAndRemotePair) {
    ASSERT_EQ(StoreLinkKey(kRemote, kLocalA, kKey1, u"alice"), ERROR_SUCCESS);
    ASSERT_EQ(StoreLinkKey(kRemote, kLocalB, kKey2, nullptr), ERROR_SUCCESS);

    BYTE key[16] = {};
    ASSERT_TRUE(GetLinkKey(kRemote, kLocalA, key));
    EXPECT_EQ(std::memcmp(key, kKey1, 16), 0);
    ASSERT_TRUE(GetLinkKey(kRemote, kLocalB, key));
    EXPECT_EQ(std::memcmp(key, kKey2, 16), 0);
    EXPECT_FALSE(GetLinkKey(kLocalA, kLocalB, key));
    EXPECT_TRUE(IsDevicePaired(kRemote, kLocalA));

    auto sealed = Raw(HKEY_LOCAL_MACHINE, kEntryA, "LinkKey");
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), kKey1, kKey1 + 16), sealed.end());
    auto name = Raw(HKEY_LOCAL_MACHINE, kEntryA, "PairedUserName");
    EXPECT_EQ(name.size(), 12u);

    // The device record holds the last stored key and the paired flag, ready for the radio.
    CBTDevCfg dev(kRemoteText);
    ASSERT_EQ(dev.Read(), ERROR_SUCCESS);
    EXPECT_EQ(dev.m_linkKeyPresent, 1u);
    EXPECT_EQ(std::memcmp(dev.m_linkKey, kKey2, 16), 0);

    // A new pairing replaces the pair's key.
    ASSERT_EQ(StoreLinkKey(kRemote, kLocalA, kKey2, nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(GetLinkKey(kRemote, kLocalA, key));
    EXPECT_EQ(std::memcmp(key, kKey2, 16), 0);

    // Unbonding one pair leaves the other and the remote device's key.
    EXPECT_EQ(DeleteLinkKey(kRemote, kLocalA), ERROR_SUCCESS);
    EXPECT_FALSE(IsDevicePaired(kRemote, kLocalA));
    EXPECT_TRUE(IsDevicePaired(kRemote, kLocalB));
    ASSERT_EQ(dev.Read(), ERROR_SUCCESS);
    EXPECT_EQ(dev.m_linkKeyPresent, 0u);
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey"));

    EXPECT_EQ(DeleteAllLinkKeys(kRemote), ERROR_SUCCESS);
    EXPECT_FALSE(IsDevicePaired(kRemote, kLocalB));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, std::string(kLinkKeysRoot) + "\\" + kRemoteText));
}

TEST_F(DeviceRecords, OnlyAnUnreadableKeyRemovesThePairing) {
    BYTE key[16];
    struct Case {
        const char* label;
        std::function<void()> spoil;
        bool removed;
    };
    const Case cases[] = {
        {"tampered blob",
         [] {
             auto blob = Raw(HKEY_LOCAL_MACHINE, kEntryA, "LinkKey");
             blob.back() ^= 0x01;
             SetRaw(HKEY_LOCAL_MACHINE, kEntryA, "LinkKey", REG_BINARY, blob);
         },
         true},
        {"plain key",
         [] {
             SetRaw(HKEY_LOCAL_MACHINE, kEntryA, "LinkKey", REG_BINARY,
                    std::vector<BYTE>(kKey1, kKey1 + 16));
         },
         true},
        {"value missing",
         [] {
             HKEY k = Key(HKEY_LOCAL_MACHINE, kEntryA);
             RegDeleteValueA(k, "LinkKey");
             RegCloseKey(k);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(StoreLinkKey(kRemote, kLocalA, kKey1, nullptr), ERROR_SUCCESS);
        c.spoil();
        if (c.removed) {
            HKEY entry = Key(HKEY_LOCAL_MACHINE, kEntryA);
            DWORD size = 16;
            EXPECT_EQ(RegQueryEncryptedValue(entry, "LinkKey", nullptr, nullptr, key, &size),
                      ERROR_DECRYPTION_FAILED);
            RegCloseKey(entry);
        }
        EXPECT_FALSE(GetLinkKey(kRemote, kLocalA, key));
        EXPECT_EQ(Exists(HKEY_LOCAL_MACHINE, kEntryA), !c.removed);
        CBTDevCfg dev(kRemoteText);
        dev.Read();
        EXPECT_EQ(dev.m_linkKeyPresent, c.removed ? 0u : 1u);
        DeleteAllLinkKeys(kRemote);
    }
}

TEST_F(DeviceRecords, AnUnusableKeyContainerLeavesThePairingAlone) {
    ASSERT_EQ(StoreLinkKey(kRemote, kLocalA, kKey1, nullptr), ERROR_SUCCESS);
    // The container's key file is damaged: nothing opens, but nothing is lost for good either.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(home_.path() + "/keys")) {
        if (!entry.is_regular_file())
            continue;
        std::filesystem::resize_file(entry.path(), 3);
    }
    BYTE key[16];
    EXPECT_FALSE(GetLinkKey(kRemote, kLocalA, key));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kEntryA));
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey"));
}

TEST_F(DeviceRecords, OlderInstallationsAnswerPairedFromTheDeviceRecord) {
    CBTDevCfg dev(kRemoteText);
    std::memcpy(dev.m_linkKey, kKey1, 16);
    dev.m_linkKeyPresent = 1;
    ASSERT_EQ(dev.Write(), ERROR_SUCCESS);

    struct Case {
        const char* version;
        BOOL paired;
    } cases[] = {{"4.0.1", TRUE}, {"5.0", FALSE}, {"", TRUE}, {"x", TRUE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        SetVersion(c.version);
        EXPECT_EQ(IsDevicePaired(kRemote, kLocalA), c.paired);
    }
}

TEST_F(DeviceRecords, PerUserCredentialsAndTrustMask) {
    CBTDevPerUserCfg user(kRemoteText);
    std::strcpy(user.m_obexUserId, "alice");
    std::strcpy(user.m_obexPassword, "a-long-password");
    ASSERT_EQ(user.Write(), ERROR_SUCCESS);

    // Cleared credentials leave no byte of the old ones in the stored fields.
    CBTDevPerUserCfg again(kRemoteText);
    ASSERT_EQ(again.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(again.m_obexPassword, "a-long-password");
    again.m_obexPassword[0] = '\0';  // the way a caller empties a text field
    ASSERT_EQ(again.Write(), ERROR_SUCCESS);
    HKEY key = Key(HKEY_CURRENT_USER, kDeviceKey);
    char stored[260];
    DWORD size = sizeof stored;
    ASSERT_EQ(RegQueryEncryptedValue(key, "OAPPAuthenticationPassword", nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(stored), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 260u);
    EXPECT_EQ(std::vector<char>(stored, stored + 260), std::vector<char>(260, 0));
    again.ClearObexCredentials();
    EXPECT_EQ(std::vector<char>(again.m_obexUserId, again.m_obexUserId + 260),
              std::vector<char>(260, 0));
    RegCloseKey(key);

    // The mask is read and written by its own operations only.
    CBTDevPerUserCfg fresh("01:02:03:04:05:06");
    EXPECT_EQ(fresh.ReadTrustedMask(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fresh.WriteTrustedMask(0xFFFFFFFF, 0xFFFFFFFF), ERROR_SUCCESS);
    CBTDevPerUserCfg mask("01:02:03:04:05:06");
    ASSERT_EQ(mask.ReadTrustedMask(), ERROR_SUCCESS);
    EXPECT_EQ(mask.m_trustedMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(mask.m_trustedMask[1], 0xFFFFFFFFu);
    EXPECT_TRUE(IsDeviceTrustedForAllServices("01:02:03:04:05:06"));
    mask.WriteTrustedMask(0x40, 0);
    EXPECT_FALSE(IsDeviceTrustedForAllServices("01:02:03:04:05:06"));
    EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, std::string(kDevicesRoot) + "\\01:02:03:04:05:06",
                          "OAPPAuthenticationUserId"));

    const BYTE other[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(DeletePerUserDeviceRecord(other), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, kDeviceKey));
    EXPECT_EQ(DeleteAllPerUserDevices(), 1);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kDevicesRoot));
}

}  // namespace
