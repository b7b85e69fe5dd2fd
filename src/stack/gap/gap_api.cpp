// GAP's synchronous operations: accessibility, the class of device field by field, pairing and
// security pass-throughs, and the mapping of BTM results to GAP results.
#include "stack/btm/btm_requests.h"
#include "stack/gap/gap_api.h"
#include "stack/gap/gap_trace.h"

namespace {

constexpr WORD kServiceMask = 0xFFE0;

GapDevClass FromCached() {
    const BYTE* cls = BTM_GetCachedDeviceClass();
    GapDevClass cod{};
    cod.service = static_cast<WORD>((cls[0] << 8) | (cls[1] & 0xE0));
    cod.major = cls[1] & 0x1F;
    cod.minor = cls[2] & 0xFC;
    return cod;
}

}  // namespace

WORD GAP_MapBtmStatus(WORD btmStatus) {
    switch (btmStatus) {
        case 0:
            return GAP_SUCCESS;
        case 1:
            return GAP_CMD_INITIATED;
        case 2:
            return GAP_BUSY;
        case 3:
            return GAP_ERR_PROCESSING;
        case 4:
        case 5:
            return GAP_BAD_ARGUMENT;
        case 6:
            return GAP_DEVICE_NOT_UP;
        case 7:
            return GAP_BAD_BD_ADDR;
        case 8:
            return GAP_ERR_TIMEOUT;
        default:
            return GAP_ERR_PROCESSING;
    }
}

WORD GAP_SetDiscoverability(WORD mode, WORD window, WORD interval, WORD fourth) {
    return GAP_MapBtmStatus(BTM_SetDiscoverability(mode, window, interval, fourth));
}

WORD GAP_ReadDiscoverability(WORD* window, WORD* interval) {
    return BTM_ReadDiscoverability(window, interval);
}

WORD GAP_SetConnectability(WORD mode, WORD window, WORD interval, WORD fourth) {
    return GAP_MapBtmStatus(BTM_SetConnectability(mode, window, interval, fourth));
}

WORD GAP_ReadConnectability(WORD* window, WORD* interval) {
    return BTM_ReadConnectability(window, interval);
}

WORD GAP_SetDeviceClass(GapDevClass* cod, BYTE command) {
    if (!cod)
        return GAP_BAD_ARGUMENT;
    GapDevClass cls = FromCached();
    const auto majorMinor = [&] {
        cls.minor = cod->minor & 0xFC;
        cls.major = cod->major & 0x1F;
    };
    switch (command) {
        case GAP_SET_COD_MAJOR_MINOR:
            majorMinor();
            break;
        case GAP_SET_COD_SERVICE_CLASS:
            cod->service &= kServiceMask;
            cls.service |= cod->service;
            break;
        case GAP_CLR_COD_SERVICE_CLASS:
            cod->service &= kServiceMask;
            cls.service &= static_cast<WORD>(~cod->service);
            break;
        case GAP_SET_COD_ALL:
            majorMinor();
            cod->service &= kServiceMask;
            cls.service |= cod->service;
            break;
        case GAP_INIT_COD:
            majorMinor();
            cod->service &= kServiceMask;
            cls.service = cod->service;
            break;
        default:
            return GAP_BAD_ARGUMENT;
    }
    const BYTE bytes[DEV_CLASS_LEN] = {static_cast<BYTE>(cls.service >> 8),
                                       static_cast<BYTE>((cls.service & 0xE0) + cls.major),
                                       cls.minor};
    return GAP_MapBtmStatus(BTM_SetDeviceClass(bytes));
}

WORD GAP_DeviceClassRead(GapDevClass* cod) {
    if (cod)
        *cod = FromCached();
    return GAP_SUCCESS;
}

WORD GAP_SetPairableMode(WORD mode, BYTE connectOnlyPaired) {
    switch (mode) {
        case 1: {
            const WORD result = GAP_MapBtmStatus(BTM_SetConnectability(1, 1, 0, 0));
            if (result != GAP_SUCCESS)
                return result;
            BTM_SetPairableMode(1, connectOnlyPaired);
            return GAP_SUCCESS;
        }
        case 0:
            BTM_SetPairableMode(0, connectOnlyPaired);
            return GAP_SUCCESS;
        default:
            GAP_TRACE(1, "GAP_SetPairableMode: illegal mode %d", mode);
            return GAP_ILLEGAL_MODE;
    }
}

WORD GAP_BondDevice(const BYTE* addr, BYTE pinLength, const BYTE* pin,
                    const TrustedServiceMask* mask) {
    BTM_SetPairableMode(1, 1);
    return BTM_SecBond(addr, pinLength, pin, mask);
}

BOOL GAP_SecurityModeSet(BYTE mode) {
    return BTM_SetSecurityMode(mode);
}

bool GAP_SecurityRegister(const BtmSecurityCallbacks* callbacks) {
    return BTM_SecRegister(callbacks);
}

WORD GAP_PinCodeReply(const BYTE* addr, BYTE result, BYTE pinLength, const BYTE* pin,
                      const TrustedServiceMask* mask) {
    return BTM_PINCodeReply(addr, result, pinLength, pin, mask);
}

WORD GAP_AuthorizeReply(const BYTE* addr, BYTE result, const TrustedServiceMask* mask) {
    return BTM_DeviceAuthorized(addr, result, mask);
}

WORD GAP_ReservedEntry() {
    return GAP_NOT_SUPPORTED;
}
