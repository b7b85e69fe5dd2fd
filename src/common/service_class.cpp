#include "common/service_class.h"

#include "config/bt_cfg.h"
#include "platform/sdp_uuid.h"

#include <cstring>

WORD ShortServiceClass(const BYTE* uuid) {
    GUID guid;
    std::memcpy(&guid, uuid, sizeof guid);
    return static_cast<WORD>(SdpUuidShortValue(guid));
}

void SetShortServiceClass(BYTE* uuid, WORD value) {
    GUID guid;
    MakeBaseUuid16(value, &guid);
    std::memcpy(uuid, &guid, sizeof guid);
}

bool PeerMatches(const BYTE* have, const BYTE* asked) {
    return std::memcmp(asked, kAnyPeer, 6) == 0 || std::memcmp(have, asked, 6) == 0;
}
