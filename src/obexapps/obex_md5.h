// MD5 message digest (RFC 1321), for the digests of OBEX authentication.
#pragma once

#include <cstddef>

#include "win32/types.h"

inline constexpr size_t kMd5DigestSize = 16;

class Md5 {
  public:
    Md5();
    void Update(const void* data, size_t length);
    void Final(BYTE digest[kMd5DigestSize]);

  private:
    void Transform(const BYTE block[64]);
    DWORD state_[4];
    uint64_t bits_ = 0;
    BYTE buffer_[64];
    size_t used_ = 0;
};

// The digest of one byte string.
void Md5Digest(const void* data, size_t length, BYTE digest[kMd5DigestSize]);
