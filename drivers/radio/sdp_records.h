// Request and reply records of the SDP requests, byte for byte (offsets from the start).
#pragma once

#include "drivers/radio/bytes.h"

namespace zorian {

#pragma pack(push, 1)
struct CreateRecordIn {
    uint8_t kind;      // 0: 0 plain, 1 with UUID
    Le16 uuidLength;   // 1
    uint8_t uuid[16];  // 3: host-order short value or 16 bytes most significant first
};
struct AddAttributeHead {
    Le32 handle;   // 0
    Le16 id;       // 4
    uint8_t type;  // 6
    Le32 length;   // 7
};
struct AddSequenceIn {
    Le32 handle;              // 0
    Le16 id;                  // 4
    Le16 count;               // 6
    uint8_t types[10];        // 8
    uint8_t lengths[10];      // 18
    uint8_t values[10][255];  // 28
};
struct AddUuidSequenceIn {
    Le32 handle;     // 0
    Le16 id;         // 4
    Le16 count;      // 6
    Le16 uuids[10];  // 8
};
struct ProtocolElem {
    Le16 uuid;    // 0
    Le16 params;  // 2
    Le16 param;   // 4
};
struct AddProtocolListIn {
    Le32 handle;             // 0
    Le16 count;              // 4
    ProtocolElem elems[10];  // 6
};
struct AdditionProtoList {
    Le16 count;             // 0
    ProtocolElem elems[3];  // 2
};
struct AddAdditionListsIn {
    Le32 handle;                  // 0
    Le16 count;                   // 4
    AdditionProtoList lists[10];  // 6
};
struct AddProfileIn {
    Le32 handle;   // 0
    Le16 uuid;     // 4
    Le16 version;  // 6
};
struct AddLanguageIn {
    Le32 handle;    // 0
    Le16 language;  // 4
    Le16 encoding;  // 6
    Le16 base;      // 8
};
struct AddClassListIn {
    Le32 handle;     // 0
    Le16 count;      // 4
    Le16 uuids[10];  // 6
};
struct DeleteAttributeIn {
    Le32 handle;  // 0
    Le16 id;      // 4
};
struct StartSearchHead {
    Le32 dbSize;      // 0
    Le16 uuidCount;   // 4
    Le16 attrCount;   // 6
    uint8_t peer[6];  // 8
    uint8_t flag;     // 14
};
struct SdpUuidIn {
    Le16 length;        // 0
    uint8_t value[16];  // 2
};
struct StartSearchOld {
    Le32 dbSize;          // 0
    Le16 uuidCount;       // 4
    SdpUuidIn uuids[16];  // 6
    Le16 attrCount;       // 294
    Le16 attrs[16];       // 296
    uint8_t peer[6];      // 328
    uint8_t flag;         // 334
};
struct ReadRecordIn {
    Le16 index;     // 0
    Le32 previous;  // 2
};
struct ReadRecordReply {
    Le16 status;     // 0
    uint8_t pad[6];  // 2
    Le32 record;     // 8
    Le32 firstAttr;  // 12
};
struct ReadAttrHead {
    Le16 status;      // 0
    uint8_t pad[10];  // 2
    Le32 next;        // 12
    Le16 id;          // 16
    Le16 typeSize;    // 18
};
struct IndexReply {
    Le16 status;  // 0
    Le16 index;   // 2
};
struct HandleReply {
    Le16 status;  // 0
    Le16 pad;     // 2
    Le32 handle;  // 4
};
#pragma pack(pop)
static_assert(sizeof(CreateRecordIn) == 19);
static_assert(sizeof(AddAttributeHead) == 11);
static_assert(sizeof(AddSequenceIn) == 2578);
static_assert(sizeof(AddUuidSequenceIn) == 28);
static_assert(sizeof(AddProtocolListIn) == 66);
static_assert(sizeof(AddAdditionListsIn) == 206);
static_assert(sizeof(AddProfileIn) == 8);
static_assert(sizeof(AddLanguageIn) == 10);
static_assert(sizeof(AddClassListIn) == 26);
static_assert(sizeof(StartSearchHead) == 15);
static_assert(sizeof(StartSearchOld) == 335);
static_assert(sizeof(ReadRecordReply) == 16);
static_assert(sizeof(ReadAttrHead) == 20);

}  // namespace zorian
