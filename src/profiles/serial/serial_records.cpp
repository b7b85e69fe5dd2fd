#include "profiles/serial/serial_records.h"

#include "profiles/base/service_record.h"
#include "stack/sdp/sdp_api.h"

BOOL CreateSerialTypeRecord(CBtService& service, WORD classUuid) {
    service.m_hSdpRecord = SDP_CreateRecord();
    const DWORD handle = service.m_hSdpRecord;
    if (!handle)
        return FALSE;
    const SdpProtocolElem protocols[2] = {{kSdpProtocolL2cap, 0, 0},
                                          {kSdpProtocolRfcomm, 1, service.m_Scn}};
    if (!SDP_AddProtocolList(handle, 2, protocols) ||
        !SDP_AddServiceClassIdList(handle, 1, &classUuid))
        return FALSE;
    service.SetServiceName(0, nullptr);
    return AddBrowseGroupAndLanguage(handle) &&
           SDP_AddProfileDescriptorList(handle, classUuid, kSdpVersion10);
}

void DeleteServiceRecord(CBtService& service) {
    if (service.m_hSdpRecord)
        SDP_DeleteRecord(service.m_hSdpRecord);
    service.m_hSdpRecord = 0;
}
