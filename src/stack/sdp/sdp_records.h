// Request records of the driver's SDP database requests. Integers little-endian.
#pragma once

#include "drivers/interface/sdp_codes.h"
#include "stack/sdp/sdp_api.h"
#include "win32/types.h"

// Every SDP request gets a reply buffer of this size; it begins with the driver's status.
inline constexpr DWORD SDP_REPLY_SIZE = 1020;

#pragma pack(push, 1)

struct SdpReply {
    WORD status;      // 0: 0 success
    BYTE data[1018];  // 2
};
static_assert(sizeof(SdpReply) == SDP_REPLY_SIZE);

struct SdpCreateRecordRequest {
    BYTE kind;           // 0: 0 plain, 1 with UUID
    WORD uuidLength;     // 1
    BYTE uuidValue[16];  // 3
};
static_assert(sizeof(SdpCreateRecordRequest) == 19);

struct SdpAddAttributeHeader {
    DWORD handle;  // 0
    WORD attrId;   // 4
    BYTE type;     // 6
    DWORD length;  // 7; the value follows at 11
};
static_assert(sizeof(SdpAddAttributeHeader) == 11);

struct SdpAddSequenceRequest {
    DWORD handle;                                        // 0
    WORD attrId;                                         // 4
    WORD count;                                          // 6
    BYTE types[SDP_MAX_LIST_ELEMS];                      // 8
    BYTE lengths[SDP_MAX_LIST_ELEMS];                    // 18
    BYTE values[SDP_MAX_LIST_ELEMS][SDP_MAX_SEQ_VALUE];  // 28
};
static_assert(sizeof(SdpAddSequenceRequest) == 2578);

struct SdpAddUuidSequenceRequest {
    DWORD handle;                    // 0
    WORD attrId;                     // 4
    WORD count;                      // 6
    WORD uuids[SDP_MAX_LIST_ELEMS];  // 8
};
static_assert(sizeof(SdpAddUuidSequenceRequest) == 28);

struct SdpAddProtocolListRequest {
    DWORD handle;                               // 0
    WORD count;                                 // 4
    SdpProtocolElem elems[SDP_MAX_LIST_ELEMS];  // 6
};
static_assert(sizeof(SdpAddProtocolListRequest) == 66);

struct SdpAddAdditionListsRequest {
    DWORD handle;                                    // 0
    WORD count;                                      // 4
    SdpAdditionProtoList lists[SDP_MAX_LIST_ELEMS];  // 6
};
static_assert(sizeof(SdpAddAdditionListsRequest) == 206);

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
    BYTE flag;     // 14; then numUuid SdpUuid, then numAttr 16-bit attribute ids
};
static_assert(sizeof(SdpStartSearchHead) == 15);

inline constexpr int SDP_OLD_START_SLOTS = 16;

// The fixed form that drivers up to version 0x10314 take.
struct SdpStartSearchOld {
    DWORD dbSize;                         // 0
    WORD numUuid;                         // 4
    BYTE uuids[SDP_OLD_START_SLOTS][18];  // 6: SdpUuid records
    WORD numAttr;                         // 294
    WORD attrIds[SDP_OLD_START_SLOTS];    // 296
    BYTE peer[6];                         // 328
    BYTE flag;                            // 334
};
static_assert(sizeof(SdpStartSearchOld) == 335);

// Reply of the start and wait requests.
struct SdpIndexReply {
    WORD status;  // 0
    WORD index;   // 2: the search's index (start) or the index of the search that ended (wait)
};
static_assert(sizeof(SdpIndexReply) == 4);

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

struct SdpReadAttrReplyHead {
    WORD status;      // 0
    BYTE unused[10];  // 2
    DWORD next;       // 12: next node of the same list, 0 at its end
    WORD attrId;      // 16
    WORD typeSize;    // 18; the value (or a list's 32-bit first-child handle) follows at 20
};
static_assert(sizeof(SdpReadAttrReplyHead) == 20);

#pragma pack(pop)
