// Key containers in the shape of the CryptoAPI calls the system makes. A container is a random
// 32-byte key in a file under MorvaneHomeDir()/keys (machine key set 0640, user key set 0600);
// data is sealed under it with XChaCha20-Poly1305, so anything altered fails to open.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"

using HCRYPTPROV = ULONG_PTR;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
inline constexpr DWORD CRYPT_NEWKEYSET = 0x08;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
inline constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
inline constexpr DWORD CRYPT_SILENT = 0x40;

// Errors that GetLastError reports after a failed call (HRESULT values as DWORD).
inline constexpr DWORD NTE_BAD_DATA = 0x80090005u;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
inline constexpr DWORD NTE_NO_MEMORY = 0x8009000Eu;
inline constexpr DWORD NTE_EXISTS = 0x8009000Fu;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016u;        // the container does not exist
inline constexpr DWORD NTE_KEYSET_ENTRY_BAD = 0x8009001Au;  // its file is not a key
inline constexpr DWORD NTE_FAIL = 0x80090020u;

inline constexpr DWORD kSealKeySize = 32;
inline constexpr DWORD kSealNonceSize = 24;
inline constexpr DWORD kSealTagSize = 16;

// Opens (flags 0 or CRYPT_MACHINE_KEYSET), creates (CRYPT_NEWKEYSET: NTE_EXISTS when it is
// there) or deletes (CRYPT_DELETEKEYSET: *provider becomes 0) the named container of a key
// set. A missing container is NTE_BAD_KEYSET; one that exists but cannot be read is reported
// with its own error (ERROR_ACCESS_DENIED, NTE_KEYSET_ENTRY_BAD) and left as it is.
BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                          DWORD providerType, DWORD flags);
// Wipes the key from memory and frees the handle.
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// Seals `plainSize` bytes with a fresh random nonce (written to nonce, kSealNonceSize bytes)
// into sealed (plainSize + kSealTagSize bytes). `extra` is authenticated but not encrypted.
BOOL CryptSealData(HCRYPTPROV provider, const BYTE* plain, DWORD plainSize, const BYTE* extra,
                   DWORD extraSize, BYTE* nonce, BYTE* sealed);
// Opens what CryptSealData made into plain (sealedSize - kSealTagSize bytes); FALSE with
// NTE_BAD_DATA when anything was altered or another key sealed it.
BOOL CryptOpenSealedData(HCRYPTPROV provider, const BYTE* nonce, const BYTE* sealed,
                         DWORD sealedSize, const BYTE* extra, DWORD extraSize, BYTE* plain);

// Overwrites memory that held a secret in a way the compiler cannot drop.
void SecureZeroMemory(void* data, size_t size);
