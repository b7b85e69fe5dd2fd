// SDP local records: the user-mode half of the driver's SDP server database. A service creates a
// record, adds its attributes one request at a time on the returned handle, and deletes the
// record when it stops. Every function is one synchronous request on the stack's shared driver
// handle and may be called from any thread. All but SDP_Init and SDP_SetTraceLevel return TRUE
// on success.
#pragma once

#include "drivers/interface/sdp_records.h"
#include "win32/types.h"

#include <cstdint>

// Attribute ids this system publishes.
inline constexpr WORD SDP_ATTR_RECORD_HANDLE = 0x0000;
inline constexpr WORD SDP_ATTR_SERVICE_CLASS_ID_LIST = 0x0001;
inline constexpr WORD SDP_ATTR_PROTOCOL_DESC_LIST = 0x0004;
inline constexpr WORD SDP_ATTR_BROWSE_GROUP_LIST = 0x0005;
inline constexpr WORD SDP_ATTR_SERVICE_AVAILABILITY = 0x0008;
inline constexpr WORD SDP_ATTR_PROFILE_DESC_LIST = 0x0009;
inline constexpr WORD SDP_ATTR_ADD_PROTO_DESC_LISTS = 0x000D;
inline constexpr WORD SDP_ATTR_SERVICE_NAME = 0x0100;

// Protocol UUIDs of a record's protocol descriptor list.
inline constexpr WORD kSdpProtocolL2cap = 0x0100;
inline constexpr WORD kSdpProtocolRfcomm = 0x0003;
inline constexpr WORD kSdpProtocolObex = 0x0008;
// The browse group every published record joins.
inline constexpr WORD kSdpPublicBrowseGroup = 0x1002;
// The version published in profile descriptors and protocol entries (1.0).
inline constexpr WORD kSdpVersion10 = 0x0100;

struct SdpUuid;

// The SDP step of the stack start: empties the search table and registers the SDP server's
// security requirement.
void SDP_Init();

DWORD SDP_CreateRecord();
DWORD SDP_CreateRecordWithUuid(const SdpUuid* uuid);
BOOL SDP_DeleteRecord(DWORD handle);
// The value is cut to 496 bytes.
BOOL SDP_AddAttribute(DWORD handle, WORD attrId, BYTE type, DWORD length, const BYTE* value);
// At most 10 elements of at most 255 bytes each.
BOOL SDP_AddSequence(DWORD handle, WORD attrId, WORD count, const BYTE* types, const BYTE* lengths,
                     const BYTE* const* values);
BOOL SDP_AddUuidSequence(DWORD handle, WORD attrId, WORD count, const WORD* uuids);
BOOL SDP_AddProtocolList(DWORD handle, WORD count, const SdpProtocolElem* elems);
BOOL SDP_AddAdditionProtoLists(DWORD handle, WORD count, const SdpAdditionProtoList* lists);
BOOL SDP_AddProfileDescriptorList(DWORD handle, WORD profileUuid, WORD version);
BOOL SDP_AddLanguageBaseAttrIDList(DWORD handle, WORD language, WORD encoding, WORD baseAttrId);
BOOL SDP_AddServiceClassIdList(DWORD handle, WORD count, const WORD* uuids);
BOOL SDP_DeleteAttribute(DWORD handle, WORD attrId);
void SDP_SetTraceLevel(BYTE level);
