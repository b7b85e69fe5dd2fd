// Byte arrays of the automation interface: VARIANTs of VT_ARRAY|VT_UI1 holding a
// one-dimensional SAFEARRAY with lower bound 0, packed from and unpacked into native records.
#pragma once

#include "win32/com/com.h"

#include <cstddef>
#include <vector>

// What a packer raises when the array cannot be built.
struct OleException {
    HRESULT hr;
};

// A new array of `count` bytes copied from `data`; raises OleException(E_OUTOFMEMORY).
SAFEARRAY* BytesToSafeArray(const void* data, size_t count);
// The array's elements 0 to its upper bound; false (and no bytes) when they cannot be read.
bool SafeArrayToBytes(SAFEARRAY* array, std::vector<BYTE>* bytes);
// The bytes of a byte-array VARIANT; false when it holds no readable byte array.
bool VariantToBytes(const VARIANT& v, std::vector<BYTE>* bytes);
// Exactly `size` bytes for an argument read at a fixed size (address 6, class 3, name 248,
// UUID, PIN or link key 16). A missing array, or one shorter than the size, is E_INVALIDARG:
// the method must never read past what the client sent. Longer arrays give their first bytes.
HRESULT VariantToFixedBytes(const VARIANT& v, size_t size, BYTE* out);

inline constexpr size_t kBdAddrBytes = 6;
inline constexpr size_t kDevClassBytes = 3;
inline constexpr size_t kBdNameBytes = 248;
inline constexpr size_t kGuidBytes = 16;
inline constexpr size_t kLinkKeyBytes = 16;

// A VT_ARRAY|VT_UI1 VARIANT of `count` bytes; raises OleException.
void BytesToVariant(const void* data, size_t count, VARIANT* out);
inline void BdAddrToSafeArray(const BYTE* addr, VARIANT* out) {
    BytesToVariant(addr, kBdAddrBytes, out);
}
inline void DevClassToSafeArray(const BYTE* cls, VARIANT* out) {
    BytesToVariant(cls, kDevClassBytes, out);
}
inline void BdNameToSafeArray(const BYTE* name, VARIANT* out) {
    BytesToVariant(name, kBdNameBytes, out);
}
inline void GuidToSafeArray(const BYTE* uuid, VARIANT* out) {
    BytesToVariant(uuid, kGuidBytes, out);
}
inline void LinkKeyToSafeArray(const BYTE* key, VARIANT* out) {
    BytesToVariant(key, kLinkKeyBytes, out);
}
