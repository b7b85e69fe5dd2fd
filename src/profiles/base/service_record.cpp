#include "profiles/base/service_record.h"

#include "stack/btm/btm_requests.h"

namespace {
constexpr WORD kLanguageEnglish = 0x656E;  // "en"
constexpr WORD kEncodingUtf8 = 106;        // its MIBenum
constexpr WORD kLanguageBase = 0x0100;
}  // namespace

BOOL AddLanguageBase(DWORD record) {
    return SDP_AddLanguageBaseAttrIDList(record, kLanguageEnglish, kEncodingUtf8, kLanguageBase);
}

BOOL AddBrowseGroupAndLanguage(DWORD record) {
    return SDP_AddUuidSequence(record, SDP_ATTR_BROWSE_GROUP_LIST, 1, &kSdpPublicBrowseGroup) &&
           AddLanguageBase(record);
}

WORD IncomingSecurityLevel(const CBTAppSrvCfg& cfg) {
    return static_cast<WORD>((cfg.m_authorization ? 1 : 0) | (cfg.m_authentication ? 2 : 0) |
                             (cfg.m_encryption ? 4 : 0));
}

WORD OutgoingSecurityLevel(const CBTAppSrvCfg& cfg) {
    return static_cast<WORD>((cfg.m_authentication ? 0x10 : 0) | (cfg.m_encryption ? 0x20 : 0));
}

void RegisterRfcommIncomingSecurity(const CBTServiceCfg& cfg, BYTE scn, WORD extraBits) {
    if (cfg.m_securityId == 0)
        return;
    BTM_SetSecurityLevel(0, cfg.m_name, cfg.m_securityId,
                         static_cast<WORD>(IncomingSecurityLevel(cfg) | extraBits),
                         kSecurityPsmRfcomm, kSecurityMuxRfcomm, scn);
}

DWORD CreateObexRecord(WORD classUuid, WORD profileUuid, BYTE scn) {
    const DWORD record = SDP_CreateRecord();
    if (record == 0)
        return 0;
    const SdpProtocolElem protocols[3] = {
        {kSdpProtocolL2cap, 0, 0}, {kSdpProtocolRfcomm, 1, scn}, {kSdpProtocolObex, 0, 0}};
    SDP_AddProtocolList(record, 3, protocols);
    SDP_AddServiceClassIdList(record, 1, &classUuid);
    AddBrowseGroupAndLanguage(record);
    SDP_AddProfileDescriptorList(record, profileUuid, kSdpVersion10);
    return record;
}
