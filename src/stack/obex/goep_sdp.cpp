// GOEP service registration: the security level of a service's RFCOMM channel, its SDP record,
// and the Object Transfer service bit of the local class of device while records exist.
#include <atomic>
#include <cstring>

#include "stack/btm/btm_requests.h"
#include "stack/gap/gap_api.h"
#include "stack/obex/goep.h"
#include "stack/obex/goep_int.h"
#include "stack/obex/goep_trace.h"
#include "stack/sdp/sdp_api.h"

namespace {

constexpr WORD kPsmRfcomm = 3;
constexpr DWORD kMxProtocolRfcomm = 4;

bool add_attributes(DWORD handle, const GoepSdpInfo& info) {
    const WORD uuid = info.service_uuid;
    if (!SDP_AddServiceClassIdList(handle, 1, &uuid)) {
        return false;
    }
    const SdpProtocolElem protocols[3] = {
        {kSdpProtocolL2cap, 0, 0},
        {kSdpProtocolRfcomm, 1, info.scn},
        {kSdpProtocolObex, 0, 0},
    };
    if (!SDP_AddProtocolList(handle, 3, protocols)) {
        return false;
    }
    if (info.service_name != nullptr &&
        !SDP_AddAttribute(handle, SDP_ATTR_SERVICE_NAME, SDP_DE_TEXT,
                          static_cast<DWORD>(std::strlen(info.service_name) + 1),
                          reinterpret_cast<const BYTE*>(info.service_name))) {
        return false;
    }
    if (info.profile_version != 0 &&
        !SDP_AddProfileDescriptorList(handle, uuid, info.profile_version)) {
        return false;
    }
    return SDP_AddUuidSequence(handle, SDP_ATTR_BROWSE_GROUP_LIST, 1, &kSdpPublicBrowseGroup) !=
           FALSE;
}

}  // namespace

BOOL GOEP_SetSecurityMode(const char* service_name, DWORD service_id, BYTE level, WORD scn) {
    const char* name = service_name != nullptr ? service_name : "";
    if (!BTM_SetSecurityLevel(0, name, service_id, level, kPsmRfcomm, kMxProtocolRfcomm, scn)) {
        GOEP_TRACE(2, "GOEP:  Security Registration failed for %s", name);
        return FALSE;
    }
    return TRUE;
}

void GOEP_SetObjectTransferBit(BOOL set) {
    GapDevClass cod{};
    cod.service = GOEP_OBJECT_TRANSFER_SERVICE;
    GAP_SetDeviceClass(&cod, set ? GAP_SET_COD_SERVICE_CLASS : GAP_CLR_COD_SERVICE_CLASS);
}

int GOEP_RegisterWithSdp(GoepSdpInfo info) {
    GOEP_TRACE(4, "GOEP:  Register with SDP:  name %s, scn %d, class %#x, version %d)",
               info.service_name != nullptr ? info.service_name : "NULL", info.scn,
               info.service_uuid, info.profile_version);
    if (info.record_handle == nullptr || info.scn == 0) {
        GOEP_TraceResult("GOEP:  Register with SDP", OBEX_FAIL);
        return 1;
    }
    const DWORD handle = SDP_CreateRecord();
    *info.record_handle = handle;
    if (handle == 0) {
        GOEP_TraceResult("GOEP:  Register with SDP", OBEX_FAIL);
        return 1;
    }
    if (goep_registrations().fetch_add(1) == 0) {
        GOEP_SetObjectTransferBit(TRUE);
    }
    if (!add_attributes(handle, info)) {
        // The record stays registered (and counted) for the caller to deregister.
        GOEP_TraceResult("GOEP:  Register with SDP", OBEX_FAIL);
        return 1;
    }
    GOEP_TRACE(4, "GOEP:  Register with SDP returns handle %#lx",
               static_cast<unsigned long>(handle));
    return 0;
}

int GOEP_DeregisterFromSdp(DWORD record_handle) {
    if (!SDP_DeleteRecord(record_handle)) {
        GOEP_TraceResult("GOEP:  Deregister from SDP", OBEX_FAIL);
        return 1;
    }
    std::atomic<int>& registrations = goep_registrations();
    int count = registrations.load();
    while (count > 0 && !registrations.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 1) {
        GOEP_SetObjectTransferBit(FALSE);
    }
    return 0;
}
