#include "connmgr/service_class.h"

#include "drivers/interface/service_class.h"
#include "config/bt_cfg.h"
#include "connmgr/bt_comif.h"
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

DWORD AppKindFromUuid(WORD uuid16) {
    switch (uuid16) {
        case UUID_SERIAL_PORT:
            return kPortSerialClient;
        case UUID_LAN_ACCESS:
            return kPortLanClient;
        case UUID_DIALUP:
            return kPortDialupClient;
        case UUID_FAX:
            return kPortFaxClient;
        default:
            return kPortEmpty;
    }
}
