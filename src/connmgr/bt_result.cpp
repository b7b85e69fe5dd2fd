#include "connmgr/bt_result.h"

BtResult AuthenticationStatusToResult(uint32_t hciStatus) {
    switch (hciStatus) {
        case 0x04:
            return BT_ERR_PAGE_TIMEOUT;
        case 0x05:
            return BT_ERR_AUTH_FAILED;
        case 0x08:
        case 0x10:
        case 0x22:
            return BT_ERR_AUTH_TIMEOUT;
        case 0x11:
        case 0x1A:
        case 0x20:
        case 0x29:
            return BT_ERR_UNSUPPORTED_FEATURE;
        case 0x17:
            return BT_ERR_REPEATED_ATTEMPTS;
        case 0x18:
            return BT_ERR_PAIRING_NOT_ALLOWED;
        default:
            return hciStatus;
    }
}
