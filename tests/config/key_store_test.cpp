#include "config/key_store.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const BYTE kLinkKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

class KeyStore : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\BTConfig\\Devices\\d", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  0);
    }
    void TearDown() override { RegCloseKey(key_); }

    std::string Container(bool machine) const {
        std::string hex;
        char buf[3];
        for (const char* p = kKeyContainerName; *p; ++p) {
            std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(*p));
            hex += buf;
        }
        return home_.path() + (machine ? "/keys/machine/" : "/keys/user/") + hex + ".key";
    }
    std::vector<BYTE> Raw(const char* name) const {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key_, name, nullptr, nullptr, nullptr, &size), 0);
        std::vector<BYTE> raw(size);
        EXPECT_EQ(RegQueryValueExA(key_, name, nullptr, nullptr, raw.data(), &size), 0);
        return raw;
    }
    void PutRaw(const char* name, const std::vector<BYTE>& raw, DWORD type = REG_BINARY) {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, raw.data(), static_cast<DWORD>(raw.size())),
                  0);
    }
    LONG ReadBack(const char* name, std::vector<BYTE>& out, DWORD* type = nullptr) {
        out.assign(64, 0);
        DWORD size = static_cast<DWORD>(out.size());
        LONG e = RegQueryEncryptedValue(key_, name, nullptr, type, out.data(), &size);
        if (e == 0)
            out.resize(size);
        return e;
    }

    TempHome home_;
    HKEY key_ = nullptr;
};

TEST_F(KeyStore, SealedValueOpensAgainAndKeepsTheBlobShape) {
    ASSERT_EQ(RegSetEncryptedValue(key_, "LinkKey", 0, REG_BINARY, kLinkKey, 16), ERROR_SUCCESS);
    std::vector<BYTE> raw = Raw("LinkKey");
    // 12 + 8 + 16 = 36 bytes of record, sealed with a 16-byte tag, behind T, K, key part, E.
    ASSERT_EQ(raw.size(), 12u + kSealedKeyPartSize + 36u + 16u);
    auto u32 = [&](size_t at) {
        return raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16 | raw[at + 3] << 24;
    };
    EXPECT_EQ(static_cast<size_t>(u32(0)), raw.size());
    EXPECT_EQ(u32(4), static_cast<int>(kSealedKeyPartSize));
    EXPECT_EQ(u32(8 + kSealedKeyPartSize), 52);
    EXPECT_EQ(std::search(raw.begin(), raw.end(), kLinkKey, kLinkKey + 16), raw.end());

    std::vector<BYTE> out;
    DWORD type = 0;
    ASSERT_EQ(ReadBack("LinkKey", out, &type), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(out, std::vector<BYTE>(kLinkKey, kLinkKey + 16));

    // Sealing twice never gives the same blob (fresh nonce each time).
    ASSERT_EQ(RegSetEncryptedValue(key_, "LinkKey", 0, REG_BINARY, kLinkKey, 16), ERROR_SUCCESS);
    EXPECT_NE(Raw("LinkKey"), raw);
}

TEST_F(KeyStore, SizeRules) {
    const char pin[] = "1234";
    ASSERT_EQ(RegSetEncryptedValue(key_, "PinCode", 0, REG_SZ, reinterpret_cast<const BYTE*>(pin),
                                   sizeof pin),
              0);
    BYTE small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryEncryptedValue(key_, "PinCode", nullptr, nullptr, small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);  // unchanged
    EXPECT_EQ(small[0], 0xEE);
    size = 100;
    EXPECT_EQ(RegQueryEncryptedValue(key_, "PinCode", nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(RegQueryEncryptedValue(key_, "PinCode", nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    size = 16;
    EXPECT_EQ(RegQueryEncryptedValue(key_, "Missing", nullptr, nullptr, small, &size),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(KeyStore, AnythingThatDoesNotOpenIs6001) {
    ASSERT_EQ(RegSetEncryptedValue(key_, "LinkKey", 0, REG_BINARY, kLinkKey, 16), 0);
    const std::vector<BYTE> good = Raw("LinkKey");
    std::vector<std::pair<std::string, std::vector<BYTE>>> cases;
    for (size_t at :
         {size_t{0}, size_t{4}, size_t{9}, size_t{12} + 4, good.size() - 40, good.size() - 1}) {
        auto bad = good;
        bad[at] ^= 0x01;
        cases.emplace_back("byte " + std::to_string(at) + " flipped", bad);
    }
    cases.emplace_back("truncated", std::vector<BYTE>(good.begin(), good.end() - 1));
    cases.emplace_back("shorter than a header", std::vector<BYTE>(good.begin(), good.begin() + 11));
    cases.emplace_back("empty", std::vector<BYTE>{});
    cases.emplace_back("plain link key", std::vector<BYTE>(kLinkKey, kLinkKey + 16));
    for (const auto& [what, blob] : cases) {
        PutRaw("LinkKey", blob);
        std::vector<BYTE> out;
        EXPECT_EQ(ReadBack("LinkKey", out), ERROR_DECRYPTION_FAILED) << what;
    }
    // A good blob under another name, or stored with another registry type.
    PutRaw("Other", good);
    std::vector<BYTE> out;
    EXPECT_EQ(ReadBack("Other", out), ERROR_DECRYPTION_FAILED);
    EXPECT_EQ(ReadBack("LINKKEY", out), ERROR_DECRYPTION_FAILED);  // the name matches exactly
    PutRaw("LinkKey", good, REG_SZ);
    EXPECT_EQ(ReadBack("LinkKey", out), ERROR_DECRYPTION_FAILED);
    PutRaw("LinkKey", good);
    EXPECT_EQ(ReadBack("LinkKey", out), ERROR_SUCCESS);
}

TEST_F(KeyStore, MissingContainerIsCreatedWithItsMode) {
    EXPECT_EQ(BtIsMachineKeyContainerExist(), 0);
    ASSERT_EQ(RegSetEncryptedValue(key_, "LinkKey", 0, REG_BINARY, kLinkKey, 16), 0);
    struct stat st {};
    ASSERT_EQ(stat(Container(true).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(BtIsMachineKeyContainerExist(), 1);
    EXPECT_EQ(BtInitializeMachineKeyContainer(), NTE_EXISTS);

    // Only the predefined HKEY_CURRENT_USER handle itself selects the user key set.
    const BYTE mask[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(RegSetEncryptedValue(HKEY_CURRENT_USER, "TrustedMaskUser", 0, REG_BINARY, mask, 8),
              0);
    ASSERT_EQ(stat(Container(false).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    BYTE out[8];
    DWORD size = sizeof out;
    EXPECT_EQ(
        RegQueryEncryptedValue(HKEY_CURRENT_USER, "TrustedMaskUser", nullptr, nullptr, out, &size),
        0);
    HKEY same = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &same), 0);
    size = sizeof out;
    EXPECT_EQ(RegQueryEncryptedValue(same, "TrustedMaskUser", nullptr, nullptr, out, &size),
              ERROR_DECRYPTION_FAILED);
    RegCloseKey(same);
}

TEST_F(KeyStore, DeletedContainerComesBackWithANewKey) {
    ASSERT_EQ(RegSetEncryptedValue(key_, "Old", 0, REG_BINARY, kLinkKey, 16), 0);
    EXPECT_EQ(BtDeleteMachineKeyContainer(), 1);
    EXPECT_EQ(BtDeleteMachineKeyContainer(), 0);
    std::vector<BYTE> out;
    EXPECT_EQ(ReadBack("Old", out), ERROR_DECRYPTION_FAILED);  // no container: nothing opens
    ASSERT_EQ(RegSetEncryptedValue(key_, "New", 0, REG_BINARY, kLinkKey, 16), 0);
    EXPECT_EQ(ReadBack("New", out), ERROR_SUCCESS);
    EXPECT_EQ(ReadBack("Old", out), ERROR_DECRYPTION_FAILED);
}

TEST_F(KeyStore, FirstStartMakesTheContainersWithoutAWord) {
    // What a host's first start does: clears the user's containers, then stores secrets in both
    // key sets. Nothing is there yet, and none of it is a failure to log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(BtDeleteUserKeyContainers(), 0);  // nothing to delete
    EXPECT_EQ(RegSetEncryptedValue(key_, "LinkKey", 0, REG_BINARY, kLinkKey, 16), 0);
    const BYTE mask[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(RegSetEncryptedValue(HKEY_CURRENT_USER, "TrustedMaskUser", 0, REG_BINARY, mask, 8),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(BtIsMachineKeyContainerExist(), 1);
    EXPECT_EQ(BtIsUserKeyContainerExist(), 1);
}

TEST_F(KeyStore, UnreadableContainerIsLeftAlone) {
    ASSERT_EQ(RegSetEncryptedValue(key_, "LinkKey", 0, REG_BINARY, kLinkKey, 16), 0);
    // The container file damaged (here: cut short); it must be reported, not replaced.
    std::string path = Container(true);
    std::filesystem::resize_file(path, 31);
    auto content = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = content();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSetEncryptedValue(key_, "Another", 0, REG_BINARY, kLinkKey, 16),
              static_cast<LONG>(ERROR_ENCRYPTION_FAILED));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("encryptKeyValue: CryptAcquireContext"),
              std::string::npos)
        << "a damaged container is reported";
    std::vector<BYTE> out;
    EXPECT_EQ(ReadBack("LinkKey", out), ERROR_DECRYPTION_FAILED);
    EXPECT_EQ(content(), before);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key_, "Another", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
