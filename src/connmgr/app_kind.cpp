#include "connmgr/app_kind.h"

#include "drivers/interface/service_class.h"
#include "connmgr/bt_comif.h"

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
