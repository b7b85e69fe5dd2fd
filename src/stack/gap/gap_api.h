// GAP: a thin layer over the BTM requests with its own result codes. Synchronous operations map
// the BTM result through GAP_MapBtmStatus; inquiry, discovery and remote-name reads run on one of
// three control blocks whose completions (on the BTM reader thread) reach the caller's callback.
// The local class of device is edited field by field with GAP_SetDeviceClass.
//
// The control blocks have no lock: operations run on the caller's thread, completions on the
// BTM reader thread; the BTU task clears the blocks at its start (GAP_Init).
#pragma once

#include "stack/btm/btm_events.h"
#include "stack/btm/btm_records.h"
#include "win32/types.h"

// GAP results.
inline constexpr WORD GAP_SUCCESS = 0;
inline constexpr WORD GAP_NOT_SUPPORTED = 0x101;
inline constexpr WORD GAP_NO_DATA_AVAIL = 0x102;  // no inquiry result or name found
inline constexpr WORD GAP_BUSY = 0x103;
inline constexpr WORD GAP_NO_FREE_CB = 0x104;
inline constexpr WORD GAP_ILLEGAL_MODE = 0x107;
inline constexpr WORD GAP_BAD_INQ_PARAMS = 0x108;
inline constexpr WORD GAP_BAD_ARGUMENT = 0x109;
inline constexpr WORD GAP_CMD_INITIATED = 0x10B;  // the outcome follows through the callback
inline constexpr WORD GAP_DEVICE_NOT_UP = 0x10C;
inline constexpr WORD GAP_BAD_BD_ADDR = 0x10D;
inline constexpr WORD GAP_ERR_PROCESSING = 0x114;
inline constexpr WORD GAP_ERR_TIMEOUT = 0x115;

// Kinds of control block, also the first argument of a completion callback.
inline constexpr WORD GAP_EVT_INQUIRY_COMPLETE = 2;
inline constexpr WORD GAP_EVT_DISCOVERY_COMPLETE = 3;
inline constexpr WORD GAP_EVT_REM_NAME_COMPLETE = 4;

// GAP_SetDeviceClass commands.
inline constexpr BYTE GAP_SET_COD_MAJOR_MINOR = 0x01;
inline constexpr BYTE GAP_SET_COD_SERVICE_CLASS = 0x02;
inline constexpr BYTE GAP_CLR_COD_SERVICE_CLASS = 0x04;
inline constexpr BYTE GAP_SET_COD_ALL = 0x08;
inline constexpr BYTE GAP_INIT_COD = 0x0A;

#pragma pack(push, 1)
// A class of device split into its fields.
struct GapDevClass {
    BYTE minor;    // 0: minor-class bits as they stand in the third class byte (bits 7..2)
    BYTE major;    // 1: the 5 major-class bits
    WORD service;  // 2: the 11 service-class bits in bits 15..5
};
static_assert(sizeof(GapDevClass) == 4);

// What an inquiry's completion callback receives.
struct GapInquiryComplete {
    WORD status;      // 0: 0, or 0x114 when the inquiry failed
    WORD numResults;  // 2
};
static_assert(sizeof(GapInquiryComplete) == 4);
#pragma pack(pop)

// Completion of a control block's operation: its kind and its record (GapInquiryComplete for
// inquiries, BtmRemoteName with a GAP status for name reads).
using GapCallback = void (*)(WORD event, void* record);
// Every inquiry result, with a count of 1.
using GapInqResultCallback = void (*)(WORD numResults, const BtmInquiryResult* result);
// Completion of GAP_FindAddrByName: the GAP status and the address found.
using GapFindAddrCallback = void (*)(WORD status, const BYTE* addr);

WORD GAP_MapBtmStatus(WORD btmStatus);

// Clears the control blocks and the find-by-name state (the BTU task's start).
void GAP_Init();

WORD GAP_SetDiscoverability(WORD mode, WORD window, WORD interval, WORD fourth);
// The mode as BTM reports it (not mapped); either out value may be null.
WORD GAP_ReadDiscoverability(WORD* window, WORD* interval);
WORD GAP_SetConnectability(WORD mode, WORD window, WORD interval, WORD fourth);
WORD GAP_ReadConnectability(WORD* window, WORD* interval);
// Edits the cached local class by `command`; may write the record's service field back.
WORD GAP_SetDeviceClass(GapDevClass* cod, BYTE command);
WORD GAP_DeviceClassRead(GapDevClass* cod);

WORD GAP_InquiryStart(const BtmInquiryParams* params, GapInqResultCallback resultCallback,
                      GapCallback completeCallback);
WORD GAP_PeriodicInquiryStart(const BtmInquiryParams* params, WORD minPeriod, WORD maxPeriod,
                              GapInqResultCallback resultCallback);
WORD GAP_InquiryCancel();
WORD GAP_PeriodicInquiryCancel();
WORD GAP_RemoteNameRead(const BYTE* addr, BtmRemoteName* name, GapCallback callback);
WORD GAP_DiscoveryStart(GapCallback callback);
WORD GAP_FindAddrByName(const char* name, const BtmInquiryParams* params,
                        GapFindAddrCallback callback, BYTE* addr);
WORD GAP_FirstInqResults(BtmInquiryResult* result);
WORD GAP_NextInqResults(BtmInquiryResult* result);

WORD GAP_SetPairableMode(WORD mode, BYTE connectOnlyPaired);
// The BTM result, not mapped.
WORD GAP_BondDevice(const BYTE* addr, BYTE pinLength, const BYTE* pin,
                    const TrustedServiceMask* mask);
BOOL GAP_SecurityModeSet(BYTE mode);
bool GAP_SecurityRegister(const BtmSecurityCallbacks* callbacks);
WORD GAP_PinCodeReply(const BYTE* addr, BYTE result, BYTE pinLength, const BYTE* pin,
                      const TrustedServiceMask* mask);
WORD GAP_AuthorizeReply(const BYTE* addr, BYTE result, const TrustedServiceMask* mask);
// Kept for callers of the layer's full table; it does nothing.
WORD GAP_ReservedEntry();
