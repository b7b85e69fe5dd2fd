#include "win32/crypt.h"

#include "win32/home.h"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Provider {
    unsigned char* key;  // kSealKeySize bytes of guarded sodium memory
};

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// $MORVANE_HOME/keys/<machine|user>/<container name in hex>.key; the name is hex-encoded so
// that no container name can reach outside the folder.
std::string ContainerPath(const char* container, bool machine, std::string* folder) {
    std::string dir = MorvaneHomeDir() + "/keys";
    mkdir(dir.c_str(), 0700);
    dir += machine ? "/machine" : "/user";
    mkdir(dir.c_str(), 0700);
    static const char kHex[] = "0123456789abcdef";
    std::string file;
    for (const char* p = container; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        file += kHex[c >> 4];
        file += kHex[c & 15];
    }
    if (folder != nullptr)
        *folder = dir;
    return dir + "/" + (file.empty() ? std::string("default") : file) + ".key";
}

DWORD ErrnoToError(int e) {
    switch (e) {
        case ENOENT:
            return NTE_BAD_KEYSET;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
            return NTE_NO_MEMORY;
        case ELOOP:
            return NTE_KEYSET_ENTRY_BAD;
        default:
            return NTE_FAIL;
    }
}

void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes a new key into a private temporary file and links it in under its final name, so a
// reader never sees a half-written container and two creators cannot both win.
DWORD CreateContainer(const std::string& path, const std::string& folder, bool machine) {
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return ErrnoToError(errno);
    unsigned char key[kSealKeySize];
    randombytes_buf(key, sizeof key);
    bool ok = fchmod(fd, machine ? 0640 : 0600) == 0 &&
              write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && fsync(fd) == 0;
    int writeErrno = errno;
    sodium_memzero(key, sizeof key);
    close(fd);
    if (!ok) {
        unlink(temp.c_str());
        return ErrnoToError(writeErrno);
    }
    int linked = link(temp.c_str(), path.c_str());
    int linkErrno = errno;
    unlink(temp.c_str());
    if (linked != 0)
        return linkErrno == EEXIST ? NTE_EXISTS : ErrnoToError(linkErrno);
    SyncFolder(folder);
    return ERROR_SUCCESS;
}

DWORD LoadContainer(const std::string& path, Provider*& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return ErrnoToError(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kSealKeySize) {
        close(fd);
        return NTE_KEYSET_ENTRY_BAD;
    }
    auto* key = static_cast<unsigned char*>(sodium_malloc(kSealKeySize));
    if (key == nullptr) {
        close(fd);
        return NTE_NO_MEMORY;
    }
    ssize_t n = read(fd, key, kSealKeySize);
    close(fd);
    if (n != static_cast<ssize_t>(kSealKeySize)) {
        sodium_free(key);
        return NTE_KEYSET_ENTRY_BAD;
    }
    out = new Provider{key};
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR, DWORD, DWORD flags) {
    if (provider == nullptr || container == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    if (!SodiumReady())
        return Fail(NTE_FAIL);
    if ((flags & CRYPT_NEWKEYSET) && (flags & CRYPT_DELETEKEYSET))
        return Fail(NTE_BAD_FLAGS);
    bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    std::string folder;
    std::string path = ContainerPath(container, machine, &folder);
    if (flags & CRYPT_DELETEKEYSET) {
        if (unlink(path.c_str()) != 0)
            return Fail(ErrnoToError(errno));
        SyncFolder(folder);
        return TRUE;
    }
    if (flags & CRYPT_NEWKEYSET) {
        if (DWORD e = CreateContainer(path, folder, machine))
            return Fail(e);
    }
    Provider* p = nullptr;
    if (DWORD e = LoadContainer(path, p))
        return Fail(e);
    *provider = reinterpret_cast<HCRYPTPROV>(p);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD) {
    if (provider == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    auto* p = reinterpret_cast<Provider*>(provider);
    sodium_free(p->key);  // wipes before freeing
    delete p;
    return TRUE;
}

BOOL CryptSealData(HCRYPTPROV provider, const BYTE* plain, DWORD plainSize, const BYTE* extra,
                   DWORD extraSize, BYTE* nonce, BYTE* sealed) {
    if (provider == 0 || nonce == nullptr || sealed == nullptr ||
        (plain == nullptr && plainSize != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    auto* p = reinterpret_cast<Provider*>(provider);
    randombytes_buf(nonce, kSealNonceSize);
    unsigned long long sealedSize = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed, &sealedSize, plain, plainSize, extra,
                                                   extraSize, nullptr, nonce, p->key) != 0)
        return Fail(NTE_FAIL);
    return TRUE;
}

BOOL CryptOpenSealedData(HCRYPTPROV provider, const BYTE* nonce, const BYTE* sealed,
                         DWORD sealedSize, const BYTE* extra, DWORD extraSize, BYTE* plain) {
    if (provider == 0 || nonce == nullptr || sealed == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (sealedSize < kSealTagSize)
        return Fail(NTE_BAD_DATA);
    auto* p = reinterpret_cast<Provider*>(provider);
    unsigned long long plainSize = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain, &plainSize, nullptr, sealed, sealedSize,
                                                   extra, extraSize, nonce, p->key) != 0)
        return Fail(NTE_BAD_DATA);
    return TRUE;
}

void SecureZeroMemory(void* data, size_t size) {
    sodium_memzero(data, size);
}
