// Byte layouts of the records exchanged with the driver's device manager (BTM): its request
// records, its replies and the event records its reader receives. All integers are
// little-endian; offsets are from the start of each record.
#pragma once

#include "drivers/interface/bt_types.h"
#include "drivers/interface/btm_codes.h"
#include "drivers/interface/stack_msg_header.h"

#include <bit>
#include <cstddef>

static_assert(std::endian::native == std::endian::little,
              "driver records are overlaid on little-endian memory");

#pragma pack(push, 1)

// ---- Replies ----------------------------------------------------------------------------------

// Common reply of the BTM requests: a status and the request's data.
inline constexpr DWORD BTM_REPLY_LEN = 269;
struct BtmReply {
    WORD status;     // 0
    BYTE data[267];  // 2
};
static_assert(sizeof(BtmReply) == BTM_REPLY_LEN);

// Reply of the registration request: the registration index at 2.
struct BtmRegisterReply {
    WORD status;     // 0
    DWORD index;     // 2
    BYTE rest[263];  // 6
};
static_assert(sizeof(BtmRegisterReply) == BTM_REPLY_LEN);
static_assert(offsetof(BtmRegisterReply, index) == 2);

// Reply of the requests that answer one value at 2 (links up, links counted, SCO handles...).
struct BtmValueReply {
    WORD status;     // 0
    WORD value;      // 2
    BYTE rest[265];  // 4
};
static_assert(sizeof(BtmValueReply) == BTM_REPLY_LEN);

// Reply of the radio-up request: what the local device cache is filled from.
struct BtmDeviceUpReply {
    WORD up;                         // 0: non-zero while the radio is up
    BD_ADDR addr;                    // 2
    BYTE name[BD_NAME_LEN];          // 8
    DEV_CLASS devClass;              // 256
    BYTE features[BD_FEATURES_LEN];  // 259
    WORD value;                      // 267
};
static_assert(sizeof(BtmDeviceUpReply) == BTM_REPLY_LEN);
static_assert(offsetof(BtmDeviceUpReply, devClass) == 256);
static_assert(offsetof(BtmDeviceUpReply, features) == 259);
static_assert(offsetof(BtmDeviceUpReply, value) == 267);

// Reply of the discoverability and connectability reads.
struct BtmAccessReply {
    WORD status;     // 0
    WORD mode;       // 2
    WORD window;     // 4
    WORD interval;   // 6
    BYTE rest[261];  // 8
};
static_assert(sizeof(BtmAccessReply) == BTM_REPLY_LEN);

// Reply of the remote version read.
struct BtmRemoteVersionReply {
    WORD status;         // 0
    BYTE lmpVersion;     // 2
    WORD manufacturer;   // 3
    WORD lmpSubversion;  // 5
    BYTE rest[262];      // 7
};
static_assert(sizeof(BtmRemoteVersionReply) == BTM_REPLY_LEN);

// Reply of the local version read.
struct BtmLocalVersionReply {
    WORD status;         // 0
    BYTE hciVersion;     // 2
    WORD hciRevision;    // 3
    BYTE lmpVersion;     // 5
    WORD manufacturer;   // 6
    WORD lmpSubversion;  // 8
    BYTE rest[259];      // 10
};
static_assert(sizeof(BtmLocalVersionReply) == BTM_REPLY_LEN);

// Reply of the remote name read: status, the driver's value, the length and the name.
struct BtmRemoteNameReply {
    WORD status;     // 0
    WORD value;      // 2
    WORD length;     // 4
    BYTE name[263];  // 6
};
static_assert(sizeof(BtmRemoteNameReply) == BTM_REPLY_LEN);

// ---- Requests ---------------------------------------------------------------------------------

struct BtmReadMaskRequest {
    DWORD index;  // 0
    DWORD mask;   // 4: bit n = event n
};
static_assert(sizeof(BtmReadMaskRequest) == 8);

struct BtmAddDeviceRequest {
    BD_ADDR addr;                    // 0
    DEV_CLASS devClass;              // 6
    BYTE name[BD_NAME_LEN];          // 9
    BYTE features[BD_FEATURES_LEN];  // 257
    TrustedServiceMask mask;         // 265
    LINK_KEY linkKey;                // 273
};
static_assert(sizeof(BtmAddDeviceRequest) == 289);
static_assert(offsetof(BtmAddDeviceRequest, features) == 257);
static_assert(offsetof(BtmAddDeviceRequest, mask) == 265);
static_assert(offsetof(BtmAddDeviceRequest, linkKey) == 273);

inline constexpr int BTM_SEC_SERVICE_NAME_LEN = 100;
struct BtmSecurityLevelRequest {
    char serviceName[BTM_SEC_SERVICE_NAME_LEN];  // 0
    DWORD serviceId;                             // 100
    BYTE originator;                             // 104
    WORD securityFlags;                          // 105
    WORD psm;                                    // 107
    DWORD mxProtocolId;                          // 109
    DWORD mxChannelId;                           // 113
};
static_assert(sizeof(BtmSecurityLevelRequest) == 117);
static_assert(offsetof(BtmSecurityLevelRequest, securityFlags) == 105);
static_assert(offsetof(BtmSecurityLevelRequest, mxChannelId) == 113);

struct BtmPinCodeReplyRequest {
    BD_ADDR addr;             // 0
    BYTE result;              // 6: 0 accept, 11 refuse
    BYTE pinLength;           // 7
    BYTE pin[PIN_CODE_LEN];   // 8
    TrustedServiceMask mask;  // 24
};
static_assert(sizeof(BtmPinCodeReplyRequest) == 32);

struct BtmDeviceAuthorizedRequest {
    BD_ADDR addr;             // 0
    BYTE result;              // 6
    TrustedServiceMask mask;  // 7
};
static_assert(sizeof(BtmDeviceAuthorizedRequest) == 15);

struct BtmSecBondRequest {
    BD_ADDR addr;             // 0
    BYTE pinLength;           // 6
    BYTE pin[PIN_CODE_LEN];   // 7
    TrustedServiceMask mask;  // 23
};
static_assert(sizeof(BtmSecBondRequest) == 31);

struct BtmSetPinTypeRequest {
    BYTE pinType;            // 0
    BYTE pinLength;          // 1
    BYTE pin[PIN_CODE_LEN];  // 2
};
static_assert(sizeof(BtmSetPinTypeRequest) == 18);

struct BtmPairableRequest {
    BYTE allowPairing;       // 0
    BYTE connectOnlyPaired;  // 1
};
static_assert(sizeof(BtmPairableRequest) == 2);

// A request on one peer with a byte (role switches and role requests).
struct BtmAddrByteRequest {
    BD_ADDR addr;  // 0
    BYTE value;    // 6
};
static_assert(sizeof(BtmAddrByteRequest) == 7);

// The inquiry and connection filter blocks: a 32-bit count, then that many entries.
struct BtmFilterEntry {
    BYTE kind;      // 0: 1 a class and its mask, 2 an address
    BYTE value[6];  // 1: class (1..3) and mask (4..6), or the address
};
static_assert(sizeof(BtmFilterEntry) == 7);

struct BtmStartInquiryRequest {
    BYTE reserved[6];     // 0
    BYTE mode;            // 6
    BYTE duration;        // 7
    BYTE maxResponses;    // 8
    BYTE filterType;      // 9
    DEV_CLASS devClass;   // 10
    DEV_CLASS classMask;  // 13
    BD_ADDR addr;         // 16
    BYTE resultCallback;  // 22: 1 when a result callback is given
};
static_assert(sizeof(BtmStartInquiryRequest) == 23);

// Offsets 0 to 21 as the inquiry request; the periods take the place of the callback flag.
struct BtmPeriodicInquiryRequest {
    BYTE inquiry[22];  // 0
    WORD maxPeriod;    // 22
    WORD minPeriod;    // 24
};
static_assert(sizeof(BtmPeriodicInquiryRequest) == 26);

struct BtmCreateScoRequest {
    BD_ADDR addr;      // 0: all 0xFF when no address is given
    BYTE originator;   // 6
    WORD packetTypes;  // 7
    BYTE reserved[3];  // 9
};
static_assert(sizeof(BtmCreateScoRequest) == 12);

struct BtmScoReply {
    WORD status;     // 0
    WORD scoIndex;   // 2
    BYTE rest[265];  // 4
};
static_assert(sizeof(BtmScoReply) == BTM_REPLY_LEN);

struct BtmAccessibilityRequest {
    WORD inquiryScanMode;  // 0
    WORD inquiryScanType;  // 2
    WORD inquiryWindow;    // 4
    WORD inquiryInterval;  // 6
    WORD connectable;      // 8
    WORD pageScanType;     // 10
    WORD pageWindow;       // 12
    WORD pageInterval;     // 14
};
static_assert(sizeof(BtmAccessibilityRequest) == 16);

struct BtmScanModeRequest {
    WORD mode;      // 0
    WORD window;    // 2
    WORD interval;  // 4
    WORD fourth;    // 6
};
static_assert(sizeof(BtmScanModeRequest) == 8);

// LAN access configuration, built by the LAN access service.
struct BtmLapConfig {
    BYTE security[4];       // 0
    BYTE networkMode;       // 4: 0, 20 or 40
    BYTE computed;          // 5
    char serviceName[100];  // 6: UTF-8
    char description[100];  // 106
};
static_assert(sizeof(BtmLapConfig) == 206);

// Personal area networking request; one code for connect, disconnect and statistics.
enum BtmPanOperation : BYTE { BTM_PAN_CONNECT = 0, BTM_PAN_DISCONNECT = 1, BTM_PAN_STATS = 2 };
inline constexpr int BTM_PAN_UUID_ARG_LEN = 18;
struct BtmPanRequest {
    BYTE operation;  // 0
    BD_ADDR addr;    // 1
    union {
        struct {
            BYTE flag;                          // 7
            BYTE first[BTM_PAN_UUID_ARG_LEN];   // 8
            BYTE second[BTM_PAN_UUID_ARG_LEN];  // 26
        } connect;
        struct {
            BYTE unused;    // 7
            WORD handle;    // 8
            DWORD area;     // 10: always 0; the counters come back in the reply
            BYTE rest[30];  // 14
        } stats;
    };
};
static_assert(sizeof(BtmPanRequest) == 44);
static_assert(offsetof(BtmPanRequest, connect.second) == 26);
static_assert(offsetof(BtmPanRequest, stats.handle) == 8);
static_assert(offsetof(BtmPanRequest, stats.area) == 10);

// The statistics operation is answered with a LinkStatsReply (driver_records.h).

// eSCO requests share one 26-byte record.
struct BtmEscoParams {
    DWORD txBandwidth;  // 0
    DWORD rxBandwidth;  // 4
    DWORD maxLatency;   // 8
    WORD voice;         // 12
    BYTE retransmit;    // 14
};
static_assert(sizeof(BtmEscoParams) == 15);

struct BtmEscoRequest {
    WORD escoIndex;  // 0
    BYTE body[22];   // 2
    BYTE flag24;     // 24
    BYTE flag25;     // 25
};
static_assert(sizeof(BtmEscoRequest) == 26);

struct BtmEscoModeRequest {
    BYTE mode;             // 0
    BtmEscoParams params;  // 1
    BYTE rest[10];         // 16
};
static_assert(sizeof(BtmEscoModeRequest) == 26);

// ---- Events -----------------------------------------------------------------------------------

inline constexpr DWORD BTM_EVENT_LEN = 367;
inline constexpr DWORD BTM_EVENT_STATUS_OK = 0;
inline constexpr DWORD BTM_EVENT_STATUS_NOTHING = 0x1000;

struct BtmEvent {
    DWORD status;                     // 0: 0 event, 0x1000 nothing, else the reader ends
    DWORD code;                       // 4: 1 to 29
    BYTE payload[BTM_EVENT_LEN - 8];  // 8
};
static_assert(sizeof(BtmEvent) == BTM_EVENT_LEN);

struct BtmAclEventRecord {
    DWORD status;                    // 0
    DWORD code;                      // 4
    BYTE up;                         // 8
    BD_ADDR addr;                    // 9
    DEV_CLASS devClass;              // 15
    BYTE name[BD_NAME_LEN];          // 18
    BYTE features[BD_FEATURES_LEN];  // 266
};
static_assert(sizeof(BtmAclEventRecord) == 274);
static_assert(offsetof(BtmAclEventRecord, features) == 266);

struct BtmInqDbEventRecord {
    DWORD status;        // 0
    DWORD code;          // 4
    BYTE change;         // 8: 1 added, 0 removed
    BD_ADDR addr;        // 9
    DEV_CLASS devClass;  // 15
    BYTE nameState;      // 18
    BYTE nameLength;     // 19: peer-supplied, up to 255
    BYTE name[347];      // 20
};
static_assert(sizeof(BtmInqDbEventRecord) == BTM_EVENT_LEN);
static_assert(offsetof(BtmInqDbEventRecord, name) == 20);

struct BtmInqCompleteEventRecord {
    DWORD status;    // 0
    DWORD code;      // 4
    WORD inqStatus;  // 8
    BYTE responses;  // 10
};
static_assert(sizeof(BtmInqCompleteEventRecord) == 11);

struct BtmInqResultEventRecord {
    DWORD status;             // 0
    DWORD code;               // 4
    BD_ADDR addr;             // 8
    BYTE pageScanRepMode;     // 14
    BYTE pageScanPeriodMode;  // 15
    BYTE pageScanMode;        // 16
    DEV_CLASS devClass;       // 17
    WORD clockOffset;         // 20
};
static_assert(sizeof(BtmInqResultEventRecord) == 22);

struct BtmRemoteNameEventRecord {
    DWORD status;     // 0
    DWORD code;       // 4
    WORD nameStatus;  // 8
    WORD nameLength;  // 10: peer-supplied
    BYTE name[355];   // 12
};
static_assert(sizeof(BtmRemoteNameEventRecord) == BTM_EVENT_LEN);

// Events 9 to 13 begin with the peer's address, class and name; 8, 10 and 11 carry more.
struct BtmSecurityEventRecord {
    DWORD status;            // 0
    DWORD code;              // 4
    BD_ADDR addr;            // 8
    DEV_CLASS devClass;      // 14
    BYTE name[BD_NAME_LEN];  // 17
    union {                  // 265
        struct {
            BYTE serviceName[100];  // 265: not always NUL-terminated
            BYTE serviceId;         // 365
            BYTE originator;        // 366
        } authorize;
        LINK_KEY linkKey;  // 265
        DWORD authResult;  // 265
    };
};
static_assert(sizeof(BtmSecurityEventRecord) == BTM_EVENT_LEN);
static_assert(offsetof(BtmSecurityEventRecord, name) == 17);
static_assert(offsetof(BtmSecurityEventRecord, authorize.serviceId) == 365);
static_assert(offsetof(BtmSecurityEventRecord, linkKey) == 265);

struct BtmValueEventRecord {
    DWORD status;  // 0
    DWORD code;    // 4
    WORD value;    // 8: SCO index (14, 15) or indication value (16)
};
static_assert(sizeof(BtmValueEventRecord) == 10);

struct BtmLanEventRecord {
    DWORD status;  // 0
    DWORD code;    // 4
    BD_ADDR addr;  // 8
    WORD value;    // 14
};
static_assert(sizeof(BtmLanEventRecord) == 16);

struct BtmPortEventRecord {
    DWORD status;           // 0
    DWORD code;             // 4
    BD_ADDR addr;           // 8
    WORD value;             // 14
    BYTE comPort;           // 16
    BYTE unused;            // 17
    BYTE uuid[16];          // 18
    BYTE serviceName[333];  // 34: not always NUL-terminated
};
static_assert(sizeof(BtmPortEventRecord) == BTM_EVENT_LEN);
static_assert(offsetof(BtmPortEventRecord, serviceName) == 34);

// HID (21) and A/V (22) links.
struct BtmLinkEventRecord {
    DWORD status;  // 0
    DWORD code;    // 4
    BD_ADDR addr;  // 8
    WORD first;    // 14
    WORD second;   // 16
    BYTE byte;     // 18
};
static_assert(sizeof(BtmLinkEventRecord) == 19);

struct BtmGnwEventRecord {
    DWORD status;       // 0
    DWORD code;         // 4
    BD_ADDR addr;       // 8
    WORD serviceClass;  // 14
    WORD value;         // 16
    DWORD linkStatus;   // 18
    WORD serverFlag;    // 22
};
static_assert(sizeof(BtmGnwEventRecord) == 24);

struct BtmNotify28EventRecord {
    DWORD status;  // 0
    DWORD code;    // 4
    BD_ADDR addr;  // 8
    BYTE value;    // 14
};
static_assert(sizeof(BtmNotify28EventRecord) == 15);

struct BtmEscoEventRecord {
    DWORD status;    // 0
    DWORD code;      // 4
    WORD escoIndex;  // 8
    BYTE byte;       // 10
    BYTE data[356];  // 11
};
static_assert(sizeof(BtmEscoEventRecord) == BTM_EVENT_LEN);

#pragma pack(pop)
