#include "profiles/serial/serial_service.h"

#include "config/cfg_iterator.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "drivers/interface/service_class.h"
#include "platform/com_port_pool.h"
#include "profiles/serial/owner_report.h"
#include "profiles/base/service_record.h"
#include "profiles/serial/serial_records.h"
#include "profiles/serial/serial_results.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"
#include "win32/registry.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr WORD kAttrHandheldSyncMark = 0x8001;
constexpr BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The handheld-synchronisation program's setting of the COM port it listens on; a service on
// that port is marked in its record so that the handheld finds it.
constexpr char kHandheldSyncKey[] = "SOFTWARE\\Microsoft\\Windows CE Services";
constexpr char kHandheldSyncValue[] = "SerialPort";
// The mark: this system's own 128-bit identifier, in GUID memory layout.
constexpr BYTE kHandheldSyncMark[16] = {0x5c, 0x2e, 0x91, 0x3a, 0x07, 0xd4, 0x4b, 0x4e,
                                        0x9a, 0x61, 0x3f, 0x88, 0x20, 0xc5, 0x7e, 0x14};

// Serial services by server port handle (1 to 20); under the manager's lock.
std::array<CBtSerialService*, PORT_MAX_HANDLES + 1> g_serialServices{};

bool ValidHandle(WORD handle) {
    return handle >= 1 && handle <= PORT_MAX_HANDLES;
}

// Whether the handheld-synchronisation setting names COM port `port` ("COMn", any case).
bool HandheldSyncUses(DWORD port) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHandheldSyncKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char text[261] = {};
    DWORD size = 260;
    DWORD type = 0;
    const LONG e =
        RegQueryValueExA(key, kHandheldSyncValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || type != REG_SZ || strncasecmp(text, "COM", 3) != 0)
        return false;
    char* end = nullptr;
    const long number = std::strtol(text + 3, &end, 10);
    return end != text + 3 && number == static_cast<long>(port);
}

}  // namespace

CBtSerialService::CBtSerialService(void* owner, SerialStateCallback cb, const BYTE* uuid,
                                   const char* name)
    : CBtService(owner, uuid, name),
      m_pfnStateCallback(cb),
      m_cfg(std::make_unique<CBTSPPServiceCfg>()) {
    m_pCfg = m_cfg.get();
    CopyTextField(m_cfg->m_name, sizeof m_cfg->m_name, name ? name : "");
    ReadConfig(0);
}

CBtSerialService::~CBtSerialService() {
    WORD port = 0;
    {
        CBtComIfLock lock;
        if (ValidHandle(m_hRfcomPort) && g_serialServices[m_hRfcomPort] == this)
            g_serialServices[m_hRfcomPort] = nullptr;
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
    if (m_allocatedPort)
        ReleaseComPort(m_allocatedPort, FALSE);
    Deactivate();
    DeleteServiceRecord(*this);
    m_pCfg = nullptr;
}

BYTE CBtSerialService::ComPort() const {
    return static_cast<BYTE>(m_cfg->m_comPortNumber);
}

CBtSerialService* CBtSerialService::ForPort(WORD handle) {
    return ValidHandle(handle) ? g_serialServices[handle] : nullptr;
}

BtResult CBtSerialService::Start() {
    if (m_cfg->m_comPortNumber == 0) {
        const BYTE port = AllocateComPort(0, FALSE, nullptr);
        if (port == 0)
            return BT_ERR_NO_COM_PORT_FOR_SERVICE;
        m_allocatedPort = port;
        m_cfg->m_comPortNumber = port;
        m_cfg->Write();
    }
    // Every failure below gives a port taken above back, and the record forgets it again.
    auto fail = [this](BtResult result) {
        if (m_allocatedPort) {
            ReleaseComPort(m_allocatedPort, FALSE);
            m_allocatedPort = 0;
            m_cfg->m_comPortNumber = 0;
            m_cfg->Write();
        }
        return result;
    };
    m_Scn = RFCOMM_AllocateSCN(&m_cfg->m_guid, m_cfg->m_name);
    if (m_Scn == 0) {
        APP_TRACE(1, "CBtSerialService::Start Alloc SCN failed");
        return fail(BT_ERR_NO_SCN);
    }
    if (!CreateSdpRecord()) {
        DeleteServiceRecord(*this);
        RFCOMM_FreeSCN(m_Scn);
        m_Scn = 0;
        APP_TRACE(1, "CBtSerialService::Start Create SDP record failed");
        return fail(BT_ERR_NO_SDP_RECORD);
    }
    APP_TRACE(3, "CBtSerialService::Service: %s  starting, SCN: %d", m_cfg->m_name, m_Scn);
    Activate(0, kServiceAvailable);
    RegisterRfcommIncomingSecurity(*m_cfg, m_Scn);
    WORD handle = 0;
    if (RFCOMM_CreateConnection(static_cast<WORD>(m_cfg->m_uuid), m_Scn, 1, 0, kAnyPeer, &handle,
                                &CBtSerialService::MgmtCallback) != PORT_SUCCESS ||
        !ValidHandle(handle)) {
        RFCOMM_FreeSCN(m_Scn);
        m_Scn = 0;
        APP_TRACE(1, "CBtSerialService::Start RFCOMM create connection failed");
        return fail(BT_ERR_RFCOMM_NOT_OPENED);
    }
    m_hRfcomPort = handle;
    PORT_AssignCom(m_hRfcomPort, ComPort());
    g_serialServices[m_hRfcomPort] = this;
    // The record names the port now: the pool need not hold it any longer.
    if (m_allocatedPort)
        ReleaseComPort(m_allocatedPort, FALSE);
    m_allocatedPort = 0;
    return BT_SUCCESS;
}

BOOL CBtSerialService::CreateSdpRecord() {
    if (!CreateSerialTypeRecord(*this, static_cast<WORD>(m_cfg->m_uuid)))
        return FALSE;
    if (HandheldSyncUses(m_cfg->m_comPortNumber))
        SDP_AddAttribute(m_hSdpRecord, kAttrHandheldSyncMark, SDP_DE_UUID, sizeof kHandheldSyncMark,
                         kHandheldSyncMark);
    return TRUE;
}

void CBtSerialService::ReadConfig(DWORD comPort) {
    CBTSPPServiceCfg fresh;
    if (comPort == 0) {
        if (fresh.ReadByName(m_cfg->m_name) != 0)
            return;
    } else {
        CBTServiceCfgIterator services;
        char sub[kCfgPathSize];
        bool found = false;
        while (!found && services.Next(sub)) {
            CBTSPPServiceCfg candidate(sub);
            if (candidate.Read() == 0 && candidate.m_uuid == UUID_SERIAL_PORT &&
                candidate.m_comPortNumber == comPort) {
                fresh = candidate;
                found = true;
            }
        }
        if (!found) {
            APP_TRACE(1, "CBtSerialService::ReadConfig: bad port:%d", comPort);
            return;
        }
    }
    if (fresh == *m_cfg)
        return;
    *m_cfg = fresh;
    if (m_Scn)
        RegisterRfcommIncomingSecurity(*m_cfg, m_Scn);
    if (m_bStarted) {
        DeleteServiceRecord(*this);
        if (!CreateSdpRecord()) {
            DeleteServiceRecord(*this);
            RFCOMM_FreeSCN(m_Scn);
            m_Scn = 0;
        } else {
            SetServiceAvailability(m_bConnected ? kServiceBusy : kServiceAvailable);
        }
    }
}

void CBtSerialService::MgmtCallback(DWORD code, WORD portHandle) {
    CBtComIfLock lock;
    CBtSerialService* s = ForPort(portHandle);
    if (!s || !s->m_pCfg)
        return;
    const BYTE port = s->ComPort();
    if (code != PORT_MGMT_UP) {
        s->m_bConnected = 0;
        ReportToOwner(s->m_pfnStateCallback, OwnerReport::Of(*s, s->m_cfg->m_guid), port, 1);
        s->SetServiceAvailability(kServiceAvailable);
        s->ReportServiceState(0);
        return;
    }
    WORD mtu = 0;
    PORT_CheckConnection(portHandle, s->m_BdAddr, &mtu);
    s->TakePeerIdentity();
    s->m_bConnected = 1;
    ReportToOwner(s->m_pfnStateCallback, OwnerReport::Of(*s, s->m_cfg->m_guid), port, 0);
    s->SetServiceAvailability(kServiceBusy);
    char portText[16] = {};
    if (port)
        std::snprintf(portText, sizeof portText, "COM%d", port);
    s->ReportServiceState(2, port ? portText : nullptr);
}
