// Request and reply records of the driver's SDP database requests and searches, byte for byte:
// integers little-endian, offsets from the start of each record.
#pragma once

#include "drivers/interface/sdp_codes.h"
#include "win32/types.h"

#include <cstddef>

// Every SDP request gets a reply buffer of this size; it begins with the driver's status.
inline constexpr DWORD SDP_REPLY_SIZE = 1020;

// Data element types of attribute values, as the add requests carry them.
inline constexpr BYTE SDP_DE_UINT = 1;
inline constexpr BYTE SDP_DE_INT = 2;
inline constexpr BYTE SDP_DE_UUID = 3;
inline constexpr BYTE SDP_DE_TEXT = 4;
inline constexpr BYTE SDP_DE_BOOL = 5;
inline constexpr BYTE SDP_DE_SEQUENCE = 6;
inline constexpr BYTE SDP_DE_ALTERNATIVE = 7;
inline constexpr BYTE SDP_DE_URL = 8;

// Limits the requests carry.
inline constexpr int SDP_MAX_LIST_ELEMS = 10;
inline constexpr DWORD SDP_MAX_ATTR_LEN = 496;
inline constexpr int SDP_MAX_SEQ_VALUE = 255;
inline constexpr int SDP_MAX_ADD_PROTO_ELEMS = 3;

// Drivers up to this version take only the fixed start form, SdpStartSearchOld.
inline constexpr DWORD SDP_OLD_FORM_MAX_VERSION = 0x10314;
inline constexpr int SDP_OLD_START_SLOTS = 16;
// A UUID in a start request: a 16-bit length (2, 4 or 16), then 16 value bytes.
inline constexpr int SDP_UUID_RECORD_LEN = 18;

#pragma pack(push, 1)

struct SdpReply {
    WORD status;      // 0: 0 success
    BYTE data[1018];  // 2
};
static_assert(sizeof(SdpReply) == SDP_REPLY_SIZE);

// One protocol of a protocol descriptor list.
struct SdpProtocolElem {
    WORD protocolUuid;  // 0: short form: 0x0100 L2CAP, 0x0003 RFCOMM, 0x0008 OBEX
    WORD numParams;     // 2: 0 or 1
    WORD param;         // 4: the RFCOMM channel or the L2CAP PSM
};
static_assert(sizeof(SdpProtocolElem) == 6);

struct SdpAdditionProtoList {
    WORD numElems;                                   // 0: at most 3
    SdpProtocolElem elems[SDP_MAX_ADD_PROTO_ELEMS];  // 2
};
static_assert(sizeof(SdpAdditionProtoList) == 20);

struct SdpCreateRecordRequest {
    BYTE kind;           // 0: 0 plain, 1 with UUID
    WORD uuidLength;     // 1
    BYTE uuidValue[16];  // 3: host-order short value, or 16 bytes most significant first
};
static_assert(sizeof(SdpCreateRecordRequest) == 19);
static_assert(offsetof(SdpCreateRecordRequest, uuidValue) == 3);

struct SdpAddAttributeHeader {
    DWORD handle;  // 0
    WORD attrId;   // 4
    BYTE type;     // 6
    DWORD length;  // 7; the value follows at 11
};
static_assert(sizeof(SdpAddAttributeHeader) == 11);
static_assert(offsetof(SdpAddAttributeHeader, type) == 6);

struct SdpAddSequenceRequest {
    DWORD handle;                                        // 0
    WORD attrId;                                         // 4
    WORD count;                                          // 6
    BYTE types[SDP_MAX_LIST_ELEMS];                      // 8
    BYTE lengths[SDP_MAX_LIST_ELEMS];                    // 18
    BYTE values[SDP_MAX_LIST_ELEMS][SDP_MAX_SEQ_VALUE];  // 28
};
static_assert(sizeof(SdpAddSequenceRequest) == 2578);
static_assert(offsetof(SdpAddSequenceRequest, lengths) == 18 &&
              offsetof(SdpAddSequenceRequest, values) == 28);

struct SdpAddUuidSequenceRequest {
    DWORD handle;                    // 0
    WORD attrId;                     // 4
    WORD count;                      // 6
    WORD uuids[SDP_MAX_LIST_ELEMS];  // 8
};
static_assert(sizeof(SdpAddUuidSequenceRequest) == 28);
static_assert(offsetof(SdpAddUuidSequenceRequest, uuids) == 8);

struct SdpAddProtocolListRequest {
    DWORD handle;                               // 0
    WORD count;                                 // 4
    SdpProtocolElem elems[SDP_MAX_LIST_ELEMS];  // 6
};
static_assert(sizeof(SdpAddProtocolListRequest) == 66);
static_assert(offsetof(SdpAddProtocolListRequest, elems) == 6);

struct SdpAddAdditionListsRequest {
    DWORD handle;                                    // 0
    WORD count;                                      // 4
    SdpAdditionProtoList lists[SDP_MAX_LIST_ELEMS];  // 6
};
static_assert(sizeof(SdpAddAdditionListsRequest) == 206);
static_assert(offsetof(SdpAddAdditionListsRequest, lists) == 6);

struct SdpAddProfileDescRequest {
    DWORD handle;  // 0
    WORD uuid;     // 4
    WORD version;  // 6
};
static_assert(sizeof(SdpAddProfileDescRequest) == 8);

struct SdpAddLanguageBaseRequest {
    DWORD handle;     // 0
    WORD language;    // 4
    WORD encoding;    // 6
    WORD baseAttrId;  // 8
};
static_assert(sizeof(SdpAddLanguageBaseRequest) == 10);

struct SdpAddClassIdListRequest {
    DWORD handle;                    // 0
    WORD count;                      // 4
    WORD uuids[SDP_MAX_LIST_ELEMS];  // 6
};
static_assert(sizeof(SdpAddClassIdListRequest) == 26);

struct SdpDeleteAttributeRequest {
    DWORD handle;  // 0
    WORD attrId;   // 4
};
static_assert(sizeof(SdpDeleteAttributeRequest) == 6);

// Search requests and replies.
struct SdpStartSearchHead {
    DWORD dbSize;  // 0: the whole database block
    WORD numUuid;  // 4
    WORD numAttr;  // 6
    BYTE peer[6];  // 8
    BYTE flag;     // 14; then numUuid UUID records, then numAttr 16-bit attribute ids
};
static_assert(sizeof(SdpStartSearchHead) == 15);
static_assert(offsetof(SdpStartSearchHead, peer) == 8 && offsetof(SdpStartSearchHead, flag) == 14);

// The fixed form that drivers up to SDP_OLD_FORM_MAX_VERSION take.
struct SdpStartSearchOld {
    DWORD dbSize;                                           // 0
    WORD numUuid;                                           // 4
    BYTE uuids[SDP_OLD_START_SLOTS][SDP_UUID_RECORD_LEN];  // 6: UUID records
    WORD numAttr;                                           // 294
    WORD attrIds[SDP_OLD_START_SLOTS];                      // 296
    BYTE peer[6];                                           // 328
    BYTE flag;                                              // 334
};
static_assert(sizeof(SdpStartSearchOld) == 335);
static_assert(offsetof(SdpStartSearchOld, numAttr) == 294 &&
              offsetof(SdpStartSearchOld, attrIds) == 296);
static_assert(offsetof(SdpStartSearchOld, peer) == 328 && offsetof(SdpStartSearchOld, flag) == 334);

// Reply of the start and wait requests.
struct SdpIndexReply {
    WORD status;  // 0
    WORD index;   // 2: the search's index (start) or the index of the search that ended (wait)
};
static_assert(sizeof(SdpIndexReply) == 4);

// Reply of the create request.
struct SdpHandleReply {
    WORD status;  // 0
    WORD unused;  // 2
    DWORD handle;  // 4
};
static_assert(sizeof(SdpHandleReply) == 8);

struct SdpReadRecordRequest {
    WORD index;      // 0
    DWORD previous;  // 2: handle of the previous record, 0 for the first
};
static_assert(sizeof(SdpReadRecordRequest) == 6);

struct SdpReadRecordReply {
    WORD status;      // 0
    BYTE unused[6];   // 2
    DWORD record;     // 8: 0 when there are no more records
    DWORD firstAttr;  // 12: 0 when the record has no attributes
};
static_assert(sizeof(SdpReadRecordReply) == 16);
static_assert(offsetof(SdpReadRecordReply, record) == 8 &&
              offsetof(SdpReadRecordReply, firstAttr) == 12);

struct SdpReadAttrReplyHead {
    WORD status;      // 0
    BYTE unused[10];  // 2
    DWORD next;       // 12: next node of the same list, 0 at its end
    WORD attrId;      // 16
    WORD typeSize;    // 18; the value (or a list's 32-bit first-child handle) follows at 20
};
static_assert(sizeof(SdpReadAttrReplyHead) == 20);
static_assert(offsetof(SdpReadAttrReplyHead, next) == 12 &&
              offsetof(SdpReadAttrReplyHead, typeSize) == 18);

#pragma pack(pop)
