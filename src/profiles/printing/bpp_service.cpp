#include "profiles/printing/bpp_service.h"

#include "config/reg_values.h"
#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "common/printer_utils.h"
#include "drivers/interface/service_class.h"
#include "printing/bpp_ref_client.h"
#include "printing/bpp_server.h"
#include "stack/btm/btm_requests.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"
#include "win32/home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr BtResult kNoChannel = 0x81000010;
constexpr BtResult kNoRecord = 0x81000011;
constexpr DWORD kJobSecurityId = 28;
constexpr DWORD kStatusSecurityId = 29;
constexpr WORD kPsmRfcomm = 3;
constexpr DWORD kMxRfcomm = 3;
constexpr BYTE kSdpUnsigned = 1;
constexpr BYTE kSdpText = 4;
constexpr char kDocumentFormats[] =
    "application/vnd.pwg-xhtml-print+xml:0.95;text/x-vcard:2.1;text/x-vcard:3.0";
constexpr char kImageFormats[] = "image/jpeg";
constexpr size_t kMaxPrinterNameAttribute = 496;

GUID Guid16(WORD value) {
    GUID g;
    MakeBaseUuid16(value, &g);
    return g;
}

// The connection manager's search for a sender's referenced-objects channel; the engine's token
// travels as the requester and comes back with the channel found.
bool LookUpReferences(const BYTE* peer, void* token) {
    const GUID uuid = Guid16(UUID_DIRECT_PRINTING_REFERENCED_OBJECTS);
    const BtResult r = g_btComIf.BPPStartServiceDiscovery(
        token,
        [](void* requester, const BYTE*, const BYTE*, const char*, const BYTE*, const char*,
           BYTE scn) { BppReferenceChannelFound(requester, scn); },
        peer, reinterpret_cast<const BYTE*>(&uuid), 0);
    return r == BT_SUCCESS;
}

// The printer the service prints to: the configured one, else the user's default printer.
std::string PrinterOf(const CBTPrintServiceCfg& cfg) {
    if (cfg.m_printerName[0])
        return cfg.m_printerName;
    char printer[kPrinterTextSize] = {};
    char port[kPrinterTextSize] = {};
    return ProbeDefaultPrinter(printer, port, FALSE) ? printer : "";
}

}  // namespace

DWORD BppIgnoreAbsenceOf1284() {
    DWORD value = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BtConfig\\Debug", 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
        ReadDwordValue(key, "BppIgnoreAbsenceOf1284", value);
        RegCloseKey(key);
    }
    return value;
}

CBtBppService::CBtBppService() : CBtService(nullptr, nullptr, nullptr) {
    m_cfg = std::make_unique<CBTPrintServiceCfg>();
    m_cfg->Read();
    m_pCfg = m_cfg.get();
}

CBtBppService::~CBtBppService() {
    if (m_server)
        BPP_ServerClose(m_server);
    FreeChannels();
    Deactivate();
    m_pCfg = nullptr;
}

void CBtBppService::FreeChannels() {
    if (m_jobScn)
        RFCOMM_FreeSCN(m_jobScn);
    if (m_statusScn)
        RFCOMM_FreeSCN(m_statusScn);
    m_jobScn = m_statusScn = 0;
}

void CBtBppService::RegisterSecurity() {
    const WORD flags =
        static_cast<WORD>((m_cfg->m_authorization ? 1 : 0) | (m_cfg->m_authentication ? 2 : 0) |
                          (m_cfg->m_encryption ? 4 : 0));
    BTM_SetSecurityLevel(0, m_cfg->m_name, kJobSecurityId, flags, kPsmRfcomm, kMxRfcomm,
                         m_jobScn);
    BTM_SetSecurityLevel(0, m_cfg->m_name, kStatusSecurityId, 0, kPsmRfcomm, kMxRfcomm,
                         m_statusScn);
}

BtResult CBtBppService::StartService() {
    const GUID job = Guid16(UUID_DIRECT_PRINTING);
    const GUID status = Guid16(UUID_PRINTING_STATUS);
    m_jobScn = RFCOMM_AllocateSCN(&job, m_cfg->m_name);
    if (m_jobScn)
        m_statusScn = RFCOMM_AllocateSCN(&status, m_cfg->m_name);
    if (!m_jobScn || !m_statusScn) {
        FreeChannels();
        Deactivate();
        return kNoChannel;
    }
    if (!CreateSdpRecord(m_jobScn, m_statusScn)) {
        FreeChannels();
        if (m_hSdpRecord) {
            SDP_DeleteRecord(m_hSdpRecord);
            m_hSdpRecord = 0;
        }
        return kNoRecord;
    }
    Activate(kCodObjectTransfer, kServiceAvailable);
    RegisterSecurity();
    // Documents wait for printing in the configured folder, else in a private folder of the
    // instance rather than the shared temporary folder, where another user could plant names.
    std::string folder = m_cfg->m_tempDirectory;
    if (folder.empty()) {
        folder = MorvaneHomeDir() + "/bpp-print";
        ::mkdir(folder.c_str(), 0700);
    }
    BppSetReferenceLookup(LookUpReferences);
    return BPP_ServerOpen(folder.c_str(), m_jobScn, m_statusScn,
                          {CBtBppService::OnSessionOpen, CBtBppService::OnSessionClose}, &m_server);
}

BOOL CBtBppService::CreateSdpRecord(BYTE jobScn, BYTE statusScn) {
    APP_TRACE(4, "BPP:  Creating SDP service: printing SCN:%d", jobScn);
    const std::string printer = PrinterOf(*m_cfg);
    const std::vector<BYTE> id = GetPrinter1284Id(printer.c_str());
    if (id.empty() && !BppIgnoreAbsenceOf1284()) {
        APP_TRACE(1, "BPP:  Creating SDP service: Get1284Data failed");
        return FALSE;
    }
    m_hSdpRecord = SDP_CreateRecord();
    if (!m_hSdpRecord) {
        APP_TRACE(1, "BPP:  Creating SDP service: SDP_CreateRecord failed");
        return FALSE;
    }
    const WORD classes[2] = {UUID_DIRECT_PRINTING, UUID_PRINTING_STATUS};
    SDP_AddServiceClassIdList(m_hSdpRecord, 2, classes);
    const SdpProtocolElem protocols[3] = {{0x0100, 0, 0}, {0x0003, 1, jobScn}, {0x0008, 0, 0}};
    if (!SDP_AddProtocolList(m_hSdpRecord, 3, protocols)) {
        APP_TRACE(1, "BPP:  Creating SDP service: SDP_AddProtocolList failed");
        return FALSE;
    }
    SetServiceName(0, nullptr);
    SDP_AddProfileDescriptorList(m_hSdpRecord, UUID_BASIC_PRINTING, 0x0100);
    SdpAdditionProtoList statusList{};
    statusList.numElems = 3;
    statusList.elems[0] = {0x0100, 0, 0};
    statusList.elems[1] = {0x0003, 1, statusScn};
    statusList.elems[2] = {0x0008, 0, 0};
    if (!SDP_AddAdditionProtoLists(m_hSdpRecord, 1, &statusList)) {
        APP_TRACE(1, "BPP:  Creating SDP service: SDP_AddAdditionProtoLists failed");
        return FALSE;
    }
    const WORD browse = 0x1002;
    SDP_AddUuidSequence(m_hSdpRecord, 0x0005, 1, &browse);
    SDP_AddLanguageBaseAttrIDList(m_hSdpRecord, 0x656E, 0x006A, 0x0100);
    if (!SDP_AddAttribute(m_hSdpRecord, 0x0350, kSdpText, sizeof kDocumentFormats - 1,
                          reinterpret_cast<const BYTE*>(kDocumentFormats))) {
        APP_TRACE(1, "BPP:  Creating SDP service: SDP_AddAttribute(ATTR_ID_DOCUMENT_FORMATS_SUPPORTED) failed");
        return FALSE;
    }
    BYTE repertoires[16] = {0x01};
    if (!SDP_AddAttribute(m_hSdpRecord, 0x0352, kSdpUnsigned, sizeof repertoires, repertoires)) {
        APP_TRACE(1, "BPP:  Creating SDP service: SDP_AddAttribute(ATTR_ID_CHARACTER_REPERTOIRES_SUPPORTED) failed");
        return FALSE;
    }
    if (!SDP_AddAttribute(m_hSdpRecord, 0x0354, kSdpText, sizeof kImageFormats - 1,
                          reinterpret_cast<const BYTE*>(kImageFormats))) {
        APP_TRACE(1, "BPP:  Creating SDP service: SDP_AddAttribute(ATTR_ID_XHTML_IMAGE_FORMATS_SUPPORTED) failed");
        return FALSE;
    }
    if (!id.empty() &&
        !SDP_AddAttribute(m_hSdpRecord, 0x0358, kSdpText, static_cast<DWORD>(id.size()), id.data())) {
        APP_TRACE(1, "BPP:  Creating SDP service: SDP_AddAttribute(ATTR_ID_1284ID) failed");
        return FALSE;
    }
    if (!printer.empty() && printer.size() + 1 < kMaxPrinterNameAttribute &&
        !SDP_AddAttribute(m_hSdpRecord, 0x035A, kSdpText, static_cast<DWORD>(printer.size() + 1),
                          reinterpret_cast<const BYTE*>(printer.c_str()))) {
        APP_TRACE(1, "BPP:  Creating SDP service: SDP_AddAttribute(ATTR_ID_PRINTER_NAME) failed");
        return FALSE;
    }
    return TRUE;
}

void CBtBppService::ReadConfig() {
    auto fresh = std::make_unique<CBTPrintServiceCfg>();
    fresh->Read();
    if (*fresh == *m_cfg)
        return;
    m_cfg = std::move(fresh);
    m_pCfg = m_cfg.get();
    if (m_jobScn && m_statusScn)
        RegisterSecurity();
    if (m_bStarted && m_hSdpRecord) {
        SDP_DeleteRecord(m_hSdpRecord);
        m_hSdpRecord = 0;
        if (!CreateSdpRecord(m_jobScn, m_statusScn)) {
            FreeChannels();
            if (m_hSdpRecord) {
                SDP_DeleteRecord(m_hSdpRecord);
                m_hSdpRecord = 0;
            }
        }
    }
}

BOOL CBtBppService::EventAuthorization(LONG, LONG event, LONG answer, const WCHAR*) {
    BPP_ServerEventAuthorization(m_server, static_cast<DWORD>(event), static_cast<DWORD>(answer));
    return TRUE;
}

void CBtBppService::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    if (m_sessionPort && std::memcmp(m_sessionPeer, peer, 6) == 0)
        PORT_GetConnectionStats(m_sessionPort, stats);
}

void CBtBppService::OnSessionOpen(const BYTE* peer, WORD portHandle, CBppSrvApi*) {
    CBtComIfLock lock;
    CBtBppService* s = g_btComIf.m_bppServer.get();
    if (!s || s->m_sessionPort)
        return;
    s->m_sessionPort = portHandle;
    std::memcpy(s->m_sessionPeer, peer, 6);
    ++s->m_sessionCount;
    s->m_bConnected = 1;
    s->m_hRfcomPort = portHandle;
    std::memcpy(s->m_BdAddr, peer, sizeof s->m_BdAddr);
    s->m_DevName[0] = 0;
    s->TakePeerIdentity();
    s->ReportServiceState(2);
}

void CBtBppService::OnSessionClose(CBppSrvApi*) {
    CBtComIfLock lock;
    CBtBppService* s = g_btComIf.m_bppServer.get();
    if (!s || !s->m_sessionPort)
        return;
    s->m_sessionPort = 0;
    --s->m_sessionCount;
    s->m_bConnected = 0;
    s->m_hRfcomPort = 0;
    s->ReportServiceState(0);
}
