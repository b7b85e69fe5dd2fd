#include "profiles/serial/modem_gateway_service.h"

#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "common/port_modem_utils.h"
#include "drivers/interface/service_class.h"
#include "profiles/base/service_record.h"
#include "profiles/serial/serial_records.h"
#include "profiles/serial/serial_results.h"
#include "stack/rfcomm/port.h"

#include <cstring>
#include <vector>

namespace {

constexpr BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr CBtModemGatewayService::Kind kDialup = {UUID_DIALUP, kCodTelephony | kCodNetworking, 0,
                                                  "CBtDialupService",
                                                  &CBtDialupService::DunServerMgmtCallback};
constexpr CBtModemGatewayService::Kind kFax = {UUID_FAX, kCodTelephony, 128, "CBtFaxService",
                                               &CBtFaxService::FaxServerMgmtCallback};

// The started gateways, found by their link callbacks; under the manager's lock.
CBtDialupService* g_dialup = nullptr;
CBtFaxService* g_fax = nullptr;

// The COM port of a modem that is not one of the suite's: the second such when there are two
// or more (the first is usually the machine's own), else the first; 0 when there is none.
DWORD ChooseLocalModemPort() {
    CBtModemUtils modems;
    std::vector<DWORD> ports;
    for (DWORD i = 0; i < modems.m_count; ++i) {
        if (modems.IsBluetooth(i))
            continue;
        DevicePortEntry entry;
        std::memcpy(&entry, modems.m_entries[i].entry, sizeof entry);
        ports.push_back(entry.comPort);
    }
    return ports.size() >= 2 ? ports[1] : ports.empty() ? 0 : ports[0];
}

}  // namespace

CBtModemGatewayService::CBtModemGatewayService(const Kind& kind, void* owner,
                                               SerialStateCallback cb, const BYTE* uuid,
                                               const char* name)
    : CBtService(owner, uuid, name), m_pfnStateCallback(cb), m_kind(kind) {}

CBtModemGatewayService::~CBtModemGatewayService() {
    WORD port = 0;
    {
        CBtComIfLock lock;
        StopBridge();
        port = m_hRfcomPort;
        m_hRfcomPort = 0;
    }
    // Outside the lock: closing waits for a link callback that may be waiting for the lock.
    if (port)
        RFCOMM_RemoveConnection(port);
    CBtComIfLock lock;
    if (m_Scn)
        RFCOMM_FreeSCN(m_Scn);
    m_Scn = 0;
    Deactivate();
    DeleteServiceRecord(*this);
    m_pCfg = nullptr;
}

BtResult CBtModemGatewayService::StartGateway() {
    if (ModemPort() == 0) {
        if (const DWORD port = ChooseLocalModemPort())
            SetModemPort(port);
        if (ModemPort() == 0) {
            APP_TRACE(1, "%s::No modem is installed.", m_kind.logName);
            return BT_ERR_NO_MODEM;
        }
    }
    m_Scn = RFCOMM_AllocateSCN(&m_pCfg->m_guid, m_pCfg->m_name);
    if (m_Scn == 0) {
        APP_TRACE(1, "%s::Start Alloc SCN failed", m_kind.logName);
        return BT_ERR_NO_SCN;
    }
    if (!CreateSdpRecords()) {
        DeleteServiceRecord(*this);
        RFCOMM_FreeSCN(m_Scn);
        m_Scn = 0;
        APP_TRACE(1, "%s::Start Create SDP record failed", m_kind.logName);
        return BT_ERR_NO_SDP_RECORD;
    }
    Activate(m_kind.codBits, kServiceAvailable);
    RegisterRfcommIncomingSecurity(*m_pCfg, m_Scn);
    WORD handle = 0;
    if (RFCOMM_CreateConnection(m_kind.classUuid, m_Scn, 1, m_kind.mtu, kAnyPeer, &handle,
                                m_kind.linkCallback) != PORT_SUCCESS ||
        handle == 0) {
        RFCOMM_FreeSCN(m_Scn);
        m_Scn = 0;
        APP_TRACE(1, "%s::Start RFCOMM create connection failed", m_kind.logName);
        return BT_ERR_RFCOMM_NOT_OPENED;
    }
    m_hRfcomPort = handle;
    return BT_SUCCESS;
}

BOOL CBtModemGatewayService::CreateSdpRecords() {
    return CreateSerialTypeRecord(*this, m_kind.classUuid);
}

void CBtModemGatewayService::StartBridge() {
    m_ModemComm.m_Port = static_cast<BYTE>(ModemPort());
    m_ModemComm.m_hRfcomPort = m_hRfcomPort;
    m_ModemComm.m_FlowControl = FlowControl();
    m_ModemComm.m_BaudRate = BaudRate();
    if (m_ModemComm.OpenCommPort()) {
        m_bBridgeOpen = 1;
        return;
    }
    APP_TRACE(1, "[%s] Unable to open modem port COM%d.", m_kind.logName, ModemPort());
}

void CBtModemGatewayService::StopBridge() {
    m_bBridgeOpen = 0;
    m_ModemComm.CloseCommPort();
}

void CBtModemGatewayService::ApplyChangedConfig() {
    if (m_Scn)
        RegisterRfcommIncomingSecurity(*m_pCfg, m_Scn);
    if (!m_bStarted)
        return;
    DeleteServiceRecord(*this);
    if (!CreateSdpRecords()) {
        DeleteServiceRecord(*this);
        RFCOMM_FreeSCN(m_Scn);
        m_Scn = 0;
        return;
    }
    SetServiceAvailability(m_bConnected ? kServiceBusy : kServiceAvailable);
}

void CBtModemGatewayService::OnLink(CBtModemGatewayService* self, DWORD code, WORD portHandle) {
    if (!self || !self->m_pCfg)
        return;
    if (code != PORT_MGMT_UP) {
        self->m_bConnected = 0;
        APP_TRACE(3, "RFCOMM connection down, stopping %s", self->m_kind.logName);
        self->StopBridge();
        self->SetServiceAvailability(kServiceAvailable);
        self->ReportServiceState(0);
        return;
    }
    WORD mtu = 0;
    PORT_CheckConnection(portHandle, self->m_BdAddr, &mtu);
    self->TakePeerIdentity();
    self->m_bConnected = 1;
    self->m_hRfcomPort = portHandle;
    APP_TRACE(3, "RFCOMM connection up, starting %s", self->m_kind.logName);
    self->StartBridge();
    self->SetServiceAvailability(kServiceBusy);
    self->ReportServiceState(2);
}

// ---- Dial-up ----------------------------------------------------------------------------------

CBtDialupService::CBtDialupService(void* owner, SerialStateCallback cb, const BYTE* uuid,
                                   const char* name)
    : CBtModemGatewayService(kDialup, owner, cb, uuid, name),
      m_cfg(std::make_unique<CBTDUNServiceCfg>()) {
    m_cfg->Read();
    m_pCfg = m_cfg.get();
}

CBtDialupService::~CBtDialupService() {
    CBtComIfLock lock;
    if (g_dialup == this)
        g_dialup = nullptr;
}

BtResult CBtDialupService::Start() {
    const BtResult result = StartGateway();
    if (result == BT_SUCCESS)
        g_dialup = this;
    return result;
}

void CBtDialupService::SetModemPort(DWORD port) {
    m_cfg->m_modemComPortNumber = port;
    m_cfg->Write();
}

void CBtDialupService::ReadConfig() {
    CBTDUNServiceCfg fresh;
    if (fresh.Read() != 0 || fresh == *m_cfg)
        return;
    *m_cfg = fresh;
    ApplyChangedConfig();
}

void CBtDialupService::DunServerMgmtCallback(DWORD code, WORD portHandle) {
    CBtComIfLock lock;
    OnLink(g_dialup, code, portHandle);
}

// ---- Fax --------------------------------------------------------------------------------------

CBtFaxService::CBtFaxService(void* owner, SerialStateCallback cb, const BYTE* uuid,
                             const char* name)
    : CBtModemGatewayService(kFax, owner, cb, uuid, name),
      m_cfg(std::make_unique<CBTFAXServiceCfg>()) {
    m_cfg->Read();
    m_pCfg = m_cfg.get();
}

CBtFaxService::~CBtFaxService() {
    CBtComIfLock lock;
    if (g_fax == this)
        g_fax = nullptr;
}

BtResult CBtFaxService::Start() {
    const BtResult result = StartGateway();
    if (result == BT_SUCCESS)
        g_fax = this;
    return result;
}

void CBtFaxService::SetModemPort(DWORD port) {
    m_cfg->m_modemComPortNumber = port;
    m_cfg->Write();
}

void CBtFaxService::ReadConfig() {
    CBTFAXServiceCfg fresh;
    if (fresh.Read() != 0 || fresh == *m_cfg)
        return;
    *m_cfg = fresh;
    ApplyChangedConfig();
}

void CBtFaxService::FaxServerMgmtCallback(DWORD code, WORD portHandle) {
    CBtComIfLock lock;
    OnLink(g_fax, code, portHandle);
}
