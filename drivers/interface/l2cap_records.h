// The driver's L2CAP: request codes, and the request, reply and event records that user-mode
// profiles exchange with it for the channels of the PSMs they register. Integers little-endian.
#pragma once

#include "drivers/interface/driver_codes.h"
#include "drivers/interface/driver_records.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "driver records are little-endian");

inline constexpr DWORD IOCTL_L2CA_STATS = StackIoctl(0x118);             // 0x2A0460
inline constexpr DWORD IOCTL_L2CA_SET_DESIRED_ROLE = StackIoctl(0x11F);  // 0x2A047C
inline constexpr DWORD IOCTL_L2CA_READ_EVENT = StackIoctl(0x120);        // 0x2A0480
inline constexpr DWORD IOCTL_L2CA_REGISTER = StackIoctl(0x121);          // 0x2A0484
inline constexpr DWORD IOCTL_L2CA_DEREGISTER = StackIoctl(0x122);        // 0x2A0488
inline constexpr DWORD IOCTL_L2CA_CONNECT_REQ = StackIoctl(0x123);       // 0x2A048C
inline constexpr DWORD IOCTL_L2CA_CONNECT_RSP = StackIoctl(0x124);       // 0x2A0490
inline constexpr DWORD IOCTL_L2CA_CONFIG_REQ = StackIoctl(0x125);        // 0x2A0494
inline constexpr DWORD IOCTL_L2CA_CONFIG_RSP = StackIoctl(0x126);        // 0x2A0498
inline constexpr DWORD IOCTL_L2CA_DISCONNECT_REQ = StackIoctl(0x127);    // 0x2A049C
inline constexpr DWORD IOCTL_L2CA_DISCONNECT_RSP = StackIoctl(0x128);    // 0x2A04A0
inline constexpr DWORD IOCTL_L2CA_DATA_WRITE = StackIoctl(0x129);        // 0x2A04A4
inline constexpr DWORD IOCTL_L2CA_SET_IDLE_TIMEOUT = StackIoctl(0x12B);  // 0x2A04AC
inline constexpr DWORD IOCTL_L2CA_TRACE_LEVEL = StackIoctl(0x12C);       // 0x2A04B0
inline constexpr DWORD IOCTL_L2CA_ALLOCATE_PSM = StackIoctl(0x12E);      // 0x2A04B8
inline constexpr DWORD IOCTL_L2CA_FREE_PSM = StackIoctl(0x12F);          // 0x2A04BC
inline constexpr DWORD IOCTL_L2CA_ASSIGN_PSM = StackIoctl(0x138);        // 0x2A04E0

static_assert(IOCTL_L2CA_STATS == 0x2A0460 && IOCTL_L2CA_READ_EVENT == 0x2A0480);
static_assert(IOCTL_L2CA_DATA_WRITE == 0x2A04A4 && IOCTL_L2CA_ASSIGN_PSM == 0x2A04E0);

// Event codes of the read-event reply. 8 is never raised (an unknown code).
enum L2capEventCode : uint32_t {
    L2CAP_EVT_CONNECT_CFM = 1,
    L2CAP_EVT_CONNECT_IND = 2,
    L2CAP_EVT_CONNECT_PENDING = 3,
    L2CAP_EVT_CONFIG_IND = 4,
    L2CAP_EVT_CONFIG_CFM = 5,
    L2CAP_EVT_DISCONNECT_IND = 6,
    L2CAP_EVT_DATA_IND = 7,
    L2CAP_EVT_UNUSED = 8,
    L2CAP_EVT_CONGESTION = 9,
    L2CAP_EVT_DISCONNECT_CFM = 10,
};

// Statuses in the first field of replies and event records.
inline constexpr uint16_t L2CAP_STATUS_SUCCESS = 0;
inline constexpr uint16_t L2CAP_STATUS_NO_EVENT = 0x102;    // read event: nothing yet, ask again
inline constexpr uint16_t L2CAP_STATUS_CONGESTED = 0x1001;  // data write: not taken, congested

// Results of a connect response and confirmation (the published L2CAP connection results).
inline constexpr uint16_t L2CAP_CONN_OK = 0;
inline constexpr uint16_t L2CAP_CONN_PENDING = 1;
inline constexpr uint16_t L2CAP_CONN_NO_PSM = 2;
inline constexpr uint16_t L2CAP_CONN_SECURITY_BLOCK = 3;
inline constexpr uint16_t L2CAP_CONN_NO_RESOURCES = 4;
inline constexpr uint16_t L2CAP_CONN_TIMEOUT = 0xEEEE;  // the peer could not be paged

// Most data bytes one write request carries in the classic form of the request; longer writes
// go in one request as well, up to the channel's MTU.
inline constexpr uint16_t L2CAP_CLASSIC_MAX_WRITE = 1691;

#pragma pack(push, 1)

// The configuration options of one direction, in both directions of the configuration requests,
// responses, indications and confirmations.
struct L2capConfigBlock {
    uint16_t result;          // 0: responses and confirmations
    uint8_t mtuPresent;       // 2
    uint16_t mtu;             // 3
    uint8_t qosPresent;       // 5
    uint8_t qosFlags;         // 6
    uint8_t serviceType;      // 7
    uint32_t tokenRate;       // 8
    uint32_t tokenBucket;     // 12
    uint32_t peakBandwidth;   // 16
    uint32_t latency;         // 20
    uint32_t delayVariation;  // 24
    uint8_t flushPresent;     // 28
    uint16_t flushTimeout;    // 29
    uint16_t flags;           // 31
};
static_assert(sizeof(L2capConfigBlock) == 33);
static_assert(offsetof(L2capConfigBlock, mtu) == 3 && offsetof(L2capConfigBlock, tokenRate) == 8);
static_assert(offsetof(L2capConfigBlock, delayVariation) == 24);
static_assert(offsetof(L2capConfigBlock, flushTimeout) == 29 &&
              offsetof(L2capConfigBlock, flags) == 31);

// The reply of every request but read event, stats, trace level and desired role.
struct L2capReply {
    uint16_t status;  // 0
    uint16_t value;   // 2: a CID or a PSM where the request gives one
    uint8_t rest[3];  // 4
};
static_assert(sizeof(L2capReply) == 7);

struct L2capRegisterRequest {
    uint16_t psm;                   // 0
    uint8_t sendDisconnectConfirm;  // 2: 1 the PSM wants disconnect confirmations
};
static_assert(sizeof(L2capRegisterRequest) == 3);

struct L2capConnectRequest {
    uint16_t psm;     // 0
    uint8_t peer[6];  // 2
};
static_assert(sizeof(L2capConnectRequest) == 8);

struct L2capConnectResponse {
    uint16_t cid;        // 0
    uint8_t peer[6];     // 2
    uint8_t identifier;  // 8
    uint16_t result;     // 9
    uint16_t status;     // 11
};
static_assert(sizeof(L2capConnectResponse) == 13);
static_assert(offsetof(L2capConnectResponse, result) == 9);

struct L2capConfigRequest {
    uint16_t cid;             // 0
    L2capConfigBlock config;  // 2
};
static_assert(sizeof(L2capConfigRequest) == 35);

// A data write: this header, then `length` data bytes.
struct L2capWriteHeader {
    uint16_t cid;     // 0
    uint16_t length;  // 2
};
static_assert(sizeof(L2capWriteHeader) == 4);

struct L2capIdleTimeoutRequest {
    uint16_t cid;      // 0
    uint16_t timeout;  // 2
    uint8_t flag;      // 4
};
static_assert(sizeof(L2capIdleTimeoutRequest) == 5);

// The 128-bit service UUID: first 32-bit group, then the two 16-bit groups, each most
// significant byte first, then the last 8 bytes as they stand.
struct L2capAssignPsmRequest {
    uint8_t uuid[16];  // 0
    uint16_t psm;      // 16
};
static_assert(sizeof(L2capAssignPsmRequest) == 18);

struct L2capStatsRequest {
    uint16_t cid;        // 0
    uint16_t secondCid;  // 2: 0, or the first again, for one channel
};
static_assert(sizeof(L2capStatsRequest) == 4);

// The reply of a read event. A reply may be shorter than the record: it ends after the event's
// data.
inline constexpr size_t L2CAP_EVENT_RECORD_SIZE = 1791;
inline constexpr size_t L2CAP_EVENT_HEAD_SIZE = 12;
inline constexpr size_t L2CAP_EVENT_MAX_DATA = L2CAP_EVENT_RECORD_SIZE - L2CAP_EVENT_HEAD_SIZE;

struct L2capConnectInd {
    uint16_t psm;        // 12
    uint8_t peer[6];     // 14
    uint8_t identifier;  // 20
};
static_assert(sizeof(L2capConnectInd) == 9);

struct L2capEventRecord {
    uint16_t status;      // 0: 0 an event follows, L2CAP_STATUS_NO_EVENT nothing yet
    uint16_t reserved;    // 2
    uint16_t dataLength;  // 4: data events
    uint32_t code;        // 6: L2capEventCode
    uint16_t cid;         // 10
    union {               // 12
        uint16_t value;   // connect confirmation and disconnect confirmation: the result
        uint8_t flag;     // disconnect indication: ack needed; congestion: congested
        L2capConnectInd connect;
        L2capConfigBlock config;
        uint8_t data[L2CAP_EVENT_MAX_DATA];
    };
};
static_assert(sizeof(L2capEventRecord) == L2CAP_EVENT_RECORD_SIZE);
static_assert(offsetof(L2capEventRecord, dataLength) == 4 && offsetof(L2capEventRecord, code) == 6);
static_assert(offsetof(L2capEventRecord, cid) == 10 &&
              offsetof(L2capEventRecord, data) == L2CAP_EVENT_HEAD_SIZE);

#pragma pack(pop)
