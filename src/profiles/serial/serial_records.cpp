#include "profiles/serial/serial_records.h"

#include "stack/btm/btm_requests.h"
#include "stack/sdp/sdp_api.h"

namespace {

constexpr WORD kUuidL2cap = 0x0100;
constexpr WORD kUuidRfcomm = 0x0003;
constexpr WORD kPublicBrowseGroup = 0x1002;
constexpr WORD kLanguageEnglish = 0x656E;
constexpr WORD kEncodingUtf8 = 106;
constexpr WORD kLanguageBase = 0x0100;
constexpr WORD kProfileVersion = 0x0100;
constexpr WORD kPsmRfcomm = 3;
constexpr DWORD kProtocolRfcomm = 3;

}  // namespace

BOOL CreateSerialTypeRecord(CBtService& service, WORD classUuid) {
    service.m_hSdpRecord = SDP_CreateRecord();
    const DWORD handle = service.m_hSdpRecord;
    if (!handle)
        return FALSE;
    const SdpProtocolElem protocols[2] = {{kUuidL2cap, 0, 0}, {kUuidRfcomm, 1, service.m_Scn}};
    if (!SDP_AddProtocolList(handle, 2, protocols) ||
        !SDP_AddServiceClassIdList(handle, 1, &classUuid))
        return FALSE;
    service.SetServiceName(0, nullptr);
    return SDP_AddUuidSequence(handle, SDP_ATTR_BROWSE_GROUP_LIST, 1, &kPublicBrowseGroup) &&
           SDP_AddLanguageBaseAttrIDList(handle, kLanguageEnglish, kEncodingUtf8, kLanguageBase) &&
           SDP_AddProfileDescriptorList(handle, classUuid, kProfileVersion);
}

void RegisterIncomingSecurity(const CBTServiceCfg& cfg, BYTE scn) {
    if (cfg.m_securityId == 0)
        return;
    WORD level = 0;
    if (cfg.m_authorization)
        level |= 1;
    if (cfg.m_authentication)
        level |= 2;
    if (cfg.m_encryption)
        level |= 4;
    BTM_SetSecurityLevel(0, cfg.m_name, cfg.m_securityId, level, kPsmRfcomm, kProtocolRfcomm, scn);
}

void DeleteServiceRecord(CBtService& service) {
    if (service.m_hSdpRecord)
        SDP_DeleteRecord(service.m_hSdpRecord);
    service.m_hSdpRecord = 0;
}
