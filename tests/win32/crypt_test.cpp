#include "win32/crypt.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

class Crypt : public ::testing::Test {
  protected:
    static BOOL Acquire(HCRYPTPROV* p, const char* name, DWORD flags) {
        return CryptAcquireContextA(p, name, nullptr, PROV_RSA_FULL, flags);
    }
    TempHome home_;
};

TEST_F(Crypt, ContainerLifecycle) {
    HCRYPTPROV p = 0;
    EXPECT_FALSE(Acquire(&p, "box", CRYPT_MACHINE_KEYSET));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_TRUE(Acquire(&p, "box", CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET));
    EXPECT_TRUE(CryptReleaseContext(p, 0));
    EXPECT_FALSE(Acquire(&p, "box", CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    // The user key set is a separate place.
    EXPECT_FALSE(Acquire(&p, "box", 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    // A name cannot lead outside the key folder.
    ASSERT_TRUE(Acquire(&p, "../../escape", CRYPT_NEWKEYSET));
    CryptReleaseContext(p, 0);
    EXPECT_FALSE(std::filesystem::exists(home_.path() + "/escape.key"));

    ASSERT_TRUE(Acquire(&p, "box", CRYPT_MACHINE_KEYSET | CRYPT_DELETEKEYSET));
    EXPECT_EQ(p, 0u);
    EXPECT_FALSE(Acquire(&p, "box", CRYPT_MACHINE_KEYSET));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(Crypt, SealedDataOpensOnlyWithItsKeyAndExtra) {
    HCRYPTPROV a = 0, b = 0;
    ASSERT_TRUE(Acquire(&a, "a", CRYPT_NEWKEYSET));
    ASSERT_TRUE(Acquire(&b, "b", CRYPT_NEWKEYSET));
    const BYTE plain[5] = {'h', 'e', 'l', 'l', 'o'};
    const BYTE extra[3] = {1, 2, 3};
    BYTE nonce[kSealNonceSize];
    BYTE sealed[sizeof plain + kSealTagSize];
    ASSERT_TRUE(CryptSealData(a, plain, sizeof plain, extra, sizeof extra, nonce, sealed));

    BYTE out[sizeof plain] = {};
    EXPECT_TRUE(CryptOpenSealedData(a, nonce, sealed, sizeof sealed, extra, sizeof extra, out));
    EXPECT_EQ(std::memcmp(out, plain, sizeof plain), 0);
    EXPECT_FALSE(CryptOpenSealedData(b, nonce, sealed, sizeof sealed, extra, sizeof extra, out));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    const BYTE otherExtra[3] = {1, 2, 4};
    EXPECT_FALSE(
        CryptOpenSealedData(a, nonce, sealed, sizeof sealed, otherExtra, sizeof extra, out));
    EXPECT_FALSE(CryptOpenSealedData(a, nonce, sealed, kSealTagSize - 1, extra, sizeof extra, out));
    CryptReleaseContext(a, 0);
    CryptReleaseContext(b, 0);
}

}  // namespace
