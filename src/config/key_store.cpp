#include "config/key_store.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kMachineFlag = CRYPT_MACHINE_KEYSET;

void PutU32(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

DWORD GetU32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// A heap buffer that is wiped before it is freed.
struct SecretBuffer {
    BYTE* data = nullptr;
    DWORD size = 0;
    explicit SecretBuffer(DWORD n) : data(new (std::nothrow) BYTE[n]), size(n) {}
    SecretBuffer(BYTE* adopted, DWORD n) : data(adopted), size(n) {}
    ~SecretBuffer() { Drop(); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    BYTE* Release() {
        BYTE* d = data;
        data = nullptr;
        return d;
    }
    void Drop() {
        if (data != nullptr) {
            SecureZeroMemory(data, size);
            delete[] data;
        }
        data = nullptr;
    }
};

// Acquires a key set's container; flags 0 (user) or CRYPT_MACHINE_KEYSET.
bool Acquire(DWORD flags, HCRYPTPROV& provider) {
    return CryptAcquireContextA(&provider, kKeyContainerName, kKeyProviderName, PROV_RSA_FULL,
                                flags) != FALSE;
}

DWORD CreateContainer(DWORD flags, const char* who) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, kKeyContainerName, kKeyProviderName, PROV_RSA_FULL,
                              flags | CRYPT_NEWKEYSET)) {
        DWORD e = GetLastError();
        BtDebugPrintf("%s: CryptAcquireContext failed.Error=%d (0x%x)\n", who, static_cast<int>(e),
                      e);
        return e;
    }
    CryptReleaseContext(provider, 0);
    return ERROR_SUCCESS;
}

int DeleteContainer(DWORD flags, const char* who) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, kKeyContainerName, kKeyProviderName, PROV_RSA_FULL,
                              flags | CRYPT_DELETEKEYSET)) {
        DWORD e = GetLastError();
        // A container that is not there (a first start) is nothing to report.
        if (e != NTE_BAD_KEYSET)
            BtDebugPrintf("%s: CryptAcquireContext failed.Error=%d(0x%x)\n", who,
                          static_cast<int>(e), e);
        return 0;
    }
    return 1;
}

}  // namespace

void BtDebugPrintf(const char* format, ...) {
    DWORD saved = GetLastError();
    char line[260];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n >= 0)
        std::fputs(line, stderr);
    SetLastError(saved);
}

DWORD BtInitializeMachineKeyContainer() {
    // The container's file mode (0640) takes the place of an access list: the host's own user
    // may change it, its group may use it, nobody else can read it.
    return CreateContainer(kMachineFlag, "BtInitializeMachineKeyContainer");
}

DWORD BtInitializeUserKeyContainer() {
    return CreateContainer(0, "BtInitializeUserKeyContainer");
}

int BtDeleteMachineKeyContainer() {
    return DeleteContainer(kMachineFlag, "BtDeleteMachineKeyContainer");
}

int BtDeleteUserKeyContainers() {
    return DeleteContainer(0, "BtDeleteUserKeyContainers");
}

int BtIsMachineKeyContainerExist() {
    HCRYPTPROV provider = 0;
    if (!Acquire(kMachineFlag, provider)) {
        DWORD e = GetLastError();
        BtDebugPrintf("BtIsMachineKeyContainerExist: CryptAcquireContext failed.Error=%d (0x%x)\n",
                      static_cast<int>(e), e);
        return 0;
    }
    CryptReleaseContext(provider, 0);
    return 1;
}

int BtIsUserKeyContainerExist() {
    HCRYPTPROV provider = 0;
    if (!Acquire(0, provider))
        return 0;
    CryptReleaseContext(provider, 0);
    return 1;
}

BYTE encryptKeyValue(bool userKeySet, BYTE*& buffer, DWORD& length) {
    DWORD flags = userKeySet ? 0 : kMachineFlag;
    if (buffer == nullptr && length != 0)
        return 0;
    HCRYPTPROV provider = 0;
    if (!Acquire(flags, provider)) {
        DWORD e = GetLastError();
        // Only a container that is not there (the first secret stored) is made, without a word;
        // any other failure (unreadable file, damaged key) is reported, since replacing the key
        // would lose every stored secret.
        if (e != NTE_BAD_KEYSET) {
            BtDebugPrintf(
                "encryptKeyValue: CryptAcquireContext failed. keyset=0x%x, Error=%d (0x%x)\n",
                flags, static_cast<int>(e), e);
            return 0;
        }
        DWORD made =
            userKeySet ? BtInitializeUserKeyContainer() : BtInitializeMachineKeyContainer();
        if ((made != ERROR_SUCCESS && made != NTE_EXISTS) || !Acquire(flags, provider)) {
            e = GetLastError();
            BtDebugPrintf("encryptKeyValue: CryptAcquireContext 2 failed. Error=%d (0x%x)\n",
                          static_cast<int>(e), e);
            return 0;
        }
    }
    const DWORD k = kSealedKeyPartSize;
    const DWORD e = length + kSealTagSize;
    if (length > 0xFFFFFFFFu - kSealedBlobHeaderSize - k - kSealTagSize) {
        CryptReleaseContext(provider, 0);
        return 0;
    }
    const DWORD t = kSealedBlobHeaderSize + k + e;
    SecretBuffer blob(t);
    BYTE result = 0;
    if (blob.data != nullptr) {
        PutU32(blob.data, t);
        PutU32(blob.data + 4, k);
        std::memcpy(blob.data + 8, kSealedKeyPartTag, sizeof kSealedKeyPartTag);
        PutU32(blob.data + 8 + k, e);
        // The lengths are authenticated along with the record.
        if (CryptSealData(provider, buffer, length, blob.data, 8, blob.data + 12,
                          blob.data + 12 + k)) {
            buffer = blob.Release();
            length = t;
            result = 1;
        }
    }
    CryptReleaseContext(provider, 0);
    return result;
}

BYTE decryptKeyValue(bool userKeySet, BYTE*& buffer, DWORD& length) {
    if (buffer == nullptr)
        return 0;
    HCRYPTPROV provider = 0;
    if (!Acquire(userKeySet ? 0 : kMachineFlag, provider))
        return 0;
    BYTE result = 0;
    const BYTE* in = buffer;
    const DWORD t = length;
    if (t >= kSealedBlobHeaderSize && GetU32(in) == t) {
        const DWORD k = GetU32(in + 4);
        if (k == kSealedKeyPartSize && k <= t - kSealedBlobHeaderSize &&
            std::memcmp(in + 8, kSealedKeyPartTag, sizeof kSealedKeyPartTag) == 0) {
            const DWORD e = GetU32(in + 8 + k);
            if (e == t - kSealedBlobHeaderSize - k && e >= kSealTagSize) {
                SecretBuffer plain(e - kSealTagSize == 0 ? 1 : e - kSealTagSize);
                BYTE extra[8];
                std::memcpy(extra, in, 8);
                if (plain.data != nullptr && CryptOpenSealedData(provider, in + 12, in + 12 + k, e,
                                                                 extra, sizeof extra, plain.data)) {
                    length = e - kSealTagSize;
                    buffer = plain.Release();
                    result = 1;
                }
            }
        }
    }
    CryptReleaseContext(provider, 0);
    return result;
}

LONG RegSetEncryptedValue(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD size) {
    const char* name = valueName != nullptr ? valueName : "";
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    const DWORD n = static_cast<DWORD>(std::strlen(name) + 1);
    if (size > 0x10000000u || n > 0x10000u)
        return ERROR_INVALID_PARAMETER;
    SecretBuffer record(12 + n + size);
    if (record.data == nullptr)
        return ERROR_OUTOFMEMORY;
    PutU32(record.data, type);
    PutU32(record.data + 4, n);
    std::memcpy(record.data + 8, name, n);
    PutU32(record.data + 8 + n, size);
    if (size != 0)
        std::memcpy(record.data + 12 + n, data, size);

    BYTE* blob = record.data;
    DWORD blobSize = record.size;
    if (!encryptKeyValue(key == HKEY_CURRENT_USER, blob, blobSize))
        return ERROR_ENCRYPTION_FAILED;
    LONG e = RegSetValueExA(key, name, reserved, REG_BINARY, blob, blobSize);
    delete[] blob;  // sealed: nothing secret left in it
    return e;
}

LONG RegQueryEncryptedValue(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    const char* name = valueName != nullptr ? valueName : "";
    DWORD storedSize = 0;
    LONG e = RegQueryValueExA(key, name, reserved, nullptr, nullptr, &storedSize);
    if (e != ERROR_SUCCESS)
        return e;
    SecretBuffer stored(storedSize == 0 ? 1 : storedSize);
    if (stored.data == nullptr)
        return ERROR_OUTOFMEMORY;
    DWORD storedType = 0;
    DWORD got = storedSize;
    e = RegQueryValueExA(key, name, reserved, &storedType, stored.data, &got);
    if (e == ERROR_MORE_DATA)
        return ERROR_DECRYPTION_FAILED;
    if (e != ERROR_SUCCESS)
        return e;
    if (storedType != REG_BINARY)
        return ERROR_DECRYPTION_FAILED;

    BYTE* plainData = stored.data;
    DWORD plainSize = got;
    if (!decryptKeyValue(key == HKEY_CURRENT_USER, plainData, plainSize))
        return ERROR_DECRYPTION_FAILED;
    SecretBuffer plain(plainData, plainSize);

    const BYTE* p = plain.data;
    DWORD left = plainSize;
    if (left < 4)
        return ERROR_DECRYPTION_FAILED;
    const DWORD recordType = GetU32(p);
    p += 4;
    left -= 4;
    if (left < 4)
        return ERROR_DECRYPTION_FAILED;
    const DWORD n = GetU32(p);
    p += 4;
    left -= 4;
    if (n != std::strlen(name) + 1 || left < n || std::memcmp(p, name, n) != 0)
        return ERROR_DECRYPTION_FAILED;
    p += n;
    left -= n;
    if (left < 4)
        return ERROR_DECRYPTION_FAILED;
    const DWORD d = GetU32(p);
    p += 4;
    left -= 4;
    if (left != d)
        return ERROR_DECRYPTION_FAILED;
    if (*size < d)
        return ERROR_MORE_DATA;
    if (type != nullptr)
        *type = recordType;
    if (data != nullptr && d != 0)
        std::memcpy(data, p, d);
    *size = d;
    return ERROR_SUCCESS;
}
