// The key store: registry values kept sealed under a key container, so that link keys, PINs
// and passwords never lie in the registry in the clear.
//
// A sealed value is a REG_BINARY blob (all integers little-endian u32):
//   0       T   total length of the blob, this field included (T = 12 + K + E)
//   4       K   length of the key part
//   8       key part: the format tag "XC20" and the 24-byte nonce of the sealing
//   8+K     E   length of the sealed part
//   12+K    the plain value record sealed with XChaCha20-Poly1305 (E = record length + 16)
// The plain value record:
//   0       registry type given by the writer
//   4       N   length of the value name including its NUL
//   8       the value name, NUL-terminated
//   8+N     D   data length
//   12+N    data
// The name inside the record must match the value's name byte for byte, so a blob copied under
// another name does not open.
#pragma once

#include "win32/crypt.h"
#include "win32/registry.h"

inline constexpr char kKeyContainerName[] = "Kelvorn Bluetooth Key Container Name";
inline constexpr char kKeyProviderName[] = "Microsoft Base Cryptographic Provider v1.0";

inline constexpr DWORD kSealedBlobHeaderSize = 12;  // T, K and E
inline constexpr DWORD kSealedKeyPartSize = 4 + kSealNonceSize;
inline constexpr BYTE kSealedKeyPartTag[4] = {'X', 'C', '2', '0'};

// Container management; the results are those the callers test.
DWORD BtInitializeMachineKeyContainer();  // 0, or the error of the failed step
DWORD BtInitializeUserKeyContainer();
int BtDeleteMachineKeyContainer();  // 1 deleted, 0 failed
int BtDeleteUserKeyContainers();
int BtIsMachineKeyContainerExist();  // 1 exists, 0 not
int BtIsUserKeyContainerExist();

// Seal or open a buffer in the chosen key set. On success buffer and length are replaced by a
// new buffer (owned by the caller, freed with delete[]); the caller's input stays its own.
// Sealing creates a missing container; a container that exists but cannot be opened is never
// replaced (that would make every stored secret unreadable): the call fails instead.
BYTE encryptKeyValue(bool userKeySet, BYTE*& buffer, DWORD& length);
BYTE decryptKeyValue(bool userKeySet, BYTE*& buffer, DWORD& length);

// Write and read a sealed value under an open key. The user key set is used only when key is
// HKEY_CURRENT_USER itself; every other handle uses the machine key set.
// Set: 0, 14, 6000 (ERROR_ENCRYPTION_FAILED) or the registry write's error.
// Query: 0, 2 for a missing value and other registry errors unchanged, 14, 234 when *size is
// smaller than the data (nothing copied, *size unchanged), 6001 for anything that does not open
// as a record of this name. type and data may be null; size is required.
LONG RegSetEncryptedValue(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD size);
LONG RegQueryEncryptedValue(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size);

// Formats a diagnostic line (at most 259 bytes) to the debug output, keeping GetLastError.
void BtDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
