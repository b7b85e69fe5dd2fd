#include "profiles/av/av_records.h"

#include "common/comif_lock.h"
#include "common/exchange_records.h"
#include "connmgr/inquiry_app.h"
#include "common/service_class.h"
#include "drivers/interface/profile_link_records.h"
#include "platform/code_page.h"
#include "stack/btm/btm_requests.h"
#include "stack/sdp/sdp_api.h"

#include <cstring>
#include <memory>

namespace {
constexpr BYTE kSdpUnsignedInt = 1;
}  // namespace

void PublishAvRecord(DWORD handle, WORD serviceClass, WORD psm, WORD profileClass,
                     std::optional<WORD> features) {
    SDP_AddServiceClassIdList(handle, 1, &serviceClass);
    // AVDTP and AVCTP have the protocol numbers of their PSMs.
    const SdpProtocolElem protocols[2] = {{kSdpProtocolL2cap, 1, psm}, {psm, 1, kSdpVersion10}};
    SDP_AddProtocolList(handle, 2, protocols);
    SDP_AddProfileDescriptorList(handle, profileClass, kSdpVersion10);
    if (features) {
        const BYTE value[2] = {static_cast<BYTE>(*features >> 8), static_cast<BYTE>(*features)};
        SDP_AddAttribute(handle, kAttrSupportedFeatures, kSdpUnsignedInt, 2, value);
    }
    SDP_AddUuidSequence(handle, SDP_ATTR_BROWSE_GROUP_LIST, 1, &kSdpPublicBrowseGroup);
}

void SetAvSecurity(BYTE originator, const char* name, WORD level) {
    BTM_SetSecurityLevel(originator, name, kAvdtpSecurityId, level, PSM_AVDTP, 0, 0);
    BTM_SetSecurityLevel(originator, name, kAvctpSecurityId, level, PSM_AVCTP, 0, 0);
}

void ReportAvServiceState(WORD serviceClass, DWORD state, const BYTE* peer, const char* peerName) {
    auto record = std::make_shared<BtServiceRecord>();
    std::memset(record.get(), 0, sizeof *record);
    SetShortServiceClass(record->uuid, serviceClass);
    record->state = state;
    std::memcpy(record->peerAddr, peer, sizeof record->peerAddr);
    CopyTextField(record->peerName, sizeof record->peerName, peerName);
    CBtComIfLock lock;
    const InquiryCallbacks& cbs = g_btInquiryApp.m_callbacks;
    if (LocalServiceStateCallback cb = cbs.serviceState) {
        void* context = cbs.context;
        CallAfterComIfLock([cb, context, record] { cb(context, record.get()); });
    }
}
