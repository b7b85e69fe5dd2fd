// Request, reply and event records of the stack driver, byte for byte (offsets from the start).
#pragma once

#include "drivers/radio/bytes.h"

#include <cstddef>

namespace zorian {

#pragma pack(push, 1)

// The common reply of BTM requests: a status, then the request's data.
struct CommonReply {    // 269 bytes
    Le16 status;        // 0
    uint8_t data[267];  // 2
};
static_assert(sizeof(CommonReply) == 269);

struct RegisterReply {  // 269 bytes
    Le16 status;        // 0
    Le32 index;         // 2
    uint8_t rest[263];  // 6
};
static_assert(sizeof(RegisterReply) == 269);

struct ReadMaskRequest {  // 8 bytes
    Le32 index;           // 0
    Le32 mask;            // 4
};
static_assert(sizeof(ReadMaskRequest) == 8);

// The record a BTM read returns.
struct BtmEventRecord {    // 367 bytes
    Le32 status;           // 0: 0 event follows, 0x1000 nothing to report
    Le32 code;             // 4
    uint8_t payload[359];  // 8
};
static_assert(sizeof(BtmEventRecord) == 367);
inline constexpr size_t kEventPayload = 359;

// Event payloads, as offsets from the start of the payload (record offset - 8).
struct AclEvent {         // record 8..273
    uint8_t up;           // 8
    uint8_t addr[6];      // 9
    uint8_t cls[3];       // 15
    uint8_t name[248];    // 18
    uint8_t features[8];  // 266
};
static_assert(sizeof(AclEvent) == 266);

struct InquiryDbEvent {  // record 8..267
    uint8_t change;      // 8: 1 added, 0 removed
    uint8_t addr[6];     // 9
    uint8_t cls[3];      // 15
    uint8_t nameState;   // 18: 2 = name known
    uint8_t nameLength;  // 19
    uint8_t name[248];   // 20
};
static_assert(sizeof(InquiryDbEvent) == 260);

struct InquiryCompleteEvent {
    Le16 status;        // 8
    uint8_t responses;  // 10
};
static_assert(sizeof(InquiryCompleteEvent) == 3);

struct InquiryResultEvent {
    uint8_t addr[6];             // 8
    uint8_t pageScanRepMode;     // 14
    uint8_t pageScanPeriodMode;  // 15
    uint8_t pageScanMode;        // 16
    uint8_t cls[3];              // 17
    Le16 clockOffset;            // 20
};
static_assert(sizeof(InquiryResultEvent) == 14);

struct RemoteNameEvent {
    Le16 status;        // 8
    Le16 length;        // 10
    uint8_t name[248];  // 12
};
static_assert(sizeof(RemoteNameEvent) == 252);

// Events 9, 12 and 13 are this head alone; 10 adds the key, 11 the result.
struct SecurityEventHead {
    uint8_t addr[6];    // 8
    uint8_t cls[3];     // 14
    uint8_t name[248];  // 17
};
static_assert(sizeof(SecurityEventHead) == 257);

struct AuthorizeEvent {
    SecurityEventHead head;    // 8
    uint8_t serviceName[100];  // 265
    uint8_t serviceId;         // 365
    uint8_t originator;        // 366
};
static_assert(sizeof(AuthorizeEvent) == 359);

struct LinkKeyEvent {
    SecurityEventHead head;  // 8
    uint8_t key[16];         // 265
};
static_assert(sizeof(LinkKeyEvent) == 273);

struct AuthCompleteEvent {
    SecurityEventHead head;  // 8
    Le32 result;             // 265
};
static_assert(sizeof(AuthCompleteEvent) == 261);

struct ScoEvent {
    Le16 index;  // 8
};

// Reply of IsDeviceUp.
struct DeviceUpReply {    // 269 bytes
    Le16 up;              // 0: non-zero when the radio is up
    uint8_t addr[6];      // 2
    uint8_t name[248];    // 8
    uint8_t cls[3];       // 256
    uint8_t features[8];  // 259
    Le16 value;           // 267
};
static_assert(sizeof(DeviceUpReply) == 269);

struct LocalVersionReply {  // 269 bytes
    Le16 status;            // 0
    uint8_t hciVersion;     // 2
    Le16 hciRevision;       // 3
    uint8_t lmpVersion;     // 5
    Le16 manufacturer;      // 6
    Le16 lmpSubversion;     // 8
    uint8_t rest[259];      // 10
};
static_assert(sizeof(LocalVersionReply) == 269);

struct RemoteVersionReply {  // 269 bytes
    Le16 status;             // 0
    uint8_t lmpVersion;      // 2
    Le16 manufacturer;       // 3
    Le16 lmpSubversion;      // 5
    uint8_t rest[262];       // 7
};
static_assert(sizeof(RemoteVersionReply) == 269);

struct ModeReply {  // 269 bytes: Read Discoverability / Connectability
    Le16 status;    // 0
    Le16 mode;      // 2
    Le16 window;    // 4
    Le16 interval;  // 6
    uint8_t rest[261];
};
static_assert(sizeof(ModeReply) == 269);

struct ValueReply {  // 269 bytes: a status and a u16 at 2
    Le16 status;     // 0
    Le16 value;      // 2
    uint8_t rest[265];
};
static_assert(sizeof(ValueReply) == 269);

struct RemoteNameReply {  // 269 bytes
    Le16 status;          // 0
    Le16 value;           // 2
    Le16 length;          // 4
    uint8_t name[248];    // 6
    uint8_t rest[15];
};
static_assert(sizeof(RemoteNameReply) == 269);

struct ModeRequest {  // 8 bytes: Set Discoverability / Connectability
    Le16 mode;        // 0
    Le16 window;      // 2
    Le16 interval;    // 4
    Le16 fourth;      // 6
};
static_assert(sizeof(ModeRequest) == 8);

struct AccessibilityRequest {  // 16 bytes
    Le16 inquiryScanMode;      // 0
    Le16 inquiryScanType;      // 2
    Le16 inquiryWindow;        // 4
    Le16 inquiryInterval;      // 6
    Le16 connectable;          // 8
    Le16 pageScanType;         // 10
    Le16 pageWindow;           // 12
    Le16 pageInterval;         // 14
};
static_assert(sizeof(AccessibilityRequest) == 16);

struct StartInquiryRequest {  // 23 bytes
    uint8_t reserved[6];      // 0
    uint8_t mode;             // 6: 0 general, 1 limited
    uint8_t duration;         // 7: units of 1.28 s
    uint8_t maxResponses;     // 8: 0 = no limit
    uint8_t filterType;       // 9: 0 none, 1 class, 2 address
    uint8_t cls[3];           // 10
    uint8_t classMask[3];     // 13
    uint8_t addr[6];          // 16
    uint8_t resultCallback;   // 22
};
static_assert(sizeof(StartInquiryRequest) == 23);

// Inquiry and connection filter blocks: a u32 count, then count 7-byte entries.
struct FilterEntry {   // 7 bytes
    uint8_t kind;      // 0: 1 class + mask, 2 address
    uint8_t value[6];  // 1: class[3] mask[3], or BD_ADDR
};
static_assert(sizeof(FilterEntry) == 7);

struct AddDeviceRequest {  // 289 bytes
    uint8_t addr[6];       // 0
    uint8_t cls[3];        // 6
    uint8_t name[248];     // 9
    uint8_t features[8];   // 257
    Le32 trusted[2];       // 265
    uint8_t key[16];       // 273
};
static_assert(sizeof(AddDeviceRequest) == 289);

struct SecurityLevelRequest {  // 117 bytes
    uint8_t serviceName[100];  // 0
    Le32 serviceId;            // 100
    uint8_t originator;        // 104
    Le16 flags;                // 105
    Le16 psm;                  // 107
    Le32 muxProtocol;          // 109
    Le32 muxChannel;           // 113
};
static_assert(sizeof(SecurityLevelRequest) == 117);

struct PinTypeRequest {  // 18 bytes
    uint8_t type;        // 0: 0 variable, 1 fixed
    uint8_t length;      // 1
    uint8_t pin[16];     // 2
};
static_assert(sizeof(PinTypeRequest) == 18);

struct PairableRequest {        // 2 bytes
    uint8_t pairable;           // 0
    uint8_t onlyPairedConnect;  // 1
};
static_assert(sizeof(PairableRequest) == 2);

struct PinReplyRequest {  // 32 bytes
    uint8_t addr[6];      // 0
    uint8_t result;       // 6: 0 accept, 11 refuse
    uint8_t length;       // 7
    uint8_t pin[16];      // 8
    Le32 trusted[2];      // 24
};
static_assert(sizeof(PinReplyRequest) == 32);

struct AuthorizedRequest {  // 15 bytes
    uint8_t addr[6];        // 0
    uint8_t result;         // 6: 0 granted
    Le32 trusted[2];        // 7
};
static_assert(sizeof(AuthorizedRequest) == 15);

struct SecBondRequest {  // 31 bytes
    uint8_t addr[6];     // 0
    uint8_t length;      // 6
    uint8_t pin[16];     // 7
    Le32 trusted[2];     // 23
};
static_assert(sizeof(SecBondRequest) == 31);

struct CreateScoRequest {  // 12 bytes
    uint8_t addr[6];       // 0: all 0xFF = any peer
    uint8_t originator;    // 6: 1 create, 0 accept
    Le16 packetTypes;      // 7
    uint8_t reserved[3];   // 9
};
static_assert(sizeof(CreateScoRequest) == 12);

struct SwitchRoleRequest {  // 7 bytes
    uint8_t addr[6];        // 0
    uint8_t role;           // 6: 0 master, 1 slave
};
static_assert(sizeof(SwitchRoleRequest) == 7);

struct LapConfig {             // 206 bytes
    uint8_t security[4];       // 0
    uint8_t networkMode;       // 4
    uint8_t computed;          // 5
    uint8_t serviceName[100];  // 6
    uint8_t description[100];  // 106
};
static_assert(sizeof(LapConfig) == 206);

struct PanRequest {   // 44 bytes
    uint8_t op;       // 0: 0 connect, 1 disconnect, 2 statistics
    uint8_t addr[6];  // 1
    uint8_t flag;     // 7 (connect)
    uint8_t src[18];  // 8 (connect); statistics: u16 link handle at 8
    uint8_t dst[18];  // 26 (connect)
};
static_assert(sizeof(PanRequest) == 44);

// Statistics of a PAN link come back as reply bytes: five u32 counters w0 to w4.
struct PanStatsReply {  // 20 bytes
    Le32 w[5];          // 0
};
static_assert(sizeof(PanStatsReply) == 20);

struct AvRequest {    // 10 bytes
    uint8_t addr[6];  // 0
    Le32 value;       // 6
};
static_assert(sizeof(AvRequest) == 10);

// HCI command with wait: a StackMsgHeader, then opcode, parameter length and parameters.
struct HciRequestHead {  // 8 bytes
    Le16 event;          // 0: 0
    Le16 length;         // 2: bytes of the command
    Le16 offset;         // 4: bytes between the head and the command
    Le16 kind;           // 6: 2 HCI, 3 vendor
};
static_assert(sizeof(HciRequestHead) == 8);
inline constexpr size_t kHciReplyMax = 272;

struct TransportInfoReply {  // 88 bytes
    Le32 type;               // 0: 1 USB, 2 device interface, 3 serial, 4 other, 5 BCSP
    Le32 targetId;           // 4
    uint8_t name[80];        // 8
};
static_assert(sizeof(TransportInfoReply) == 88);

struct AddTargetRequest {  // 18 bytes
    uint8_t port[10];      // 0: "COM%d"
    Le32 baud;             // 10
    uint8_t byteSize;      // 14
    uint8_t parity;        // 15
    uint8_t stopBits;      // 16
    uint8_t flow;          // 17
};
static_assert(sizeof(AddTargetRequest) == 18);

// Protocol trace records: the trace header, then the payload.
struct TraceRecordHead {  // 8 bytes
    Le16 type;            // 0
    Le16 length1;         // 2
    Le16 length2;         // 4
    Le16 value;           // 6
};
static_assert(sizeof(TraceRecordHead) == 8);
inline constexpr size_t kTraceRecordSize = 1608;

#pragma pack(pop)

}  // namespace zorian
