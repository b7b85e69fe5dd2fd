// The stack's UUID record and its conversions to and from 128-bit UUIDs in GUID layout.
// Short forms (16 and 32 bits) lie on the Bluetooth base UUID
// 00000000-0000-1000-8000-00805F9B34FB, whose Data1 holds the short value.
#pragma once

#include "config/base_uuid.h"
#include "win32/types.h"

#include <cstdint>
#include <cstring>

struct SdpUuid {
    uint16_t len;       // 0: 2, 4 or 16
    uint8_t value[16];  // 2: host-order u16 or u32 at the start, or 16 big-endian bytes

    uint16_t Uuid16() const {
        uint16_t v;
        std::memcpy(&v, value, sizeof v);
        return v;
    }
    uint32_t Uuid32() const {
        uint32_t v;
        std::memcpy(&v, value, sizeof v);
        return v;
    }
};
static_assert(sizeof(SdpUuid) == 18);


// True when Data2, Data3 and Data4 are the base UUID's, whatever Data1 holds.
bool IsBaseUuid(const GUID& uuid);
// Length 2 for a base UUID with Data1 below 0x10000, 4 for a larger Data1, else 16.
void UuidToSdpUuid(const GUID& uuid, SdpUuid* out);
// Data1 of a base UUID, else 0 (the base UUID itself also gives 0).
uint32_t SdpUuidShortValue(const GUID& uuid);
// The 128-bit form: short values on the base UUID; any length other than 2 or 4 reads the 16
// value bytes back in big-endian order.
void SdpUuidToUuid(const SdpUuid& sdp, GUID* out);
void MakeBaseUuid32(uint32_t value, GUID* out);
// True when both words of a trusted-service mask are 0xFFFFFFFF (trusted for every service).
bool IsAllOnesMask(const uint32_t mask[2]);
