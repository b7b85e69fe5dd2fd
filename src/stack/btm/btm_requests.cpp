#include "stack/btm/btm_requests.h"

#include "drivers/interface/btm_codes.h"
#include "drivers/interface/profile_link_records.h"
#include "drivers/interface/driver_records.h"
#include "stack/btm/btm_device_up.h"
#include "stack/btm/btm_slots.h"
#include "stack/driver/driver_channel.h"
#include "stack/driver/stack_trace.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr int REMNAME_WAIT_CHECKS = 610;
constexpr DWORD REMNAME_WAIT_MS = 100;

// Sends one request on the shared driver handle; true when the driver took it. The system
// error stays the last error for the caller's failure line.
bool Send(DWORD code, const void* in, DWORD inLen, void* out = nullptr, DWORD outLen = 0,
          DWORD* returned = nullptr) {
    return BtStack_SharedIoctl(code, in, inLen, out, outLen, returned) != FALSE;
}

// The line for a request the driver did not take, with the system error.
void LogNotSent(const char* request) {
    BTM_TRACE(1, "BTM_IF - %s failed, Code: %d", request, BtStack_LastError());
}

// A request with the common 269-byte reply: its status, or `notSent` after the failure line.
WORD StatusRequest(DWORD code, const void* in, DWORD inLen, WORD notSent, const char* request) {
    BtmReply reply{};
    if (!Send(code, in, inLen, &reply, sizeof reply)) {
        LogNotSent(request);
        return notSent;
    }
    return reply.status;
}

// A request whose result says only whether the driver took it; the failure line when not.
bool Sent(DWORD code, const void* in, DWORD inLen, const char* request) {
    BtmReply reply{};
    if (Send(code, in, inLen, &reply, sizeof reply))
        return true;
    LogNotSent(request);
    return false;
}

struct AddrRecord {
    BYTE addr[BD_ADDR_LEN];
};

#pragma pack(push, 1)
struct AddrWordsRecord {
    BD_ADDR addr;  // 0
    WORD w[4];     // 6
};
struct AddrDwordRecord {
    BD_ADDR addr;  // 0
    DWORD value;   // 6
};
struct AddrWordRecord {
    BD_ADDR addr;  // 0
    WORD value;    // 6
};
struct ByteAddrDwordRecord {
    BYTE value;    // 0
    BD_ADDR addr;  // 1
    DWORD mask;    // 7
};
struct WordPairRecord {
    WORD first;   // 0
    WORD second;  // 2
};
struct DwordPairRecord {
    DWORD first;   // 0
    DWORD second;  // 4
};
#pragma pack(pop)
static_assert(sizeof(AddrWordsRecord) == 14);
static_assert(sizeof(AddrDwordRecord) == 10);
static_assert(sizeof(AddrWordRecord) == 8);
static_assert(sizeof(ByteAddrDwordRecord) == 11);

AddrRecord Addr(const BYTE* addr) {
    AddrRecord record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    return record;
}

BtmHidRequest HidRecord(const BYTE* addr) {
    BtmHidRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    return record;
}

// The local device as the last radio-up reply described it.
struct LocalDeviceCache {
    std::mutex lock;
    BtmDeviceUpReply reply{};
    char name[BD_NAME_LEN + 1] = {};
};

LocalDeviceCache& Cache() {
    static LocalDeviceCache cache;
    return cache;
}

BtmStartInquiryRequest InquiryRecord(const BtmInquiryParams* params, bool resultCallback) {
    BtmStartInquiryRequest record{};
    record.mode = params->mode;
    record.duration = params->duration;
    record.maxResponses = params->maxResponses;
    record.filterType = params->filterType;
    std::memcpy(record.devClass, params->filterCond, DEV_CLASS_LEN);
    std::memcpy(record.classMask, params->filterCond + 3, DEV_CLASS_LEN);
    std::memcpy(record.addr, params->filterCond, BD_ADDR_LEN);
    record.resultCallback = resultCallback ? 1 : 0;
    return record;
}

WORD ScanModeRequest(DWORD code, WORD mode, WORD window, WORD interval, WORD fourth) {
    BtmScanModeRequest record{mode, window, interval, fourth};
    if (code == IOCTL_BTM_SET_DISCOVERABILITY)
        return StatusRequest(code, &record, sizeof record, BTM_NOT_SENT,
                             "BTM_SetDiscoverability IOCtl");
    return StatusRequest(code, &record, sizeof record, BTM_NOT_SENT, "BTM_SetConnectability IOCtl");
}

WORD ReadScanMode(DWORD code, WORD* window, WORD* interval) {
    BYTE reserved = 0;
    BtmAccessReply reply{};
    if (!Send(code, &reserved, 1, &reply, sizeof reply)) {
        if (code == IOCTL_BTM_READ_DISCOVERABILITY)
            LogNotSent("BTM_ReadDiscoverability IOCtl");
        else
            LogNotSent("BTM_ReadConnectability IOCtl");
        return BTM_NOT_SENT;
    }
    if (window != nullptr)
        *window = reply.window;
    if (interval != nullptr)
        *interval = reply.interval;
    return reply.mode;
}

// Stores the SCO callbacks of an index and asks the driver for SCO up and down events.
void ArmScoSlots(WORD index, BtmScoCallback connected, BtmScoCallback disconnected) {
    BtmSlots& slots = BtmSlotTable();
    BtmChangeMask([&](DWORD& mask) {
        slots.scoConnected[index].store(connected);
        slots.scoDisconnected[index].store(disconnected);
        mask |= BtmBit(BTM_EVT_SCO_UP) | BtmBit(BTM_EVT_SCO_DOWN);
    });
}

}  // namespace

// ---- Security and pairing ---------------------------------------------------------------------

BYTE BTM_SetTraceLevel(BYTE level) {
    BtmReply reply{};
    if (!Send(IOCTL_BTM_SET_TRACE_LEVEL, &level, 1, &reply, sizeof reply))
        LogNotSent("BTM_SetTraceLevel IOCtl");
    return LOBYTE(reply.status);
}

BOOL BTM_SetSecurityMode(BYTE mode) {
    return Sent(IOCTL_BTM_SET_SECURITY_MODE, &mode, 1, "BTM_SetSecurityMode IOCtl");
}

WORD BTM_SetPinType(BYTE pinType, BYTE pinLength, const BYTE* pin) {
    if (pinLength > PIN_CODE_LEN)
        return BTM_ILLEGAL_VALUE;
    BtmSetPinTypeRequest record{};
    record.pinType = pinType;
    record.pinLength = pinLength;
    if (pin != nullptr)
        std::memcpy(record.pin, pin, pinLength);
    const WORD result = Sent(IOCTL_BTM_SET_PIN_TYPE, &record, sizeof record, "BTM_SetPinType IOCtl")
                            ? BTM_SUCCESS
                            : BTM_NOT_SENT;
    explicit_bzero(record.pin, sizeof record.pin);
    return result;
}

BOOL BTM_SetPairableMode(BYTE allowPairing, BYTE connectOnlyPaired) {
    const BtmPairableRequest record{allowPairing, connectOnlyPaired};
    return Sent(IOCTL_BTM_SET_PAIRABLE_MODE, &record, sizeof record, "BTM_SetPairableMode IOCtl");
}

bool BTM_SetSecurityLevel(BYTE originator, const char* serviceName, DWORD serviceId,
                          WORD securityFlags, WORD psm, DWORD mxProtocolId, DWORD mxChannelId) {
    BtmSecurityLevelRequest record{};
    if (serviceName != nullptr)
        std::memcpy(record.serviceName, serviceName,
                    strnlen(serviceName, sizeof record.serviceName));
    record.serviceId = serviceId;
    record.originator = originator;
    record.securityFlags = securityFlags;
    record.psm = psm;
    record.mxProtocolId = mxProtocolId;
    record.mxChannelId = mxChannelId;
    BTM_TRACE(4,
              "BTM_SetSecurityLevel name: %.100s Orig: %d ID: %d PSM: 0x%x  mx_proto_id: %d  "
              "mx_chan_id: %d",
              record.serviceName, originator, static_cast<int>(serviceId), psm,
              static_cast<int>(mxProtocolId), static_cast<int>(mxChannelId));
    BtmReply reply{};
    if (!Send(IOCTL_BTM_SET_SECURITY_LEVEL, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("BTM_SetSecurityLevel IOCtl");
        return false;
    }
    return reply.status == 0;
}

BOOL BTM_AddDevice(const BYTE* addr, const BYTE* devClass, const char* name, const BYTE* features,
                   const TrustedServiceMask* mask, const BYTE* linkKey) {
    SharedDriverUse driver;
    BtmAddDeviceRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    if (devClass != nullptr)
        std::memcpy(record.devClass, devClass, DEV_CLASS_LEN);
    if (name != nullptr)
        std::memcpy(record.name, name, strnlen(name, BD_NAME_LEN));
    if (features != nullptr)
        std::memcpy(record.features, features, BD_FEATURES_LEN);
    if (mask != nullptr)
        record.mask = *mask;
    if (linkKey != nullptr)
        std::memcpy(record.linkKey, linkKey, LINK_KEY_LEN);
    BtmReply reply{};
    bool sent =
        driver.ok() && Send(IOCTL_BTM_ADD_DEVICE, &record, sizeof record, &reply, sizeof reply);
    explicit_bzero(record.linkKey, sizeof record.linkKey);
    if (sent)
        return TRUE;
    LogNotSent("BTM_AddDevice IOCtl");
    return FALSE;
}

WORD BTM_UnpairDevice(const BYTE* addr) {
    AddrRecord record = Addr(addr);
    return Sent(IOCTL_BTM_UNPAIR_DEVICE, &record, sizeof record, "BTM_UnpairDevice IOCtl")
               ? 1
               : BTM_NOT_SENT;
}

WORD BTM_DeleteDevice(const BYTE* addr) {
    AddrRecord record = Addr(addr);
    return Sent(IOCTL_BTM_DELETE_DEVICE, &record, sizeof record, "BTM_DeleteDevice IOCtl")
               ? 1
               : BTM_NOT_SENT;
}

WORD BTM_PINCodeReply(const BYTE* addr, BYTE result, BYTE pinLength, const BYTE* pin,
                      const TrustedServiceMask* mask) {
    if (pinLength > PIN_CODE_LEN)
        return BTM_ILLEGAL_VALUE;
    BtmPinCodeReplyRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.result = result;
    record.pinLength = pinLength;
    if (pin != nullptr)
        std::memcpy(record.pin, pin, pinLength);
    if (mask != nullptr)
        record.mask = *mask;
    bool sent = Send(IOCTL_BTM_PIN_CODE_REPLY, &record, sizeof record);
    explicit_bzero(record.pin, sizeof record.pin);
    if (sent)
        return BTM_SUCCESS;
    LogNotSent("BTM_PINCodeReply IOCtl");
    return BTM_NOT_SENT;
}

WORD BTM_DeviceAuthorized(const BYTE* addr, BYTE result, const TrustedServiceMask* mask) {
    BtmDeviceAuthorizedRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.result = result;
    if (mask != nullptr)
        record.mask = *mask;
    if (Send(IOCTL_BTM_DEVICE_AUTHORIZED, &record, sizeof record))
        return BTM_SUCCESS;
    LogNotSent("BTM_DeviceAuthorized IOCtl");
    return BTM_NOT_SENT;
}

WORD BTM_SecBond(const BYTE* addr, BYTE pinLength, const BYTE* pin,
                 const TrustedServiceMask* mask) {
    if (pinLength > PIN_CODE_LEN)
        return BTM_ILLEGAL_VALUE;
    if (!btm_wait_remname_idle())
        return BTM_DEVICE_NOT_UP;
    BtmSecBondRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.pinLength = pinLength;
    if (pin != nullptr)
        std::memcpy(record.pin, pin, pinLength);
    if (mask != nullptr)
        record.mask = *mask;
    BtmReply reply{};
    bool sent = Send(IOCTL_BTM_SEC_BOND, &record, sizeof record, &reply, sizeof reply);
    explicit_bzero(record.pin, sizeof record.pin);
    if (sent)
        return BTM_CMD_STARTED;
    LogNotSent("BTM_SecBond IOCtl");
    return BTM_NOT_SENT;
}

// ---- Inquiry and accessibility ----------------------------------------------------------------

WORD BTM_StartInquiry(const BtmInquiryParams* params, BtmInqResultCallback resultCallback,
                      BtmInqCompleteCallback completeCallback) {
    BtmStartInquiryRequest record = InquiryRecord(params, resultCallback != nullptr);
    BtmReply reply{};
    if (!Send(IOCTL_BTM_START_INQUIRY, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("BTM_StartInquiry IOCtl");
        return BTM_NOT_SENT;
    }
    BtmSlots& slots = BtmSlotTable();
    WORD status = reply.status;
    if (status == BTM_SUCCESS || status == BTM_CMD_STARTED || status == BTM_BUSY) {
        BtmChangeMask([&](DWORD& mask) {
            // A busy driver with an inquiry of ours still armed keeps that inquiry's callbacks.
            if (status == BTM_BUSY && slots.inqComplete.load() != nullptr)
                return;
            slots.inqComplete.store(completeCallback);
            mask |= BtmBit(BTM_EVT_INQ_COMPLETE);
            // An inquiry without a result callback takes the slot too: an older callback must
            // not go on hearing this inquiry's results.
            slots.inqResult.store(resultCallback);
            if (resultCallback != nullptr)
                mask |= BtmBit(BTM_EVT_INQ_RESULT);
        });
    }
    return status;
}

WORD BTM_CancelInquiry() {
    BYTE reserved = 0;
    return StatusRequest(IOCTL_BTM_CANCEL_INQUIRY, &reserved, 1, BTM_NOT_SENT,
                         "BTM_CancelInquiry IOCtl");
}

WORD BTM_SetPeriodicInquiryMode(const BtmInquiryParams* params, WORD maxPeriod, WORD minPeriod,
                                BtmInqResultCallback resultCallback) {
    BtmStartInquiryRequest inquiry = InquiryRecord(params, resultCallback != nullptr);
    BtmPeriodicInquiryRequest record{};
    std::memcpy(record.inquiry, &inquiry, sizeof record.inquiry);
    record.maxPeriod = maxPeriod;
    record.minPeriod = minPeriod;
    return StatusRequest(IOCTL_BTM_SET_PERIODIC_INQUIRY, &record, sizeof record, BTM_NOT_SENT,
                         "BTM_SetPeriodicInquiryMode IOCtl");
}

WORD BTM_CancelPeriodicInquiry() {
    BYTE reserved = 0;
    return StatusRequest(IOCTL_BTM_CANCEL_PERIODIC_INQUIRY, &reserved, 1, BTM_NOT_SENT,
                         "BTM_CancelPeriodicInquiry IOCtl");
}

void BTM_SetInquiryFilters(const void* block, DWORD size) {
    if (!Send(IOCTL_BTM_SET_INQUIRY_FILTERS, block, size))
        LogNotSent("Inq Filters IOCtl");
}

void BTM_SetConnectionFilters(const void* block, DWORD size) {
    if (!Send(IOCTL_BTM_SET_CONNECTION_FILTERS, block, size))
        LogNotSent("Filters IOCtl");
}

BOOL BTM_SetThirdFilters(const void* block, DWORD size) {
    return Sent(IOCTL_BTM_SET_THIRD_FILTERS, block, size, "Filters IOCtl");
}

WORD BTM_SetAccessibilityModes(WORD inquiryScanMode, WORD inquiryScanType, WORD inquiryWindow,
                               WORD inquiryInterval, WORD connectable, WORD pageScanType,
                               WORD pageWindow, WORD pageInterval) {
    BtmAccessibilityRequest record{inquiryScanMode, inquiryScanType, inquiryWindow, inquiryInterval,
                                   connectable,     pageScanType,    pageWindow,    pageInterval};
    return StatusRequest(IOCTL_BTM_SET_ACCESSIBILITY, &record, sizeof record, BTM_NOT_SENT,
                         "BTM_SetDiscoverability IOCtl");
}

WORD BTM_SetDiscoverability(WORD mode, WORD window, WORD interval, WORD fourth) {
    return ScanModeRequest(IOCTL_BTM_SET_DISCOVERABILITY, mode, window, interval, fourth);
}

WORD BTM_ReadDiscoverability(WORD* window, WORD* interval) {
    return ReadScanMode(IOCTL_BTM_READ_DISCOVERABILITY, window, interval);
}

WORD BTM_SetConnectability(WORD mode, WORD window, WORD interval, WORD fourth) {
    return ScanModeRequest(IOCTL_BTM_SET_CONNECTABILITY, mode, window, interval, fourth);
}

WORD BTM_ReadConnectability(WORD* window, WORD* interval) {
    return ReadScanMode(IOCTL_BTM_READ_CONNECTABILITY, window, interval);
}

WORD BTM_ReadRemoteDeviceName(const BYTE* addr, BtmRemoteName* out,
                              BtmRemoteNameCallback callback) {
    AddrRecord record = Addr(addr);
    BtmRemoteNameReply reply{};
    DWORD returned = 0;
    if (!Send(IOCTL_BTM_READ_REMOTE_NAME, &record, sizeof record, &reply, sizeof reply,
              &returned)) {
        LogNotSent("BTM_ReadRemoteDeviceName IOCtl");
        return BTM_NOT_SENT;
    }
    if (reply.status == BTM_SUCCESS && out != nullptr) {
        size_t available = returned > offsetof(BtmRemoteNameReply, name)
                               ? returned - offsetof(BtmRemoteNameReply, name)
                               : 0;
        size_t length = std::min<size_t>({reply.length, BD_NAME_LEN, available});
        *out = BtmRemoteName{};
        out->status = reply.value;
        out->length = static_cast<WORD>(length);
        std::memcpy(out->name, reply.name, length);
    } else if (reply.status == BTM_CMD_STARTED) {
        BtmChangeMask([&](DWORD& mask) {
            BtmSlotTable().remoteName.store(callback);
            mask |= BtmBit(BTM_EVT_REMOTE_NAME);
        });
    }
    return reply.status;
}

bool btm_wait_remname_idle() {
    for (int check = 0; check < REMNAME_WAIT_CHECKS; ++check) {
        if (!BTM_IsDeviceUp())
            return false;
        if (!btm_is_remname_active())
            return true;
        Sleep(REMNAME_WAIT_MS);
    }
    return true;
}

BOOL btm_is_remname_active() {
    BYTE reserved = 0;
    BtmReply reply{};
    if (!Send(IOCTL_BTM_REMNAME_ACTIVE, &reserved, 1, &reply, sizeof reply)) {
        LogNotSent("btm_is_remname_active IOCtl");
        return FALSE;
    }
    return reply.status == 1;
}

// ---- Links ------------------------------------------------------------------------------------

BYTE BTM_IsAclConnectionUp(const BYTE* addr) {
    AddrRecord record = Addr(addr);
    BtmReply reply{};
    if (!Send(IOCTL_BTM_IS_ACL_UP, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("BTM_IsAclConnectionUp IOCtl");
        return 0;
    }
    return reply.data[0];
}

WORD BTM_GetNumAclLinks() {
    BYTE reserved = 0;
    BtmAccessReply reply{};
    if (!Send(IOCTL_BTM_GET_NUM_ACL_LINKS, &reserved, 1, &reply, sizeof reply)) {
        BTM_TRACE(1, "BTM_IF - BTM_GetNumAclLinks IOCtl failed, hDevice: %x  Code: %d",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(BtStack_SharedHandle())),
                  BtStack_LastError());
        return 0;
    }
    return reply.mode;
}

BYTE BTM_SwitchRole(const BYTE* addr, BYTE newRole, void*) {
    BtmAddrByteRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.value = newRole;
    BtmReply reply{};
    if (!Send(IOCTL_BTM_SWITCH_ROLE, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("BTM_SwitchRole IOCtl");
        return 0;
    }
    return LOBYTE(reply.status);
}

BYTE BTM_RoleRequest(const BYTE* addr, BYTE role) {
    BtmAddrByteRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.value = role;
    BtmReply reply{};
    if (!Send(IOCTL_BTM_ROLE_REQUEST, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("BTM_SwitchRole IOCtl");
        return 0;
    }
    return LOBYTE(reply.status);
}

WORD BTM_ReadRemoteVersion(const BYTE* addr, BYTE* lmpVersion, WORD* manufacturer,
                           WORD* lmpSubversion) {
    AddrRecord record = Addr(addr);
    BtmRemoteVersionReply reply{};
    if (!Send(IOCTL_BTM_READ_REMOTE_VERSION, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("IOCTL_BTM_READ_REMOTE_VERSION");
        return 0;
    }
    if (reply.status == 0) {
        if (lmpVersion != nullptr)
            *lmpVersion = reply.lmpVersion;
        if (manufacturer != nullptr)
            *manufacturer = reply.manufacturer;
        if (lmpSubversion != nullptr)
            *lmpSubversion = reply.lmpSubversion;
    }
    return reply.status;
}

WORD BTM_SetHoldMode(const BYTE* addr, WORD maxInterval, WORD minInterval) {
    AddrWordsRecord record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.w[0] = maxInterval;
    record.w[1] = minInterval;
    return StatusRequest(IOCTL_BTM_SET_HOLD_MODE, &record, 10, BTM_NOT_SENT,
                         "BTM_SetHoldMode IOCtl");
}

WORD BTM_SetSniffMode(const BYTE* addr, WORD maxInterval, WORD minInterval, WORD attempt,
                      WORD timeout) {
    AddrWordsRecord record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.w[0] = maxInterval;
    record.w[1] = minInterval;
    record.w[2] = attempt;
    record.w[3] = timeout;
    return StatusRequest(IOCTL_BTM_SET_SNIFF_MODE, &record, sizeof record, BTM_NOT_SENT,
                         "BTM_SetSniffMode IOCtl");
}

WORD BTM_CancelSniffMode(const BYTE* addr) {
    AddrRecord record = Addr(addr);
    return StatusRequest(IOCTL_BTM_CANCEL_SNIFF_MODE, &record, sizeof record, BTM_NOT_SENT,
                         "BTM_CancelSniffMode IOCtl");
}

WORD BTM_SetParkMode(const BYTE* addr, WORD maxInterval, WORD minInterval) {
    AddrWordsRecord record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.w[0] = maxInterval;
    record.w[1] = minInterval;
    return StatusRequest(IOCTL_BTM_SET_PARK_MODE, &record, 10, BTM_NOT_SENT,
                         "BTM_SetParkMode IOCtl");
}

WORD BTM_CancelParkMode(const BYTE* addr) {
    AddrRecord record = Addr(addr);
    return StatusRequest(IOCTL_BTM_CANCEL_PARK_MODE, &record, sizeof record, BTM_NOT_SENT,
                         "BTM_CancelParkMode IOCtl");
}

WORD BTM_ReadAclMode(const BYTE* addr, BYTE* mode) {
    AddrRecord record = Addr(addr);
    BtmReply reply{};
    if (!Send(IOCTL_BTM_READ_ACL_MODE, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("BTM_ReadAclMode IOCtl");
        return BTM_NOT_SENT;
    }
    if (reply.status == 0 && mode != nullptr)
        *mode = reply.data[0];
    return reply.status;
}

WORD BTM_SetLinkPolicy(const BYTE* addr, DWORD policy) {
    AddrDwordRecord record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.value = policy;
    return StatusRequest(IOCTL_BTM_SET_LINK_POLICY, &record, sizeof record, 0,
                         "IOCTL_BTM_SET_LINK_POLICY");
}

BOOL BTM_SetDefaultLinkPolicy(WORD policy) {
    return Sent(IOCTL_BTM_SET_DEF_LINK_POLICY, &policy, sizeof policy,
                "IOCTL_BTM_SET_DEF_LINK_POLICY");
}

WORD BTM_SetLinkSupervisionTimeout(const BYTE* addr, WORD timeout) {
    AddrWordRecord record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.value = timeout;
    return StatusRequest(IOCTL_BTM_SET_LINK_SUPER, &record, sizeof record, 0,
                         "IOCTL_BTM_SET_LINK_SUPER");
}

BOOL BTM_SetDefaultSupervisionTimeout(WORD timeout) {
    return Sent(IOCTL_BTM_SET_DEF_SUPER_TOUT, &timeout, sizeof timeout,
                "IOCTL_BTM_SET_DEF_SUPER_TOUT");
}

WORD BTM_GetAclDisconnectReason() {
    return StatusRequest(IOCTL_BTM_GET_ACL_DISC_REASON, nullptr, 0, 0xFFFF,
                         "IOCTL_BTM_GET_ACL_DISC_REASON");
}

WORD BTM_GetScoDisconnectReason() {
    return StatusRequest(IOCTL_BTM_GET_SCO_DISC_REASON, nullptr, 0, 0xFFFF,
                         "IOCTL_BTM_GET_SCO_DISC_REASON");
}

namespace {

BOOL SendFeatureMask(DWORD code, DWORD first, DWORD second) {
    DwordPairRecord record{first, second};
    return Sent(code, &record, sizeof record, "Feature mask IOCtl");
}

}  // namespace

BOOL BTM_SetKelvornFeatureMask(DWORD first, DWORD second) {
    return SendFeatureMask(IOCTL_BTM_SET_FEATURE_MASK, first, second);
}

BOOL BTM_ClrKelvornFeatureMask(DWORD first, DWORD second) {
    return SendFeatureMask(IOCTL_BTM_CLR_FEATURE_MASK, first, second);
}

BOOL BTM_ChangeAclProfileMask(BYTE value, const BYTE* addr, DWORD mask) {
    ByteAddrDwordRecord record{};
    record.value = value;
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.mask = mask;
    return Sent(IOCTL_BTM_CHG_ACL_PROFILE_MASK, &record, sizeof record,
                "BTM_ChangeAclProfileMask IOCtl");
}

BYTE BTM_AllocateSecurityIndex(const BYTE* block16) {
    BYTE record[16] = {};
    if (block16 != nullptr)
        std::memcpy(record, block16, sizeof record);
    BtmReply reply{};
    if (!Send(IOCTL_BTM_ALLOC_SECURITY_INDEX, record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("BTM_AllocateSecurityIndex IOCtl");
        return 0;
    }
    return LOBYTE(reply.status);
}

BOOL BTM_ReleaseSecurityIndex(BYTE index) {
    return Sent(IOCTL_BTM_RELEASE_SECURITY_INDEX, &index, 1, "BTM_ReleaseSecurityIndex IOCtl");
}

void btm_if_power_state_change(BYTE state) {
    if (!Send(IOCTL_BTM_POWER_STATE_CHANGE, &state, 1))
        LogNotSent("btm_if_power_state_change IOCtl");
}

// ---- SCO and eSCO -----------------------------------------------------------------------------

BYTE BTM_CreateSco(const BYTE* addr, BYTE originator, WORD packetTypes, WORD* scoIndex,
                   BtmScoCallback connected, BtmScoCallback disconnected) {
    BtmCreateScoRequest record{};
    if (addr != nullptr)
        std::memcpy(record.addr, addr, BD_ADDR_LEN);
    else
        std::memset(record.addr, 0xFF, BD_ADDR_LEN);
    record.originator = originator;
    record.packetTypes = packetTypes;
    BtmScoReply reply{};
    if (!Send(IOCTL_BTM_CREATE_SCO, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("BTM_CreateSco IOCtl");
        return 0;
    }
    if (reply.scoIndex < BTM_SCO_SLOTS)
        ArmScoSlots(reply.scoIndex, connected, disconnected);
    else
        BTM_TRACE(1, "BTM_IF - BTM_CreateSco , Code: %d", reply.status);
    if (scoIndex != nullptr)
        *scoIndex = reply.scoIndex;
    return LOBYTE(reply.status);
}

BYTE BTM_RemoveSco(WORD scoIndex) {
    BtmReply reply{};
    if (!Send(IOCTL_BTM_REMOVE_SCO, &scoIndex, sizeof scoIndex, &reply, sizeof reply)) {
        LogNotSent("BTM_RemoveSco IOCtl");
        return 0;
    }
    return LOBYTE(reply.status);
}

const BYTE* BTM_ReadScoBdAddr(WORD scoIndex) {
    thread_local BYTE addr[BD_ADDR_LEN];
    BtmReply reply{};
    if (!Send(IOCTL_BTM_READ_SCO_BD_ADDR, &scoIndex, sizeof scoIndex, &reply, sizeof reply)) {
        LogNotSent("IOCTL_BTM_READ_SCO_BD_ADDR");
        return nullptr;
    }
    std::memcpy(addr, reply.data, BD_ADDR_LEN);
    return addr;
}

WORD BTM_ReadScoHandle(WORD scoIndex) {
    BtmScoReply reply{};
    if (!Send(IOCTL_BTM_READ_SCO_HANDLE, &scoIndex, sizeof scoIndex, &reply, sizeof reply)) {
        LogNotSent("IOCTL_BTM_READ_SCO_HANDLE");
        return 0xFFFF;
    }
    return reply.scoIndex;
}

void BTM_SetScoIndicationCallback(BtmScoIndicationCallback callback) {
    BYTE given = callback != nullptr ? 1 : 0;
    BtmReply reply{};
    if (!Send(IOCTL_BTM_SET_SCO_IND_CB, &given, 1, &reply, sizeof reply)) {
        LogNotSent("IOCTL_BTM_SET_SCO_IND_CB");
        return;
    }
    BtmChangeMask([&](DWORD& mask) {
        BtmSlotTable().scoIndication.store(callback);
        if (callback != nullptr)
            mask |= BtmBit(BTM_EVT_SCO_INDICATION);
        else
            mask &= ~BtmBit(BTM_EVT_SCO_INDICATION);
    });
}

void BTM_AcceptSco(WORD scoIndex, WORD value, BtmScoCallback connected,
                   BtmScoCallback disconnected) {
    WordPairRecord record{scoIndex, value};
    BtmReply reply{};
    if (!Send(IOCTL_BTM_ACCEPT_SCO, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("IOCTL_BTM_ACCEPT_SCO");
        return;
    }
    if (scoIndex < BTM_SCO_SLOTS)
        ArmScoSlots(scoIndex, connected, disconnected);
}

BOOL BTM_RejectSco(WORD scoIndex) {
    return Sent(IOCTL_BTM_REJECT_SCO, &scoIndex, sizeof scoIndex, "IOCTL_BTM_REJECT_SCO");
}

WORD BTM_SetEscoMode(BYTE mode, const BtmEscoParams* params) {
    BtmEscoModeRequest record{};
    record.mode = mode;
    if (params != nullptr)
        record.params = *params;
    return StatusRequest(IOCTL_BTM_SET_ESCO_MODE, &record, sizeof record, BTM_NO_RESOURCES,
                         "IOCTL_BTM_SET_ESCO_MODE");
}

WORD BTM_RegisterEscoEvents(WORD escoIndex, BtmEscoCallback callback) {
    BtmChangeMask([&](DWORD& mask) {
        constexpr DWORD bits = BtmBit(2) | BtmBit(BTM_EVT_ESCO);
        if (callback != nullptr)
            mask |= bits;
        else
            mask &= ~bits;
        if (escoIndex < BTM_SCO_SLOTS)
            BtmSlotTable().esco[escoIndex].store(callback);
    });
    BtmEscoRequest record{};
    record.escoIndex = escoIndex;
    record.flag24 = callback == nullptr ? 1 : 0;
    BtmReply reply{};
    if (!Send(IOCTL_BTM_ESCO_REG_EVENTS, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("IOCTL_BTM_ESCO_REG_EVENTS");
        return BTM_NO_RESOURCES;
    }
    if (reply.status != 0)
        BTM_TRACE(1, "BTM_IF - IOCTL_BTM_ESCO_REG_EVENTS failed, ret:%d", reply.status);
    return reply.status;
}

WORD BTM_ReadEscoParams(WORD escoIndex, BYTE* out16) {
    BtmEscoRequest record{};
    record.escoIndex = escoIndex;
    BtmReply reply{};
    if (!Send(IOCTL_BTM_READ_ESCO_PARAMS, &record, sizeof record, &reply, sizeof reply)) {
        LogNotSent("IOCTL_BTM_READ_ESCO_PARAMS");
        return BTM_NO_RESOURCES;
    }
    if (out16 != nullptr)
        std::memcpy(out16, reply.data, 16);
    return reply.status;
}

WORD BTM_ChangeEscoLinkParams(WORD escoIndex, const BYTE* params8) {
    BtmEscoRequest record{};
    record.escoIndex = escoIndex;
    if (params8 != nullptr)
        std::memcpy(record.body, params8, 8);
    return StatusRequest(IOCTL_BTM_CHG_ESCO_LPARAMS, &record, sizeof record, BTM_NO_RESOURCES,
                         "IOCTL_BTM_CHG_ESCO_LPARAMS");
}

BOOL BTM_EscoConnResponse(WORD escoIndex, BYTE response, const BtmEscoParams* params) {
    BtmEscoRequest record{};
    record.escoIndex = escoIndex;
    record.body[0] = response;
    if (params != nullptr)
        std::memcpy(record.body + 1, params, sizeof *params);
    else
        record.flag25 = 1;
    return Sent(IOCTL_BTM_ESCO_CONN_RSP, &record, sizeof record, "IOCTL_BTM_ESCO_CONN_RSP");
}

// ---- LAN access, personal area networking, HID, audio/video ----------------------------------

void BTM_LAPServiceStart(const BtmLapConfig* config) {
    if (!Send(IOCTL_BTM_LAP_SERVICE_START, config, sizeof *config))
        LogNotSent("BTM_LAPServiceStart IOCtl");
}

void BTM_LAPServiceStop() {
    if (!Send(IOCTL_BTM_LAP_SERVICE_STOP, nullptr, 0))
        LogNotSent("BTM_LAPServiceStop IOCtl");
}

BOOL BTM_LAPConfigChanged(const BtmLapConfig* config) {
    if (Send(IOCTL_BTM_LAP_CONFIG_CHANGED, config, sizeof *config))
        return TRUE;
    LogNotSent("BTM_LAPConfigChanged IOCtl");
    return FALSE;
}

BYTE BTM_PANConnect(const BYTE* first, const BYTE* second, const BYTE* addr, BYTE flag) {
    BtmPanRequest record{};
    record.operation = BTM_PAN_CONNECT;
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.connect.flag = flag;
    if (first != nullptr)
        std::memcpy(record.connect.first, first, BTM_PAN_UUID_ARG_LEN);
    if (second != nullptr)
        std::memcpy(record.connect.second, second, BTM_PAN_UUID_ARG_LEN);
    if (Send(IOCTL_BTM_PAN, &record, sizeof record))
        return 1;
    LogNotSent("BTM_PANConnect IOCtl");
    return 0;
}

void BTM_PANDisconnect(const BYTE* addr) {
    BtmPanRequest record{};
    record.operation = BTM_PAN_DISCONNECT;
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    if (!Send(IOCTL_BTM_PAN, &record, sizeof record))
        LogNotSent("BTM_PANDisconnect IOCtl");
}

void BTM_PANGetConnectionStats(const BYTE* addr, WORD handle, DWORD* stats5) {
    BtmPanRequest record{};
    record.operation = BTM_PAN_STATS;
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.stats.handle = handle;
    LinkStatsReply reply{};
    DWORD returned = 0;
    if (!Send(IOCTL_BTM_PAN, &record, sizeof record, &reply, sizeof reply, &returned)) {
        LogNotSent("BTM_PANGetConnectionStats IOCtl");
        return;
    }
    if (returned != sizeof reply)
        return;
    BtConnectionStats placed;
    PlaceLinkStatistics(reply, &placed);
    std::memcpy(stats5, placed.words, sizeof placed.words);
}

WORD BTM_HidConnect(const BYTE* addr) {
    BtmHidRequest record = HidRecord(addr);
    Send(IOCTL_BTM_HID_CONNECT, &record, sizeof record);
    return 0;
}

WORD BTM_HidDisconnect(const BYTE* addr) {
    BtmHidRequest record = HidRecord(addr);
    Send(IOCTL_BTM_HID_DISCONNECT, &record, sizeof record);
    return 0;
}

BYTE BTM_HidGetState(const BYTE* addr) {
    BtmHidRequest record = HidRecord(addr);
    BYTE state = 0;
    if (!Send(IOCTL_BTM_HID_GET_STATE, &record, sizeof record, &state, 1)) {
        LogNotSent("BTM_HidGetState IOCtl");
        return 0;
    }
    return state;
}

DWORD BTM_AvConnect(const BYTE* addr, DWORD value) {
    BtmAvRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.value = value;
    BYTE answer = 0;
    if (!Send(IOCTL_BTM_AV_CONNECT, &record, sizeof record, &answer, 1)) {
        DWORD error = GetLastError();
        BTM_TRACE(1, "BTM_IF - BTM_AvConnect IOCtl failed, Code: %d", static_cast<int>(error));
        return error;
    }
    return answer == 0 ? 0 : static_cast<DWORD>(E_FAIL);
}

DWORD BTM_AvDisconnect(const BYTE* addr, DWORD value) {
    BtmAvRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.value = value;
    if (Send(IOCTL_BTM_AV_DISCONNECT, &record, sizeof record))
        return 0;
    LogNotSent("BTM_AvDisconnect IOCtl");
    return static_cast<DWORD>(E_FAIL);
}

BYTE BTM_AvGetState(const BYTE* addr, DWORD value) {
    BtmAvRequest record{};
    std::memcpy(record.addr, addr, BD_ADDR_LEN);
    record.value = value;
    BYTE state = 0;
    if (!Send(IOCTL_BTM_AV_GET_STATE, &record, sizeof record, &state, 1)) {
        LogNotSent("BTM_AvGetState IOCtl");
        return 0;
    }
    return state;
}

// ---- Local device -----------------------------------------------------------------------------

const BtmInquiryResult* BTM_InquiryDbFirst() {
    return nullptr;
}
const BtmInquiryResult* BTM_InquiryDbNext(const BtmInquiryResult*) {
    return nullptr;
}
WORD BTM_InquiryDbReadName(const BtmInquiryResult*, char*) {
    return BTM_NO_RESOURCES;
}
WORD BTM_StartDeviceDiscovery() {
    return BTM_NO_RESOURCES;
}

BOOL BTM_IsDeviceUp() {
    // A stack whose driver went away has no radio until it has been started again.
    if (BtStack_DriverLost())
        return FALSE;
    const uint64_t ticket = BtmDeviceUpTicket();
    BtmDeviceUpReply reply{};
    if (!Send(IOCTL_BTM_IS_DEVICE_UP, nullptr, 0, &reply, sizeof reply)) {
        LogNotSent("BTM_IsDeviceUp IOCtl");
        return FALSE;
    }
    BtmKeepDeviceUp(ticket, reply.up != 0);
    if (reply.up == 0)
        return FALSE;
    LocalDeviceCache& cache = Cache();
    std::lock_guard lock(cache.lock);
    cache.reply = reply;
    std::memcpy(cache.name, reply.name, BD_NAME_LEN);
    cache.name[BD_NAME_LEN] = '\0';
    return TRUE;
}

BOOL BTM_IsDevicePresent() {
    BtmReply reply{};
    if (!Send(IOCTL_BTM_IS_DEVICE_PRESENT, nullptr, 0, &reply, sizeof reply)) {
        LogNotSent("BTM_IsDevicePresent IOCtl");
        return FALSE;
    }
    return reply.status != 0;
}

BOOL BTM_GetLocalDeviceAddr(BYTE* addr) {
    SharedDriverUse driver;
    if (!driver.ok() || !BTM_IsDeviceUp())
        return FALSE;
    LocalDeviceCache& cache = Cache();
    std::lock_guard lock(cache.lock);
    std::memcpy(addr, cache.reply.addr, BD_ADDR_LEN);
    return TRUE;
}

WORD BTM_SetDeviceClass(const BYTE* devClass) {
    BTM_TRACE(4, "BTM_IF - BTM_SetDeviceClass()");
    {
        LocalDeviceCache& cache = Cache();
        std::lock_guard lock(cache.lock);
        if (std::memcmp(cache.reply.devClass, devClass, DEV_CLASS_LEN) == 0)
            return BTM_SUCCESS;
        std::memcpy(cache.reply.devClass, devClass, DEV_CLASS_LEN);
    }
    BYTE record[DEV_CLASS_LEN];
    std::memcpy(record, devClass, DEV_CLASS_LEN);
    return StatusRequest(IOCTL_BTM_SET_DEV_CLASS, record, sizeof record, BTM_NO_RESOURCES,
                         "IOCTL_BTM_SET_DEV_CLASS");
}

// The cached values are handed out as copies taken under the cache lock, one per thread: the
// pointer stays valid, and its contents unchanged, until the same thread asks again, whatever
// a radio-up reply or a class change on another thread writes meanwhile.
const BYTE* BTM_GetCachedDeviceClass() {
    thread_local BYTE copy[DEV_CLASS_LEN];
    LocalDeviceCache& cache = Cache();
    std::lock_guard lock(cache.lock);
    std::memcpy(copy, cache.reply.devClass, sizeof copy);
    return copy;
}
const char* BTM_GetCachedLocalName() {
    thread_local char copy[BD_NAME_LEN + 1];
    LocalDeviceCache& cache = Cache();
    std::lock_guard lock(cache.lock);
    std::memcpy(copy, cache.name, sizeof copy);
    return copy;
}
const BYTE* BTM_GetCachedFeatures() {
    thread_local BYTE copy[sizeof(BtmDeviceUpReply::features)];
    LocalDeviceCache& cache = Cache();
    std::lock_guard lock(cache.lock);
    std::memcpy(copy, cache.reply.features, sizeof copy);
    return copy;
}
WORD BTM_GetCachedValue() {
    LocalDeviceCache& cache = Cache();
    std::lock_guard lock(cache.lock);
    return cache.reply.value;
}

WORD BTM_SetLocalDeviceName(const char* name) {
    if (name == nullptr)
        return BTM_ILLEGAL_VALUE;
    size_t length = strnlen(name, BD_NAME_LEN + 1);
    if (length == 0 || length > BD_NAME_LEN)
        return BTM_ILLEGAL_VALUE;
    BTM_TRACE(4, "BTM_IF - BTM_SetLocalDeviceName: %s", name);
    return StatusRequest(IOCTL_BTM_SET_LOCAL_NAME, name, static_cast<DWORD>(length + 1),
                         BTM_NO_RESOURCES, "IOCTL_BTM_SET_LOCAL_NAME");
}

WORD BTM_ReadLocalVersion(BtmLocalVersion* out) {
    BtmLocalVersionReply reply{};
    DWORD returned = 0;
    if (!Send(IOCTL_BTM_READ_LOCAL_VERSION, nullptr, 0, &reply, sizeof reply, &returned)) {
        LogNotSent("IOCTL_BTM_READ_LOCAL_VERSION");
        return BTM_LOCAL_VERSION_UNREADABLE;
    }
    if (returned == sizeof reply && reply.status == 0 && reply.hciVersion == 0 &&
        reply.hciRevision == 0 && reply.lmpVersion == 0 && reply.manufacturer == 0 &&
        reply.lmpSubversion == 0) {
        // The driver has not asked the controller yet: have it run Read Local Version
        // Information, then read again.
#pragma pack(push, 1)
        struct {
            StackMsgHeader header;
            BYTE command[3];
        } hci{{0, 3, 0, 2}, {0x01, 0x10, 0x00}};
#pragma pack(pop)
        BYTE hciReply[272] = {};
        if (!Send(IOCTL_HCI_CMD_WITH_WAIT, &hci, sizeof hci, hciReply, sizeof hciReply)) {
            LogNotSent("Zorian_IOCTL_HCI_CMD_WITH_WAIT");
            return BTM_LOCAL_VERSION_UNREADABLE;
        }
        reply = BtmLocalVersionReply{};
        if (!Send(IOCTL_BTM_READ_LOCAL_VERSION, nullptr, 0, &reply, sizeof reply, &returned)) {
            LogNotSent("IOCTL_BTM_READ_LOCAL_VERSION");
            return BTM_LOCAL_VERSION_UNREADABLE;
        }
    }
    if (out != nullptr)
        *out = BtmLocalVersion{reply.hciVersion, reply.hciRevision, reply.lmpVersion,
                               reply.manufacturer, reply.lmpSubversion};
    return BTM_SUCCESS;
}

BYTE BTM_DeviceReset(BtmResetCallback callback) {
    bool sent = Send(IOCTL_BTM_DEVICE_RESET, nullptr, 0);
    if (!sent)
        LogNotSent("BTM_DeviceReset IOCtl");
    if (callback != nullptr)
        return callback(0);
    return sent ? 1 : 0;
}

BYTE BTM_StartStack() {
    if (Send(IOCTL_STACK_START, nullptr, 0))
        return 1;
    BTM_TRACE(1, "Unable to start stack, Code: %d", BtStack_LastError());
    return 0;
}

BYTE BTM_StopStack() {
    if (Send(IOCTL_STACK_STOP, nullptr, 0))
        return 1;
    BTM_TRACE(1, "Unable to stop stack, Code: %d", BtStack_LastError());
    return 0;
}
