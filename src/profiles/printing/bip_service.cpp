#include "profiles/printing/bip_service.h"

#include "drivers/interface/service_class.h"
#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "common/printer_utils.h"
#include "connmgr/rem_dev_info.h"
#include "platform/process_globals.h"
#include "profiles/base/service_record.h"
#include "printing/bip_server.h"
#include "printing/image_types.h"
#include "stack/btm/btm_requests.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"
#include "win32/codepage.h"
#include "win32/home.h"
#include "win32/print_spooler.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr BtResult kNoUsablePrinter = 0x810001C1;
constexpr BtResult kNoChannel = 0x81000010;
constexpr BtResult kNoRecord = 0x81000011;
constexpr DWORD kPrintSecurityId = 27;
constexpr size_t kMaxSessions = 255;
constexpr BYTE kSdpUnsignedInt = 1;

const BipServiceHooks kHooks = {
    [](WORD session, const BYTE* peer, WORD port, BOOL print) {
        CBtBipService::OnSessionOpen(session, peer, port, print);
    },
    [](WORD session, BOOL print) { CBtBipService::OnSessionClose(session, print); },
    CBtBipService::CanPrint,
    CBtBipService::PrintFile,
};

// The running instance of the flavour; the manager's lock must be held.
CBtBipService* RunningFlavour(BOOL print) {
    return print ? g_btComIf.m_printImagingServer.get() : g_btComIf.m_imagingServer.object.get();
}

void Widen(const char* ansi, WCHAR* out, size_t units) {
    out[0] = 0;
    if (ansi && ansi[0])
        MultiByteToWideChar(AnsiCodePage, 0, ansi, -1, out, static_cast<int>(units));
    out[units - 1] = 0;
}

// The stored image's content is sent as it is; the scheduler converts it for the printer.
bool PrintImage(const char* printer, const char* path, const char* title, const char* type) {
    std::ifstream in(path, std::ios::binary);
    HANDLE handle = nullptr;
    if (!in || !OpenPrinterA(printer, &handle, nullptr))
        return false;
    const DOC_INFO_1A document = {title, nullptr, type};
    bool ok = StartDocPrinterA(handle, 1, &document) != 0;
    char chunk[16384];
    while (ok && in) {
        in.read(chunk, sizeof chunk);
        const DWORD n = static_cast<DWORD>(in.gcount());
        DWORD written = 0;
        ok = n == 0 || (WritePrinter(handle, chunk, n, &written) && written == n);
    }
    ok = ok && EndDocPrinter(handle);
    ClosePrinter(handle);  // cancels a document left open
    return ok;
}

// The private folder images to print are stored in until they are handed to the printer.
std::string PrintFolder() {
    const std::string folder = MorvaneHomeDir() + "/imaging-print";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

}  // namespace

CBtBipService::CBtBipService(const BYTE* guid, DWORD printMode)
    : CBtService(nullptr, guid, nullptr), m_printMode(printMode) {
    BipServer_SetServiceHooks(&kHooks);
    m_cfg = FreshConfig();
    m_pCfg = m_cfg.get();
}

CBtBipService::~CBtBipService() {
    BIP_ServerClose(m_serverHandle, m_printMode ? TRUE : FALSE);
    if (m_Scn)
        RFCOMM_FreeSCN(m_Scn);
    Deactivate();
    m_pCfg = nullptr;
}

std::unique_ptr<CBTServiceCfg> CBtBipService::FreshConfig() const {
    std::unique_ptr<CBTServiceCfg> cfg;
    if (m_printMode)
        cfg = std::make_unique<CBTPrintServiceCfg>();
    else
        cfg = std::make_unique<CBTBIPServiceCfg>();
    cfg->Read();
    if (m_printMode)
        cfg->m_securityId = kPrintSecurityId;
    return cfg;
}

void CBtBipService::RegisterSecurity() {
    if (m_Scn != 0)
        RegisterRfcommIncomingSecurity(*m_cfg, m_Scn);
}

BtResult CBtBipService::StartService() {
    char printer[kPrinterTextSize];
    char port[kPrinterTextSize];
    if (m_printMode && !ProbeDefaultPrinter(printer, port, FALSE))
        return kNoUsablePrinter;
    CBTBIPServiceCfg imaging;
    imaging.Read();
    m_Scn = RFCOMM_AllocateSCN(&imaging.m_guid, m_cfg->m_name);
    if (m_Scn == 0)
        return kNoChannel;
    if (!CreateSdpRecord(m_Scn)) {
        RFCOMM_FreeSCN(m_Scn);
        m_Scn = 0;
        return kNoRecord;
    }
    Activate(kCodObjectTransfer, kServiceAvailable);
    RegisterSecurity();
    WCHAR folder[261] = {};
    if (!m_printMode)
        Widen(static_cast<CBTBIPServiceCfg&>(*m_cfg).m_inboxDirectory, folder, std::size(folder));
    else
        Widen(PrintFolder().c_str(), folder, std::size(folder));
    if (!folder[0]) {
        CBTFTPServiceCfg ftp;
        if (ftp.Read() == 0)
            Widen(ftp.m_root, folder, std::size(folder));
    }
    DWORD result = 0;
    BipServerRegister(folder, m_Scn, 1, nullptr, &m_serverHandle, &result,
                      m_printMode ? TRUE : FALSE);
    return result;
}

BOOL CBtBipService::CreateSdpRecord(BYTE scn) {
    m_hSdpRecord = CreateObexRecord(UUID_IMAGING_RESPONDER, UUID_IMAGING, scn);
    if (!m_hSdpRecord)
        return FALSE;
    SetServiceName(0, nullptr);
    const BYTE capabilities = 0x01;
    SDP_AddAttribute(m_hSdpRecord, 0x0310, kSdpUnsignedInt, 1, &capabilities);
    const BYTE features[2] = {0x00, static_cast<BYTE>(m_printMode ? 0x04 : 0x03)};
    SDP_AddAttribute(m_hSdpRecord, 0x0311, kSdpUnsignedInt, 2, features);
    const BYTE functions[4] = {0, 0, 0, 0x03};
    SDP_AddAttribute(m_hSdpRecord, 0x0312, kSdpUnsignedInt, 4, functions);
    const BYTE capacity[8] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34};
    SDP_AddAttribute(m_hSdpRecord, 0x0313, kSdpUnsignedInt, 8, capacity);
    return TRUE;
}

void CBtBipService::ReadConfig() {
    std::unique_ptr<CBTServiceCfg> fresh = FreshConfig();
    if (*fresh == *m_cfg)
        return;
    m_cfg = std::move(fresh);
    m_pCfg = m_cfg.get();
    RegisterSecurity();
    if (m_bStarted && m_hSdpRecord) {
        SDP_DeleteRecord(m_hSdpRecord);
        m_hSdpRecord = 0;
        if (!CreateSdpRecord(m_Scn)) {
            RFCOMM_FreeSCN(m_Scn);
            m_Scn = 0;
        }
    }
}

BOOL CBtBipService::EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path) {
    BIP_ServerEventAuthorization(static_cast<DWORD>(session), static_cast<DWORD>(event),
                                 static_cast<DWORD>(answer), path, m_printMode ? TRUE : FALSE);
    return TRUE;
}

void CBtBipService::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    for (const Session& s : m_sessions)
        if (std::memcmp(s.peer, peer, 6) == 0 && s.port)
            PORT_GetConnectionStats(s.port, stats);
}

bool CBtBipService::HasMultiplePeers() const {
    for (const Session& s : m_sessions)
        if (std::memcmp(s.peer, m_sessions.front().peer, 6) != 0)
            return true;
    return false;
}

void CBtBipService::SessionOpened(WORD session, const BYTE* peer, WORD portHandle) {
    if (m_sessions.size() >= kMaxSessions)
        return;
    Session s{session, portHandle, {}};
    std::memcpy(s.peer, peer, sizeof s.peer);
    m_sessions.push_back(s);
    ++m_sessionCount;
    m_bConnected = 1;
    m_hRfcomPort = portHandle;
    if (HasMultiplePeers()) {
        std::memset(m_BdAddr, 0xFF, sizeof m_BdAddr);
        CopyTextField(m_DevName, sizeof m_DevName, "Multiple");
    } else {
        std::memcpy(m_BdAddr, peer, sizeof m_BdAddr);
        m_DevName[0] = 0;
        if (CBtRemDevInfo* device = CBtRemDevInfo::Find(peer)) {
            std::memcpy(m_DevClass, device->m_class, sizeof m_DevClass);
            CopyTextField(m_DevName, sizeof m_DevName, device->m_name);
        }
    }
    ReportServiceState(2);
}

void CBtBipService::SessionClosed(WORD session) {
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->handle != session)
            continue;
        m_sessions.erase(it);
        --m_sessionCount;
        if (m_sessions.empty()) {
            m_bConnected = 0;
            m_hRfcomPort = 0;
        }
        ReportServiceState(m_bConnected ? 2 : 0);
        return;
    }
}

BOOL CBtBipService::OnSessionOpen(WORD session, const BYTE* peer, WORD portHandle, BOOL print) {
    CBtComIfLock lock;
    CBtBipService* service = RunningFlavour(print);
    if (!service)
        return FALSE;
    service->SessionOpened(session, peer, portHandle);
    return TRUE;
}

BOOL CBtBipService::OnSessionClose(WORD session, BOOL print) {
    CBtComIfLock lock;
    CBtBipService* service = RunningFlavour(print);
    if (!service)
        return FALSE;
    service->SessionClosed(session);
    return TRUE;
}

BOOL CBtBipService::CanPrint(const char* objectName) {
    return ImageTypeOfName(objectName) ? TRUE : FALSE;
}

BOOL CBtBipService::PrintFile(const char* path, const char* objectName) {
    char printer[kPrinterTextSize];
    char port[kPrinterTextSize];
    BOOL handed = TRUE;
    if (ProbeDefaultPrinter(printer, port, FALSE)) {
        // Only content that is what its name says is printed.
        const char* type = ImageTypeOfFile(path);
        if (!type || type != ImageTypeOfName(objectName)) {
            APP_TRACE(1, "BtBipService::Not printing %s: its content is no image of its type",
                      objectName);
            handed = FALSE;
        } else {
            handed = PrintImage(printer, path, objectName, type) ? TRUE : FALSE;
        }
    }
    std::remove(path);  // the print folder keeps nothing once the job has it
    return handed;
}
