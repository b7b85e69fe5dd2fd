#include "platform/sdp_uuid.h"
#include "platform/trace.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/bt_stack.h"
#include "stack/driver/driver_channel.h"
#include "stack/sdp/sdp_api.h"
#include "drivers/interface/sdp_records.h"
#include "stack/sdp/sdp_search_table.h"
#include "stack/sdp/sdp_trace.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr WORD SDP_PSM = 1;

// Sends one request with the 1020-byte reply; TRUE when the driver took it and answered 0.
BOOL Request(DWORD code, const void* in, DWORD inLen, const char* refusedLine,
             const char* failedLine, SdpReply* replyOut = nullptr) {
    SdpReply local{};
    SdpReply& reply = replyOut ? *replyOut : local;
    DWORD returned = 0;
    if (!BtStack_SharedIoctl(code, in, inLen, &reply, sizeof reply, &returned)) {
        SDP_TRACE(2, refusedLine, BtStack_LastError());
        return FALSE;
    }
    if (reply.status != 0) {
        if (failedLine)
            SDP_TRACE(2, failedLine, reply.status);
        return FALSE;
    }
    return TRUE;
}

WORD Cut(WORD count) {
    return std::min<WORD>(count, SDP_MAX_LIST_ELEMS);
}

// A request that carries a list: at most SDP_MAX_LIST_ELEMS of the caller's items go into the
// request's slots, the count says how many.
template <class ListRequest, class Item>
BOOL SendList(DWORD code, ListRequest& request, Item (&slots)[SDP_MAX_LIST_ELEMS], WORD count,
              const Item* items, const char* refusedLine, const char* failedLine) {
    request.count = Cut(count);
    if (items)
        std::copy(items, items + request.count, slots);
    return Request(code, &request, sizeof request, refusedLine, failedLine);
}

DWORD CreateRecord(const SdpCreateRecordRequest& request) {
    SdpReply reply{};
    DWORD returned = 0;
    if (!BtStack_SharedIoctl(IOCTL_SDP_CREATE_RECORD, &request, sizeof request, &reply,
                             sizeof reply, &returned)) {
        SDP_TRACE(2, "SDP_IF - CreateRec IOCtl failed, Code: %d", BtStack_LastError());
        return 0;
    }
    SdpHandleReply created;
    std::memcpy(&created, &reply, sizeof created);
    const DWORD handle = created.handle;
    if (handle == 0)
        SDP_TRACE(2, "SDP_IF - CreateRec failed");
    return handle;
}

}  // namespace

void SDP_Init() {
    sdp_clear_search_table();
    if (!BTM_SetSecurityLevel(0, "Service Discovery", 0, 0, SDP_PSM, 0, 0))
        SDP_TRACE(1, "Security Registration failed");
}

DWORD SDP_CreateRecord() {
    SdpCreateRecordRequest request{};
    return CreateRecord(request);
}

DWORD SDP_CreateRecordWithUuid(const SdpUuid* uuid) {
    SdpCreateRecordRequest request{};
    request.kind = 1;
    if (uuid) {
        request.uuidLength = uuid->len;
        std::memcpy(request.uuidValue, uuid->value, sizeof request.uuidValue);
    }
    return CreateRecord(request);
}

BOOL SDP_DeleteRecord(DWORD handle) {
    return Request(IOCTL_SDP_DELETE_RECORD, &handle, sizeof handle,
                   "SDP_IF - SDP_DeleteRecord IOCtl failed, Code: %d",
                   "SDP_IF - SDP_DeleteRecord failed, error: 0x%x");
}

BOOL SDP_AddAttribute(DWORD handle, WORD attrId, BYTE type, DWORD length, const BYTE* value) {
    length = std::min(length, SDP_MAX_ATTR_LEN);
    if (!value)
        length = 0;
    const size_t size = sizeof(SdpAddAttributeHeader) + length;
    auto* block = static_cast<BYTE*>(std::malloc(size));
    if (!block) {
        SDP_TRACE(2, "SDP_IF - malloc failed");
        return FALSE;
    }
    SdpAddAttributeHeader header{handle, attrId, type, length};
    std::memcpy(block, &header, sizeof header);
    if (length)
        std::memcpy(block + sizeof header, value, length);
    const BOOL ok = Request(IOCTL_SDP_ADD_ATTRIBUTE, block, static_cast<DWORD>(size),
                            "SDP_IF - SDP_AddAttribute IOCtl failed, Code: %d",
                            "SDP_IF - SDP_AddAttribute failed, error: 0x%x");
    std::free(block);
    return ok;
}

BOOL SDP_AddSequence(DWORD handle, WORD attrId, WORD count, const BYTE* types, const BYTE* lengths,
                     const BYTE* const* values) {
    auto request = std::make_unique<SdpAddSequenceRequest>();
    std::memset(request.get(), 0, sizeof *request);
    request->handle = handle;
    request->attrId = attrId;
    request->count = Cut(count);
    for (int i = 0; i < request->count; ++i) {
        request->types[i] = types ? types[i] : 0;
        request->lengths[i] = lengths ? lengths[i] : 0;
        if (values && values[i])
            std::memcpy(request->values[i], values[i], request->lengths[i]);
    }
    return Request(IOCTL_SDP_ADD_SEQUENCE, request.get(), sizeof *request,
                   "SDP_IF - SDP_AddSequence IOCtl failed, Code: %d",
                   "SDP_IF - SDP_AddSequence failed, error: 0x%x");
}

BOOL SDP_AddUuidSequence(DWORD handle, WORD attrId, WORD count, const WORD* uuids) {
    SdpAddUuidSequenceRequest request{};
    request.handle = handle;
    request.attrId = attrId;
    return SendList(IOCTL_SDP_ADD_UUID_SEQUENCE, request, request.uuids, count, uuids,
                    "SDP_IF - SDP_AddUuidSequence IOCtl failed, Code: %d",
                    "SDP_IF - SDP_AddUuidSequence failed, error: 0x%x");
}

BOOL SDP_AddProtocolList(DWORD handle, WORD count, const SdpProtocolElem* elems) {
    SdpAddProtocolListRequest request{};
    request.handle = handle;
    return SendList(IOCTL_SDP_ADD_PROTOCOL_LIST, request, request.elems, count, elems,
                    "SDP_IF - SDP_AddProtocolList IOCtl failed, Code: %d",
                    "SDP_IF - SDP_AddProtocolList failed, error: 0x%x");
}

BOOL SDP_AddAdditionProtoLists(DWORD handle, WORD count, const SdpAdditionProtoList* lists) {
    SdpAddAdditionListsRequest request{};
    request.handle = handle;
    return SendList(IOCTL_SDP_ADD_ADDITION_PROTO_LISTS, request, request.lists, count, lists,
                    "SDP_IF - SDP_AddAdditionProtoLists IOCtl failed, Code: %d",
                    "SDP_IF - SDP_AddAdditionProtoLists failed, error: 0x%x");
}

BOOL SDP_AddProfileDescriptorList(DWORD handle, WORD profileUuid, WORD version) {
    SdpAddProfileDescRequest request{handle, profileUuid, version};
    return Request(IOCTL_SDP_ADD_PROFILE_DESC, &request, sizeof request,
                   "SDP_IF - SDP_AddProfileDescriptorList IOCtl failed, Code: %d",
                   "SDP_IF - SDP_AddProfileDescriptorList failed, error: 0x%x");
}

BOOL SDP_AddLanguageBaseAttrIDList(DWORD handle, WORD language, WORD encoding, WORD baseAttrId) {
    SdpAddLanguageBaseRequest request{handle, language, encoding, baseAttrId};
    return Request(IOCTL_SDP_ADD_LANGUAGE_BASE, &request, sizeof request,
                   "SDP_IF - SDP_AddLanguageBaseAttrIDList IOCtl failed, Code: %d",
                   "SDP_IF - SDP_AddLanguageBaseAttrIDList failed, error: 0x%x");
}

BOOL SDP_AddServiceClassIdList(DWORD handle, WORD count, const WORD* uuids) {
    SdpAddClassIdListRequest request{};
    request.handle = handle;
    return SendList(IOCTL_SDP_ADD_CLASS_ID_LIST, request, request.uuids, count, uuids,
                    "SDP_IF - SDP_AddServiceClassIdList IOCtl failed, Code: %d",
                    "SDP_IF - SDP_AddServiceClassIdList failed, error: 0x%x");
}

BOOL SDP_DeleteAttribute(DWORD handle, WORD attrId) {
    SdpDeleteAttributeRequest request{handle, attrId};
    return Request(IOCTL_SDP_DELETE_ATTRIBUTE, &request, sizeof request,
                   "SDP_IF - SDP_DeleteAttribute IOCtl failed, Code: %d",
                   "SDP_IF - SDP_DeleteAttribute failed, error: 0x%x");
}

void SDP_SetTraceLevel(BYTE level) {
    g_sdpTraceLevel.store(level);
    DWORD returned = 0;
    SdpReply reply{};
    if (!BtStack_SharedIoctl(IOCTL_SDP_TRACE_LEVEL, &level, sizeof level, &reply, sizeof reply,
                             &returned))
        SDP_TRACE(2, "SDP_IF - SDP_SetTraceLevel IOCtl failed, Code: %d", BtStack_LastError());
}
