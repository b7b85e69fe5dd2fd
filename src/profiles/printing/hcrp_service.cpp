#include "profiles/printing/hcrp_service.h"

#include "drivers/interface/service_class.h"
#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "common/printer_utils.h"
#include "connmgr/rem_dev_info.h"
#include "profiles/base/service_record.h"
#include "stack/l2cap/l2cap_api.h"
#include "stack/sdp/sdp_api.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr WORD kAttr1284Id = 0x0300;
constexpr WORD kAttrDeviceName = 0x0302;
constexpr WORD kAttrFriendlyName = 0x0304;
constexpr BYTE kSdpText = 4;
constexpr WORD kUuidHcrpControl = 0x0012;
constexpr WORD kUuidHcrpData = 0x0014;
constexpr size_t kMaxSdpText = 496;
constexpr BtResult kNoUsablePrinter = 0x810001C1;

struct InstallFinder {
    InstallFinder() { HcrpServer_SetFinder(&CBtHcrpService::RunningServer); }
};

}  // namespace

CHcrpServer* CBtHcrpService::RunningServer() {
    CBtComIfLock lock;
    CBtHcrpService* service = g_btComIf.m_hcrpServer.object.get();
    return service ? service->m_server.get() : nullptr;
}

CBtHcrpService::CBtHcrpService(void* owner, const BYTE* uuid)
    : CBtService(owner, uuid, nullptr), m_cfg(nullptr) {
    static InstallFinder installed;
    m_pCfg = &m_cfg;
    m_cfg.Read();
}

CBtHcrpService::~CBtHcrpService() {
    m_server.reset();  // reports "down"
    Deactivate();
    m_pCfg = nullptr;
}

BYTE CBtHcrpService::SecurityFlags() const {
    return static_cast<BYTE>(IncomingSecurityLevel(m_cfg));
}

BtResult CBtHcrpService::Start() {
    m_printerName[0] = 0;
    char defaultName[kPrinterTextSize];
    char port[kPrinterTextSize];
    if (ProbeDefaultPrinter(defaultName, port, TRUE)) {
        if (!m_cfg.m_printerName[0]) {
            CopyTextField(m_cfg.m_printerName, sizeof m_cfg.m_printerName, defaultName);
            m_cfg.Write();
        }
        CBtPrinterUtils printers;
        const DWORD index = printers.FindPrinter(m_cfg.m_printerName);
        char devicePath[kPrinterTextSize] = {};
        std::vector<BYTE> id;
        if (index != kNoPrinter)
            id = printers.Load1284Id(index, devicePath);
        if (!id.empty()) {
            CopyTextField(m_printerName, sizeof m_printerName, m_cfg.m_printerName);
            m_server =
                std::make_unique<CHcrpServer>(m_printerName, SecurityFlags(), AsOwner(), devicePath,
                                              printers.GetPortKind(index), m_cfg.m_name);
            m_deviceId = std::move(id);
            m_server->SetDeviceId(static_cast<WORD>(std::min<size_t>(m_deviceId.size(), 0xFFFF)),
                                  m_deviceId.data());
            return m_server->Start();
        }
    }
    APP_TRACE(1, "BtHcrpService::No usable printer is installed.");
    return kNoUsablePrinter;
}

bool CBtHcrpService::CreateSdpRecord() {
    CHcrpServer* server = m_server.get();
    if (!server || !server->controlChannel() || !server->dataChannel() ||
        server->controlChannel()->psm == 0 || server->dataChannel()->psm == 0 || m_hSdpRecord)
        return false;
    m_hSdpRecord = SDP_CreateRecord();
    if (!m_hSdpRecord) {
        APP_TRACE(1, "BtHcrpService::Failed to create service record.");
        return false;
    }
    const SdpProtocolElem control[2] = {{kSdpProtocolL2cap, 1, server->controlChannel()->psm},
                                        {kUuidHcrpControl, 0, 0}};
    SDP_AddProtocolList(m_hSdpRecord, 2, control);
    const WORD serviceClass = UUID_HCRP_PRINT;
    SDP_AddServiceClassIdList(m_hSdpRecord, 1, &serviceClass);
    SetServiceName(0, server->serviceName());
    AddBrowseGroupAndLanguage(m_hSdpRecord);
    SDP_AddProfileDescriptorList(m_hSdpRecord, UUID_HCRP, kSdpVersion10);
    SdpAdditionProtoList data{};
    data.numElems = 2;
    data.elems[0] = {kSdpProtocolL2cap, 1, server->dataChannel()->psm};
    data.elems[1] = {kUuidHcrpData, 0, 0};
    SDP_AddAdditionProtoLists(m_hSdpRecord, 1, &data);
    WORD idLength = 0;
    const BYTE* id = server->deviceId(&idLength);
    if (idLength == 0 || idLength >= kMaxSdpText ||
        !SDP_AddAttribute(m_hSdpRecord, kAttr1284Id, kSdpText, idLength, id))
        return false;
    const char* name = server->printerName();
    const size_t nameSize = std::strlen(name) + 1;
    if (name[0] && nameSize < kMaxSdpText) {
        for (WORD attr : {kAttrDeviceName, kAttrFriendlyName})
            if (!SDP_AddAttribute(m_hSdpRecord, attr, kSdpText, static_cast<DWORD>(nameSize),
                                  reinterpret_cast<const BYTE*>(name)))
                return false;
    }
    Activate(kCodRendering, kServiceAvailable);
    server->SetAvailabilityMark(kServiceAvailable);
    return true;
}

void CBtHcrpService::PostStatus(DWORD state, const BYTE* peer) {
    CBtComIfLock lock;
    if (state == kHcrpUp && peer) {
        std::memcpy(m_BdAddr, peer, sizeof m_BdAddr);
        if (CBtRemDevInfo* device = CBtRemDevInfo::Find(peer)) {
            std::memcpy(m_DevClass, device->m_class, sizeof m_DevClass);
            CopyTextField(m_DevName, sizeof m_DevName, device->m_name);
        }
        m_bConnected = 1;
        APP_TRACE(4, "HCRP connection up, starting HCRP");
    } else {
        m_bConnected = 0;
        APP_TRACE(4, state == kHcrpDown ? "HCRP connection down, stopping HCRP"
                                        : "HCRP service ready for connections");
    }
    ReportServiceState(state);
}

BYTE CBtHcrpService::PrinterStatusByte(const char* printer, DWORD portKind,
                                       const char* devicePath) {
    return GetPrinterStatusByte(printer, portKind, devicePath);
}

void CBtHcrpService::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    if (m_server && m_server->controlChannel() && std::memcmp(m_BdAddr, peer, 6) == 0)
        L2CAP_GetConnectionStats(m_server->controlChannel()->cid,
                                 m_server->dataChannel() ? m_server->dataChannel()->cid : 0, stats);
}

int CBtHcrpService::ReadConfig() {
    CBTPrintServiceCfg fresh(nullptr);
    fresh.Read();
    if (fresh == m_cfg)
        return 0;
    const bool printerChanged = std::strcmp(fresh.m_printerName, m_cfg.m_printerName) != 0;
    const BYTE oldFlags = SecurityFlags();
    m_cfg = fresh;
    if (!m_bStarted || !m_server)
        return 0;
    if (printerChanged) {
        // The old server goes first: its PSMs are those the new one takes. Its readers may be
        // waiting for the manager's lock, which this thread holds, to find the server: it is
        // deleted, and the new one started, once the lock is left. The record and its
        // class-of-device bit go with the old server and come back with the new one.
        std::shared_ptr<CHcrpServer> old(m_server.release());
        Deactivate();
        CallAfterComIfLock([this, old]() mutable {
            old.reset();
            CBtComIfLock lock;
            if (g_btComIf.m_hcrpServer.object.get() != this || m_server)
                return;
            if (Start() != 0)
                APP_TRACE(1, "BtHcrpService::Could not restart print service.");
        });
    } else if (SecurityFlags() != oldFlags) {
        m_server->SetSecurity(SecurityFlags());
    }
    return 0;
}
