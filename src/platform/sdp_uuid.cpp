#include "platform/sdp_uuid.h"

bool IsBaseUuid(const GUID& uuid) {
    return uuid.Data2 == kBluetoothBaseUuid.Data2 && uuid.Data3 == kBluetoothBaseUuid.Data3 &&
           std::memcmp(uuid.Data4, kBluetoothBaseUuid.Data4, sizeof uuid.Data4) == 0;
}

void UuidToSdpUuid(const GUID& uuid, SdpUuid* out) {
    std::memset(out, 0, sizeof *out);
    if (IsBaseUuid(uuid) && uuid.Data1 < 0x10000) {
        out->len = 2;
        uint16_t v = static_cast<uint16_t>(uuid.Data1);
        std::memcpy(out->value, &v, sizeof v);
    } else if (IsBaseUuid(uuid)) {
        out->len = 4;
        std::memcpy(out->value, &uuid.Data1, sizeof uuid.Data1);
    } else {
        out->len = 16;
        uint8_t* p = out->value;
        for (int shift = 24; shift >= 0; shift -= 8)
            *p++ = static_cast<uint8_t>(uuid.Data1 >> shift);
        *p++ = static_cast<uint8_t>(uuid.Data2 >> 8);
        *p++ = static_cast<uint8_t>(uuid.Data2);
        *p++ = static_cast<uint8_t>(uuid.Data3 >> 8);
        *p++ = static_cast<uint8_t>(uuid.Data3);
        std::memcpy(p, uuid.Data4, sizeof uuid.Data4);
    }
}

uint32_t SdpUuidShortValue(const GUID& uuid) {
    return IsBaseUuid(uuid) ? uuid.Data1 : 0;
}

void SdpUuidToUuid(const SdpUuid& sdp, GUID* out) {
    switch (sdp.len) {
        case 2:
            MakeBaseUuid32(sdp.Uuid16(), out);
            return;
        case 4:
            MakeBaseUuid32(sdp.Uuid32(), out);
            return;
        default: {
            const uint8_t* p = sdp.value;
            out->Data1 = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                         (static_cast<uint32_t>(p[2]) << 8) | p[3];
            out->Data2 = static_cast<uint16_t>((p[4] << 8) | p[5]);
            out->Data3 = static_cast<uint16_t>((p[6] << 8) | p[7]);
            std::memcpy(out->Data4, p + 8, sizeof out->Data4);
            return;
        }
    }
}

void MakeBaseUuid32(uint32_t value, GUID* out) {
    *out = kBluetoothBaseUuid;
    out->Data1 = value;
}

bool IsAllOnesMask(const uint32_t mask[2]) {
    return mask[0] == 0xFFFFFFFFu && mask[1] == 0xFFFFFFFFu;
}
