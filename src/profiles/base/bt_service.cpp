#include "profiles/base/bt_service.h"

#include "common/comif_lock.h"
#include "connmgr/inquiry_app.h"
#include "connmgr/rem_dev_info.h"
#include "platform/code_page.h"
#include "platform/process_globals.h"
#include "stack/btm/btm_requests.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"

#include <array>
#include <cstring>
#include <memory>

namespace {

constexpr WORD kAttrServiceAvailability = 0x0008;
constexpr WORD kAttrServiceName = 0x0100;
constexpr BYTE kSdpUnsignedInt = 1;
constexpr BYTE kSdpText = 4;
constexpr int kNameBuffer = 260;

constexpr std::array<DWORD, 5> kCodBits = {kCodNetworking, kCodRendering, kCodObjectTransfer,
                                           kCodAudio, kCodTelephony};
// Changed only by Activate and Deactivate, which run under the manager's lock.
std::array<int, 5> g_codCounts{};

// A copy of the local class of device, or zeroes when the stack has none cached.
std::array<BYTE, 3> LocalClass() {
    std::array<BYTE, 3> cls{};
    if (const BYTE* cached = BTM_GetCachedDeviceClass())
        std::memcpy(cls.data(), cached, cls.size());
    return cls;
}

}  // namespace

int ServiceCodBitCount(DWORD bit) {
    for (size_t i = 0; i < kCodBits.size(); ++i)
        if (kCodBits[i] == bit)
            return g_codCounts[i];
    return 0;
}

void ResetServiceCodBitCounts() {
    g_codCounts.fill(0);
}

CBtService::CBtService(void* owner, const BYTE*, const char*) : m_pOwner(owner) {}

CBtService::~CBtService() {
    Deactivate();
}

void CBtService::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    if (m_bConnected && m_hRfcomPort)
        PORT_GetConnectionStats(m_hRfcomPort, stats);
}

void CBtService::Activate(DWORD codBits, BYTE availability) {
    SetServiceAvailability(availability);
    m_bStarted = 1;
    m_ServiceCodBits = codBits;
    std::array<BYTE, 3> cls = LocalClass();
    bool changed = false;
    for (size_t i = 0; i < kCodBits.size(); ++i) {
        if (!(codBits & kCodBits[i]))
            continue;
        if (g_codCounts[i] == 0 && !(cls[0] & kCodBits[i])) {
            cls[0] = static_cast<BYTE>(cls[0] | kCodBits[i]);
            changed = true;
        }
        ++g_codCounts[i];
    }
    if (changed)
        BTM_SetDeviceClass(cls.data());
}

void CBtService::Deactivate() {
    if (!m_bStarted)
        return;
    if (m_hSdpRecord) {
        SDP_DeleteRecord(m_hSdpRecord);
        m_hSdpRecord = 0;
    }
    std::array<BYTE, 3> cls = LocalClass();
    bool changed = false;
    for (size_t i = 0; i < kCodBits.size(); ++i) {
        if (!(m_ServiceCodBits & kCodBits[i]) || g_codCounts[i] == 0)
            continue;
        if (--g_codCounts[i] == 0 && (cls[0] & kCodBits[i])) {
            cls[0] = static_cast<BYTE>(cls[0] & ~kCodBits[i]);
            changed = true;
        }
    }
    if (changed)
        BTM_SetDeviceClass(cls.data());
    m_bStarted = 0;
}

void CBtService::SetServiceAvailability(BYTE availability) {
    if (m_hSdpRecord)
        SDP_AddAttribute(m_hSdpRecord, kAttrServiceAvailability, kSdpUnsignedInt, 1, &availability);
}

void CBtService::SetServiceName(DWORD record, const char* name) {
    if (record == 0)
        record = m_hSdpRecord;
    if (!name)
        name = m_pCfg ? m_pCfg->m_name : "";
    char ansi[kNameBuffer];
    CopyTextField(ansi, sizeof ansi, name);
    char utf8[kNameBuffer] = {};
    ConvertCodePage(ansi, AnsiCodePage, utf8, Utf8CodePage, sizeof utf8);
    SDP_AddAttribute(record, kAttrServiceName, kSdpText, static_cast<DWORD>(std::strlen(utf8) + 1),
                     reinterpret_cast<const BYTE*>(utf8));
}

void CBtService::ReportServiceState(DWORD state, const char* portText) const {
    auto record = std::make_shared<BtServiceRecord>();
    InitServiceRecord(record.get());
    std::memset(record.get(), 0, sizeof *record);
    if (m_pCfg) {
        CopyTextField(record->serviceName, sizeof record->serviceName, m_pCfg->m_name);
        std::memcpy(record->uuid, &m_pCfg->m_guid, sizeof record->uuid);
    }
    record->state = state;
    std::memcpy(record->peerAddr, m_BdAddr, sizeof record->peerAddr);
    CopyTextField(record->peerName, sizeof record->peerName, m_DevName);
    if (portText)
        CopyTextField(record->portText, sizeof record->portText, portText);
    CBtComIfLock lock;
    const InquiryCallbacks& cbs = g_btInquiryApp.m_callbacks;
    if (LocalServiceStateCallback cb = cbs.serviceState) {
        void* context = cbs.context;
        CallAfterComIfLock([cb, context, record] { cb(context, record.get()); });
    }
}

void CBtService::TakePeerIdentity() {
    if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(m_BdAddr)) {
        std::memcpy(m_DevClass, rec->m_class, sizeof m_DevClass);
        CopyTextField(m_DevName, sizeof m_DevName, rec->m_name);
    }
}
