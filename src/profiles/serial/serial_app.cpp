#include "profiles/serial/serial_app.h"

#include "config/auto_connect.h"
#include "config/cfg_iterator.h"
#include "config/connection_info_cfg.h"
#include "config/link_keys.h"
#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_info.h"
#include "drivers/interface/service_class.h"
#include "platform/com_port_pool.h"
#include "profiles/serial/owner_report.h"
#include "stack/btm/btm_requests.h"
#include "stack/rfcomm/port.h"

#include <array>
#include <cstring>
#include <memory>

namespace {

constexpr WORD kPsmRfcomm = 3;
constexpr DWORD kProtocolRfcomm = 3;

// Client applications by RFCOMM port handle (1 to 20); under the manager's lock.
std::array<CBtSerialApp*, PORT_MAX_HANDLES + 1> g_apps{};

bool ValidHandle(WORD handle) {
    return handle >= 1 && handle <= PORT_MAX_HANDLES;
}

bool PortSlotInUse(DWORD port) {
    return port < static_cast<DWORD>(kPortTableSize) && g_btComIf.m_portTable[port].Holds();
}

bool HasAutoConnectEntry(DWORD port) {
    CBTAutoConnect entry(static_cast<int>(port));
    return entry.Read() == 0;
}

// The first application record (any kind) that `pick` accepts, copied into `out`.
template <typename Pick>
bool FindAppRecord(CBTSPPAppCfg& out, Pick pick) {
    CBTAppsCfgIterator apps;
    char sub[kCfgPathSize];
    while (apps.Next(sub)) {
        CBTSPPAppCfg candidate(sub);
        if (candidate.Read() == 0 && pick(candidate)) {
            out = candidate;
            return true;
        }
    }
    return false;
}

constexpr CBtSerialApp::LinkKind kSerialLink = {0, 0, "CBtSerialApp",
                                                &CBtSerialApp::ClientMgmtCallback};

// Empties the port-table entry that owns `app` and hands the application over; null when no
// entry holds it. Under the manager's lock.
std::unique_ptr<CBtSerialApp> TakeFromPortTable(const CBtSerialApp* app) {
    for (PortTableEntry& entry : g_btComIf.m_portTable) {
        if (entry.client.get() == app) {
            entry.kind = kPortEmpty;
            return std::move(entry.client);
        }
    }
    return nullptr;
}

}  // namespace

CBtSerialApp::CBtSerialApp(void* owner, SerialStateCallback cb, const BYTE* peer,
                           const BYTE* uuid, const char* name)
    : CBtSerialApp(kSerialLink, owner, cb, peer, uuid, name) {}

CBtSerialApp::CBtSerialApp(const LinkKind& kind, void* owner, SerialStateCallback cb,
                           const BYTE* peer, const BYTE* uuid, const char* name)
    : CBtApp(owner, peer, uuid), m_pfnStateCallback(cb), m_kind(kind) {
    CopyTextField(m_ServiceName, sizeof m_ServiceName, name ? name : "");
}

CBtSerialApp::~CBtSerialApp() {
    {
        CBtComIfLock lock;
        ReportLastResult();
    }
    ReleaseLink();
    CBtComIfLock lock;
    m_cfg.reset();
    m_pCfg = nullptr;
}

void CBtSerialApp::ReportLastResult() {
    if (m_cfg && m_linkOpened)
        NotifyOwner(static_cast<BYTE>(m_cfg->m_comPortNumber), m_LastResult);
}

void CBtSerialApp::ReleaseLink() {
    WORD port = 0;
    {
        // The port table owns the application and has already let it go.
        CBtComIfLock lock;
        if (ValidHandle(m_hRfcomPort) && g_apps[m_hRfcomPort] == this)
            g_apps[m_hRfcomPort] = nullptr;
        port = m_hRfcomPort;
        m_hRfcomPort = 0;
    }
    // Outside the lock: closing waits for a link callback that may be waiting for the lock.
    if (port)
        RFCOMM_RemoveConnection(port);
}

void CBtSerialApp::ForgetPort() {
    if (ValidHandle(m_hRfcomPort) && g_apps[m_hRfcomPort] == this)
        g_apps[m_hRfcomPort] = nullptr;
    m_hRfcomPort = 0;
}

void CBtSerialApp::SetCfg(std::unique_ptr<CBTSPPAppCfg> cfg) {
    m_cfg = std::move(cfg);
    m_pCfg = m_cfg.get();
}

std::unique_ptr<CBTSPPAppCfg> CBtSerialApp::TakeCfg() {
    m_pCfg = nullptr;
    return std::move(m_cfg);
}

CBtSerialApp* CBtSerialApp::ForPort(WORD handle) {
    return ValidHandle(handle) ? g_apps[handle] : nullptr;
}

BtResult CBtSerialApp::LinkOutcome(bool wasUp, DWORD code) {
    if (wasUp)
        return code == PORT_MGMT_CLOSED      ? BT_LINK_CLOSED
               : code == PORT_MGMT_LINK_LOST ? BT_LINK_DROPPED
                                             : BT_LINK_LOST;
    return code == PORT_MGMT_START_FAILED ? BT_LINK_FAILED_TO_START : BT_LINK_FAILED;
}

void CBtSerialApp::NotifyOwner(BYTE comPort, DWORD status) {
    ReportToOwner(m_pfnStateCallback, OwnerReport::Of(*this, m_cfg->m_guid), comPort, status);
}

bool CBtSerialApp::CopyConnectionRecord() {
    CBTConnectionInfoCfg info(m_ServiceName);
    if (!m_ServiceName[0] || info.Read() != 0 || std::memcmp(info.m_bdAddr, m_BdAddr, 6) != 0)
        return false;
    const auto* app = dynamic_cast<const CBTSPPAppCfg*>(info.App());
    if (!app)
        return false;
    static_cast<CBTSPPAppCfg&>(*m_cfg) = *app;
    CopyTextField(m_ServiceName, sizeof m_ServiceName, app->m_name);
    return true;
}

BYTE CBtSerialApp::ChooseConfiguredPort() {
    CBTSPPAppCfg hit;
    auto freePort = [](DWORD port) { return port != 0 && !PortSlotInUse(port); };
    // An auto-connect entry made for this service names its port.
    CBTAutoConnectIterator entries;
    int number = 0;
    while (entries.NextNumber(&number)) {
        CBTAutoConnect entry(number);
        if (entry.Read() != 0 || std::strcmp(entry.m_serviceName, m_ServiceName) != 0 ||
            !freePort(static_cast<DWORD>(number)))
            continue;
        if (FindAppRecord(hit, [&](const CBTSPPAppCfg& c) {
                return c.m_comPortNumber == static_cast<DWORD>(number);
            })) {
            *m_cfg = hit;
            return static_cast<BYTE>(number);
        }
    }
    // Else a serial record whose port no auto-connect entry holds; else any free one.
    for (bool avoidEntries : {true, false}) {
        if (FindAppRecord(hit, [&](const CBTSPPAppCfg& c) {
                return c.m_uuid == UUID_SERIAL_PORT && freePort(c.m_comPortNumber) &&
                       !(avoidEntries && HasAutoConnectEntry(c.m_comPortNumber));
            })) {
            *m_cfg = hit;
            return static_cast<BYTE>(hit.m_comPortNumber);
        }
    }
    return 0;
}

BtResult CBtSerialApp::Start() {
    SetCfg(std::make_unique<CBTSPPAppCfg>());
    if (CopyConnectionRecord()) {
        if (PortSlotInUse(m_cfg->m_comPortNumber))
            return BT_ERR_COM_PORT_BUSY;
    } else {
        if (m_cfg->ReadByName(nullptr) == 0 && m_cfg->m_comPortNumber == 0) {
            if (const BYTE port = AllocateComPort(0, FALSE, nullptr)) {
                m_cfg->m_comPortNumber = port;
                m_cfg->Write();
                // The record names the port now: the pool need not hold it.
                ReleaseComPort(port, FALSE);
            }
        }
        CBTSPPAppCfg named;
        if (named.ReadByName(m_ServiceName) == 0) {
            *m_cfg = named;
            if (PortSlotInUse(m_cfg->m_comPortNumber))
                m_cfg->m_comPortNumber = 0;
        }
    }
    ResolveServiceName();
    m_ComPort = static_cast<BYTE>(m_cfg->m_comPortNumber);
    if (m_ComPort == 0)
        m_ComPort = ChooseConfiguredPort();
    if (m_ComPort == 0) {
        APP_TRACE(1, "CBtSerialApp::Start: No port configured");
        return BT_ERR_NO_COM_PORT;
    }
    return StartLink();
}

BtResult CBtSerialApp::StartLink() {
    if (m_cfg->m_comPortNumber == 0 || m_cfg->m_comPortNumber >= static_cast<DWORD>(kPortTableSize))
        return BT_ERR_NO_COM_PORT;
    m_ComPort = static_cast<BYTE>(m_cfg->m_comPortNumber);
    CBtRemDevInfo* rec = CBtRemDevInfo::Find(m_BdAddr);
    m_Scn = rec ? rec->FindServiceScn(reinterpret_cast<const BYTE*>(&m_cfg->m_guid), m_ServiceName)
                : 0;
    if (m_Scn == 0) {
        APP_TRACE(1, "%s::Start: Service Not Found", m_kind.logName);
        return BT_ERR_SERVICE_NOT_OFFERED;
    }
    if (m_cfg->m_securityId) {
        WORD level = 0;
        if (m_cfg->m_authentication)
            level |= 0x10;
        if (m_cfg->m_encryption)
            level |= 0x20;
        BTM_SetSecurityLevel(1, m_cfg->m_name, m_cfg->m_securityId, level, kPsmRfcomm,
                             kProtocolRfcomm, m_Scn);
    }
    APP_TRACE(3, "%s::Local App: %s  Local Port: %d  Remote Service: %s  SCN: %d", m_kind.logName,
              m_cfg->m_name, m_ComPort, m_ServiceName, m_Scn);
    WORD handle = 0;
    if (RFCOMM_CreateConnection(static_cast<WORD>(m_cfg->m_uuid), m_Scn, 0, m_kind.mtu, m_BdAddr,
                                &handle, m_kind.callback) != PORT_SUCCESS ||
        !ValidHandle(handle)) {
        APP_TRACE(1, "%s::Start failed to create RFCOMM connection", m_kind.logName);
        return BT_ERR_RFCOMM_NOT_OPENED;
    }
    m_hRfcomPort = handle;
    m_linkOpened = true;
    g_apps[handle] = this;
    PORT_AssignCom(handle, m_ComPort);
    return BT_SUCCESS;
}

void CBtSerialApp::AttachAutoConnect(WORD portHandle, BYTE comPort) {
    CBTAutoConnect entry(comPort);
    if (!ValidHandle(portHandle) || entry.Read() != 0)
        return;
    SetCfg(std::make_unique<CBTSPPAppCfg>());
    m_cfg->FindByComPort(comPort);
    CBtRemDevInfo* rec = CBtRemDevInfo::Find(entry.m_bdAddr);
    if (!rec) {
        BYTE local[6] = {};
        const DWORD paired =
            BTM_GetLocalDeviceAddr(local) && IsDevicePaired(entry.m_bdAddr, local) ? 1 : 0;
        rec = new CBtRemDevInfo(entry.m_bdAddr, entry.m_devClass, paired, 0, 0);
        if (entry.m_bdName[0])
            rec->SetName(std::strlen(entry.m_bdName), entry.m_bdName);
    }
    rec->m_connected = 1;
    std::memcpy(m_BdAddr, entry.m_bdAddr, sizeof m_BdAddr);
    m_bConnected = 1;
    m_ComPort = comPort;
    m_hRfcomPort = portHandle;
    m_linkOpened = true;
    g_apps[portHandle] = this;
}

void CBtSerialApp::WriteAutoConnect() {
    CBTAutoConnect entry(static_cast<int>(m_cfg->m_comPortNumber));
    std::memcpy(entry.m_bdAddr, m_BdAddr, sizeof entry.m_bdAddr);
    std::memcpy(entry.m_devClass, m_DevClass, sizeof entry.m_devClass);
    CopyTextField(entry.m_bdName, sizeof entry.m_bdName, m_DevName);
    entry.m_classId = m_cfg->m_guid;
    entry.m_uuid = m_cfg->m_uuid;
    entry.m_mtu = m_kind.mtu;
    entry.m_securityId = m_cfg->m_securityId;
    entry.m_securityLevel = (m_cfg->m_authentication ? 0x10 : 0) | (m_cfg->m_encryption ? 0x20 : 0);
    CopyTextField(entry.m_serviceName, sizeof entry.m_serviceName, m_ServiceName);
    entry.Write();
}

bool CBtSerialApp::LinkDownWhileDeleting(DWORD) {
    return false;
}

void CBtSerialApp::ClientMgmtCallback(DWORD code, WORD portHandle) {
    OnLink(code, portHandle);
}

void CBtSerialApp::OnLink(DWORD code, WORD portHandle) {
    CBtComIfLock lock;
    CBtSerialApp* app = ForPort(portHandle);
    if (!app || app->m_hRfcomPort != portHandle) {
        APP_TRACE(2, "CBtSerialApp link callback for unknown handle:%d", portHandle);
        return;
    }
    if (code != PORT_MGMT_UP && app->LinkDownWhileDeleting(code))
        return;
    if (!app->m_cfg)
        return;
    if (code != PORT_MGMT_UP) {
        app->m_LastResult = LinkOutcome(app->m_bConnected != 0, code);
        // The driver freed the client port with this result: nothing is left to close. The
        // port table owns the application: it leaves its entry now and is deleted once the
        // lock is left. One not in the table belongs to whoever took it out.
        app->ForgetPort();
        if (std::unique_ptr<CBtSerialApp> owned = TakeFromPortTable(app))
            CallAfterComIfLock([self = std::shared_ptr<CBtSerialApp>(std::move(owned))]() mutable {
                self.reset();
            });
        return;
    }
    app->m_bConnected = 1;
    if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(app->m_BdAddr)) {
        std::memcpy(app->m_DevClass, rec->m_class, sizeof app->m_DevClass);
        CopyTextField(app->m_DevName, sizeof app->m_DevName, rec->m_name);
    }
    g_btComIf.DelyedDeviceRemove(app->m_BdAddr);
    app->NotifyOwner(app->m_ComPort ? app->m_ComPort
                                    : static_cast<BYTE>(app->m_cfg->m_comPortNumber),
                     app->m_kind.upResult);
    app->WriteAutoConnect();
}
