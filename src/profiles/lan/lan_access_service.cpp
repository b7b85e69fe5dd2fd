#include "profiles/lan/lan_access_service.h"

#include "config/app_cfg.h"
#include "config/connection_info_cfg.h"
#include "config/service_cfg.h"
#include "profiles/base/profile_slots.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "common/rem_dev_info.h"
#include "platform/os_class.h"
#include "platform/sdp_uuid.h"
#include "profiles/lan/lan_results.h"
#include "stack/btm/btm_requests.h"
#include "stack/rfcomm/port.h"
#include "win32/clock.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr WORD kPsmBnep = 15;
constexpr DWORD kBnepProtocol = 5;
constexpr DWORD kStopPauseMs = 1000;

DWORD g_linkCount = 0;  // links up in the process, under the manager's lock

// The peer's class and name when the host has a remote-device record of it.
struct PeerInfo {
    bool known = false;
    std::array<BYTE, 3> cls{};
    std::string name;
};

PeerInfo LookupPeer(const BYTE* addr) {
    PeerInfo info;
    if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(addr)) {
        info.known = true;
        std::memcpy(info.cls.data(), rec->m_class, info.cls.size());
        info.name.assign(rec->m_name, strnlen(rec->m_name, sizeof rec->m_name));
    }
    return info;
}

std::array<BYTE, 6> AddrOf(const BYTE* addr) {
    std::array<BYTE, 6> a{};
    std::memcpy(a.data(), addr, a.size());
    return a;
}

// Calls a PAN client's requester once the manager's lock is let go.
void ReportClient(PanStateCallback cb, void* owner, const BYTE* peer, const PeerInfo& info,
                  const GUID& guid, DWORD result) {
    if (!cb)
        return;
    CallAfterComIfLock([cb, owner, peer = AddrOf(peer), info, guid, result] {
        cb(owner, peer.data(), info.cls.data(), info.name.c_str(),
           reinterpret_cast<const BYTE*>(&guid), result);
    });
}

// Calls the service's state callback (incoming links) once the lock is let go.
void ReportServer(LapStateCallback cb, void* owner, const BYTE* peer, const PeerInfo& info,
                  const GUID& guid, DWORD value, DWORD state) {
    if (!cb)
        return;
    CallAfterComIfLock([cb, owner, peer = AddrOf(peer), info, guid, value, state] {
        cb(owner, peer.data(), info.cls.data(), info.name.c_str(),
           reinterpret_cast<const BYTE*>(&guid), value, state);
    });
}

// A service class as a PAN connect argument: the 2-byte form.
std::array<BYTE, BTM_PAN_UUID_ARG_LEN> PanArgument(WORD serviceClass) {
    SdpUuid uuid{};
    uuid.len = 2;
    std::memcpy(uuid.value, &serviceClass, sizeof serviceClass);
    std::array<BYTE, BTM_PAN_UUID_ARG_LEN> arg{};
    std::memcpy(arg.data(), &uuid, arg.size());
    return arg;
}

BYTE ModeByte(DWORD networkMode) {
    switch (networkMode) {
        case 1:
            return 20;
        case 2:
            return 40;
        default:
            return 0;  // 0, and modes with no defined byte
    }
}

CBtLanAccessService* Singleton() {
    return ManagerSlots().lanAccess->object.get();
}

}  // namespace

CBtLanAccessService::CBtLanAccessService(void* owner, LapStateCallback stateCallback,
                                         const BYTE* serviceGuid)
    : CBtService(owner, serviceGuid, nullptr), m_pfnStateCallback(stateCallback) {
    m_pCfg = new (std::nothrow) CBTLAPServiceCfg(nullptr);
    if (m_pCfg) {
        ReadConfig();
        BTM_RegisterGnwAppMgmtCallback(GnwAppMgmtCallback);
    }
}

CBtLanAccessService::~CBtLanAccessService() {
    {
        CBtComIfLock lock;
        for (Link& link : m_Links)
            if (link.pApp && link.hLink)
                Disconnect(link.BdAddr);
        for (Link& link : m_Links) {
            delete link.pApp;
            link = Link{};
        }
        BTM_LAPServiceStop();
        delete m_pCfg;
        m_pCfg = nullptr;
        g_linkCount = 0;
    }
    // The adapter goes with the service's links (and the host's stop comes this way): an
    // address still held is given back, which ends its DHCP client, before the host goes on.
    // Bounded, and after the lock, which the driver's link events need meanwhile.
    m_IpRenewal.GiveBack();
    m_IpRenewal.Finish();
}

CBTLAPServiceCfg& CBtLanAccessService::Cfg() const {
    return *static_cast<CBTLAPServiceCfg*>(m_pCfg);
}

DWORD CBtLanAccessService::LinkCount() {
    CBtComIfLock lock;
    return g_linkCount;
}

BtmLapConfig CBtLanAccessService::BuildRegistration() const {
    BtmLapConfig record{};
    const CBTLAPServiceCfg& cfg = Cfg();
    record.security[0] = static_cast<BYTE>(cfg.m_authorization);
    record.security[1] = static_cast<BYTE>(cfg.m_authentication);
    record.security[2] = static_cast<BYTE>(cfg.m_encryption);
    record.security[3] = static_cast<BYTE>(cfg.m_securityId);
    record.networkMode = ModeByte(cfg.m_networkMode);
    record.computed = GetOsClass() >= kOsXpOrLater ? 1 : 0;
    // The ANSI code page is UTF-8: the name goes as it is, cut to the field.
    CopyTextField(record.serviceName, sizeof record.serviceName, cfg.m_name);
    CopyTextField(record.description, sizeof record.description, cfg.m_networkAccessDescription);
    return record;
}

BtResult CBtLanAccessService::Register() {
    if (!m_pCfg)
        return BT_ERR_LAN_NO_CONFIG;
    const BtmLapConfig record = BuildRegistration();
    BTM_RegisterLapMgmtCallback(LapMgmtCallback);
    BTM_LAPServiceStart(&record);
    Activate(kCodNetworking, kServiceAvailable);
    return BT_SUCCESS;
}

void CBtLanAccessService::ReadConfig() {
    if (!m_pCfg)
        return;
    CBTLAPServiceCfg fresh(nullptr);
    fresh.Read();
    if (fresh == Cfg())
        return;
    Cfg() = fresh;
    if (!m_bStarted)
        return;
    const BtmLapConfig record = BuildRegistration();
    APP_TRACE(4, "CBtLanAccessService::ReadConfig New Mode %x", record.networkMode);
    BTM_LAPConfigChanged(&record);
}

CBtLanAccessService::Link* CBtLanAccessService::FindByPeer(const BYTE* peer) {
    for (Link& link : m_Links)
        if (link.InUse() && std::memcmp(link.BdAddr, peer, 6) == 0)
            return &link;
    return nullptr;
}

CBtLanAccessService::Link* CBtLanAccessService::FirstLink(bool inUse) {
    for (Link& link : m_Links)
        if (link.InUse() == inUse)
            return &link;
    return nullptr;
}

BtResult CBtLanAccessService::Connect(void* owner, PanStateCallback callback, const BYTE* peer,
                                      const BYTE* serviceGuid, const char* serviceName) {
    CBtComIfLock lock;
    if (!m_pCfg)
        return BT_ERR_LAN_NO_CONFIG;
    if (!IsBluetoothNetworkAdapterInstalled()) {
        InstallBluetoothNetworkAdapter();
        if (!IsBluetoothNetworkAdapterInstalled()) {
            APP_TRACE(1, "CBtLanAccessService::Connect failed to install NDIS");
            return BT_ERR_LAN_NO_ADAPTER;
        }
    }
    GUID guid{};
    std::memcpy(&guid, serviceGuid, sizeof guid);
    SdpUuid sdp{};
    UuidToSdpUuid(guid, &sdp);
    WORD destination = sdp.Uuid16();
    WORD source = UUID_PANU;
    const DWORD role = m_Role;
    APP_TRACE(4, "CBtLanAccessService::Connect role:%d DST:%x", static_cast<int>(role),
              destination);
    const bool toGroupOrUser = destination == UUID_GN || destination == UUID_PANU;
    // Traces why the role forbids this link (with the role and the destination asked for) and
    // gives the refusal.
    const auto refuse = [&](const char* why, BtResult result) {
        APP_TRACE(1, "CBtLanAccessService::Connect %s role:%d DST:%x", why,
                  static_cast<int>(role), destination);
        return result;
    };
    switch (role) {
        case kRolePanu: {
            if (!toGroupOrUser)
                return refuse("not allowed to proceed", BT_ERR_LAN_ROLE_FORBIDS);
            destination = UUID_PANU;
            source = UUID_GN;
            // Serving a second PAN user takes the master role on the first link.
            const Link* first = FirstLink(true);
            if (!first)
                return refuse("Too Many connections", BT_ERR_LAN_CONDITIONS);
            const BYTE switched = BTM_SwitchRole(first->BdAddr, 0, nullptr);
            if (switched != 0 && switched != 1)
                return refuse("failed to force master", BT_ERR_LAN_CONDITIONS);
            break;
        }
        case kRoleGn:
            if (!toGroupOrUser)
                return refuse("to GN", BT_ERR_LAN_CONDITIONS);
            destination = UUID_PANU;
            source = UUID_GN;
            break;
        case kRoleNap:
            if (!toGroupOrUser)
                return refuse("NAP already exists", BT_ERR_LAN_NAP_EXISTS);
            destination = UUID_PANU;
            source = UUID_NAP;
            break;
        default:
            if (Cfg().m_networkMode == 2) {
                if (destination != UUID_PANU)
                    return BT_ERR_LAN_NAP_NEEDS_PANU;
                source = UUID_NAP;
            }
            break;
    }
    Link* slot = FirstLink(false);
    if (!slot) {
        APP_TRACE(1, "CBtLanAccessService::Connect too many service connections");
        return BT_ERR_LAN_NO_FREE_SLOT;
    }
    slot->pApp = new (std::nothrow) CBtApp(owner, peer, serviceGuid);
    if (!slot->pApp) {
        // Said as the failure it is: a success here would leave the requester waiting for a
        // link nobody asked for.
        APP_TRACE(1, "CBtLanAccessService::Connect memory allocation error");
        return BT_ERR_NO_RESOURCES;
    }
    CBtApp& app = *slot->pApp;
    CopyTextField(app.m_ServiceName, sizeof app.m_ServiceName, serviceName ? serviceName : "");
    slot->pfnClientCallback = callback;

    // The application record: a saved connection of that name to this device, else the user's
    // LAN access record.
    CBTLAPAppCfg appCfg(nullptr);
    bool fromConnection = false;
    if (serviceName && *serviceName) {
        CBTConnectionInfoCfg connection(serviceName);
        if (connection.Read() == 0 && std::memcmp(connection.m_bdAddr, peer, 6) == 0 &&
            connection.App()) {
            const CBTAppCfg* saved = connection.App();
            appCfg.m_securityId = saved->m_securityId;
            appCfg.m_authentication = saved->m_authentication;
            appCfg.m_encryption = saved->m_encryption;
            CopyTextField(appCfg.m_name, sizeof appCfg.m_name, saved->m_name);
            fromConnection = true;
        }
    }
    if (!fromConnection)
        appCfg.Read();
    app.ResolveServiceName();
    BTM_RegisterGnwAppMgmtCallback(GnwAppMgmtCallback);

    if (appCfg.m_securityId != 0) {
        WORD level = 0;
        if (appCfg.m_authentication)
            level |= 0x10;
        if (appCfg.m_encryption)
            level |= 0x20;
        if (source == UUID_PANU && destination != UUID_PANU)
            level |= 0x400;
        else if (source == UUID_GN || source == UUID_NAP)
            level |= 0x100;
        BTM_SetSecurityLevel(1, app.m_ServiceName, appCfg.m_securityId, level, kPsmBnep,
                             kBnepProtocol, source);
    }

    slot->PeerRole = destination;
    std::memcpy(slot->BdAddr, peer, 6);
    const auto first = PanArgument(source), second = PanArgument(destination);
    const BYTE sent =
        BTM_PANConnect(first.data(), second.data(), peer, GetOsClass() >= kOsXpOrLater ? 1 : 0);
    APP_TRACE(4, "PAN Connect: src uuid %x, dst uuid %x result:%d", source, destination, sent);
    return sent ? BT_SUCCESS : BT_ERR_LAN_CONNECT_REFUSED;
}

void CBtLanAccessService::GnwAppMgmtCallback(const BYTE* peer, WORD handle, DWORD code) {
    CBtComIfLock lock;
    CBtLanAccessService* service = Singleton();
    if (!service) {
        APP_TRACE(1, "CBtLanAccessService::GnwAppMgmtCallback lap service down...");
        return;
    }
    service->OnClientLinkEvent(peer, handle, code);
}

void CBtLanAccessService::OnClientLinkEvent(const BYTE* peer, WORD handle, DWORD code) {
    Link* slot = FindByPeer(peer);
    if (!slot) {
        APP_TRACE(1, "CBtLanAccessService::GnwAppMgmtCallback connection not found...");
        return;
    }
    const DWORD previous = m_Role;
    const PeerInfo info = LookupPeer(peer);
    if (code != 0) {
        APP_TRACE(4, "PAN - BNEP connection down, Handle:%d...", handle);
        if (slot->hLink)
            ConnectionDown(peer);
        if (CBtApp* app = slot->pApp) {
            const BtResult result = app->m_bConnected ? BT_LINK_LOST
                                    : code == 15      ? BT_LINK_FAILED_TO_START
                                                      : BT_LINK_FAILED;
            if (info.known)
                ReportClient(slot->pfnClientCallback, app->m_pOwner, peer, info, app->m_ServiceGuid,
                             result);
        }
        ForgetLink(*slot);
        GiveBackAddressWithoutPanLinks();
        return;
    }
    for (Link& link : m_Links) {
        if (link.hLink != handle || !link.InUse())
            continue;
        // Up again on a link the host holds: the roles changed.
        if (m_Role == kRolePanu) {
            link.PeerRole = UUID_PANU;
            m_Role = kRoleGn;
            APP_TRACE(4, "PAN role change: prev role %d, new role %d", static_cast<int>(previous),
                      static_cast<int>(m_Role));
        }
        return;
    }
    APP_TRACE(4, "PAN - BNEP connection up...");
    if (slot->pApp) {
        slot->pApp->m_bConnected = 1;
        slot->pApp->m_hRfcomPort = handle;
    }
    slot->hLink = handle;
    ConnectionUp(peer, info.name.c_str(), Cfg().m_name, Cfg().m_guid);
    const bool toNetwork = slot->PeerRole == UUID_GN || slot->PeerRole == UUID_NAP;
    if (m_Role == kRoleNone)
        m_Role = toNetwork || Cfg().m_networkMode == 1 ? kRolePanu : kRoleNap;
    else if (m_Role == kRolePanu && slot->PeerRole == UUID_PANU)
        m_Role = kRoleGn;
    APP_TRACE(4, "PAN Connected: prev role %d, new role %d", static_cast<int>(previous),
              static_cast<int>(m_Role));
    if (m_Role == kRolePanu && slot->PeerRole == UUID_NAP && Cfg().m_networkMode == 1 &&
        !m_IpRenewal.Running()) {
        // The renewal's own thread says the link is up, then the renewal's outcome: reported
        // from here, the link-up would wait for the lock to be left and could come second.
        StartIpRenewal(slot, BT_LINK_UP_NETWORK);
        return;
    }
    if (CBtApp* app = slot->pApp; app && info.known)
        ReportClient(slot->pfnClientCallback, app->m_pOwner, peer, info, app->m_ServiceGuid,
                     BT_SUCCESS);
}

void CBtLanAccessService::LapMgmtCallback(const BYTE* peer, WORD localClass, WORD handle,
                                          BYTE connected, WORD peerClass) {
    APP_TRACE(4,
              connected ? "LAP Connected: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x"
                        : "LAP Disconnected: handle:%d BD_ADDR:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x",
              handle, peer[1], peer[2], peer[3], peer[4], peer[5]);
    CBtComIfLock lock;
    if (CBtLanAccessService* service = Singleton())
        service->ServerMgmtCallback(peer, localClass, handle, connected, peerClass);
}

void CBtLanAccessService::ServerMgmtCallback(const BYTE* peer, WORD localClass, WORD handle,
                                             BYTE connected, WORD peerClass) {
    CBtComIfLock lock;
    const DWORD previous = m_Role;
    if (connected) {
        for (Link& link : m_Links) {
            if (link.hLink != handle || std::memcmp(link.BdAddr, peer, 6) != 0)
                continue;
            if (localClass == UUID_PANU && m_Role == kRoleGn) {
                link.PeerRole = peerClass;
                m_Role = kRolePanu;
                APP_TRACE(4, "PAN role change: prev role %d, new role %d",
                          static_cast<int>(previous), static_cast<int>(m_Role));
            }
            return;
        }
        Link* slot = FirstLink(false);
        if (!slot) {
            APP_TRACE(1, "CBtLanAccessService::ServerMgmtCallback too many connections");
            return;
        }
        slot->hLink = handle;
        std::memcpy(slot->BdAddr, peer, 6);
        slot->PeerRole = localClass == UUID_LAN_ACCESS ? WORD{UUID_LAN_ACCESS} : peerClass;
        const PeerInfo info = LookupPeer(peer);
        ConnectionUp(peer, info.name.c_str(), Cfg().m_name, Cfg().m_guid);
        if (info.known)
            ReportServer(m_pfnStateCallback, m_pOwner, peer, info, Cfg().m_guid,
                         kFirstSlotNumber + static_cast<DWORD>(slot - m_Links), 0);
        switch (localClass) {
            case UUID_GN:
                m_Role = kRoleGn;
                break;
            case UUID_NAP:
                m_Role = kRoleNap;
                break;
            case UUID_PANU:
                m_Role = kRolePanu;
                if (peerClass == UUID_NAP && !m_IpRenewal.Running())
                    StartIpRenewal(nullptr);
                break;
            default:
                break;  // a LAN access link leaves the role as it is
        }
        APP_TRACE(4, "PAN Conn accepted: prev role %d, new role %d", static_cast<int>(previous),
                  static_cast<int>(m_Role));
        return;
    }
    Link* slot = nullptr;
    for (Link& link : m_Links)
        if (link.hLink == handle && link.hLink && std::memcmp(link.BdAddr, peer, 6) == 0) {
            slot = &link;
            break;
        }
    if (!slot) {
        APP_TRACE(1, "CBtLanAccessService::ServerMgmtCallback unknown connection");
        return;
    }
    const auto departed = AddrOf(slot->BdAddr);
    ForgetLink(*slot);
    GiveBackAddressWithoutPanLinks();
    ConnectionDown(departed.data());
    ReportServer(m_pfnStateCallback, m_pOwner, departed.data(), LookupPeer(departed.data()),
                 Cfg().m_guid, 0, 1);
}

// Frees a slot: its application goes, and a renewal waiting to report to it reports nothing.
void CBtLanAccessService::ForgetLink(Link& link) {
    if (m_pIpRenewLink == &link) {
        m_IpRenewal.ForgetReport();
        m_pIpRenewLink = nullptr;
    }
    delete link.pApp;
    link = Link{};
}

// The controller's network adapter goes with its last PAN link (a LAN access link has none):
// the address renewed on it is given back, ending the DHCP client that holds it.
void CBtLanAccessService::GiveBackAddressWithoutPanLinks() {
    for (const Link& link : m_Links)
        if (link.hLink && link.PeerRole != UUID_LAN_ACCESS)
            return;
    m_IpRenewal.GiveBack();
}

void CBtLanAccessService::ConnectionUp(const BYTE* peer, const char* peerName, const char*,
                                       const GUID&) {
    ++g_linkCount;
    m_bConnected = 1;
    std::memcpy(m_BdAddr, peer, sizeof m_BdAddr);
    CopyTextField(m_DevName, sizeof m_DevName, peerName ? peerName : "");
    ReportServiceState(2);
}

void CBtLanAccessService::ConnectionDown(const BYTE* peer) {
    APP_TRACE(4, "CBtLanAccessService::ConnectionDown role:%d num connections:%d",
              static_cast<int>(m_Role), static_cast<int>(g_linkCount));
    if (g_linkCount == 0)
        return;
    if (--g_linkCount == 0) {
        m_bConnected = 0;
        std::memset(m_BdAddr, 0, sizeof m_BdAddr);
        ReportServiceState(0);
        m_Role = kRoleNone;
        return;
    }
    if (std::memcmp(m_BdAddr, peer, 6) != 0)
        return;
    for (const Link& link : m_Links)
        if (link.hLink && std::memcmp(link.BdAddr, peer, 6) != 0) {
            std::memcpy(m_BdAddr, link.BdAddr, sizeof m_BdAddr);
            break;
        }
}

void CBtLanAccessService::StartIpRenewal(Link* reportTo, DWORD first) {
    m_pIpRenewLink = reportTo;
    IpRenewal::Report report;
    if (reportTo && reportTo->pApp && reportTo->pfnClientCallback) {
        const PeerInfo info = LookupPeer(reportTo->BdAddr);
        if (info.known)
            report = [cb = reportTo->pfnClientCallback, owner = reportTo->pApp->m_pOwner,
                      peer = AddrOf(reportTo->BdAddr), info,
                      guid = reportTo->pApp->m_ServiceGuid](DWORD result) {
                cb(owner, peer.data(), info.cls.data(), info.name.c_str(),
                   reinterpret_cast<const BYTE*>(&guid), result);
            };
    }
    m_IpRenewal.Start(LocalNetworkAdapterName(), std::move(report), first);
}

BtResult CBtLanAccessService::Disconnect(const BYTE* peer) {
    CBtComIfLock lock;
    Link* slot = FindByPeer(peer);
    if (!slot) {
        APP_TRACE(1, "CBtLanAccessService::Disconnect role:%d Invalid BDA",
                  static_cast<int>(m_Role));
        return BT_ERR_LAN_NO_LINK;
    }
    if (slot->PeerRole == UUID_LAN_ACCESS) {
        PORT_Control(static_cast<WORD>(slot->hLink), PORT_CLR_DTRDSR);
        PORT_Control(static_cast<WORD>(slot->hLink), PORT_CLR_DCD);
        return BT_SUCCESS;
    }
    // A renewal still trying is stopped (bounded), and the address given back.
    m_IpRenewal.Finish();
    m_pIpRenewLink = nullptr;
    if (m_IpRenewal.AddressRenewed()) {
        ReleaseAndRenewAddress(FALSE);
        m_IpRenewal.ClearAddressRenewed();  // given back: the link's end has nothing to give
    }
    WORD source;
    switch (m_Role) {
        case kRolePanu:
            source = UUID_PANU;
            break;
        case kRoleGn:
            source = UUID_GN;
            break;
        case kRoleNap:
            source = UUID_NAP;
            break;
        default:
            return BT_ERR_LAN_NO_ROLE;
    }
    APP_TRACE(4, "PAN Disconnect: src uuid %x, dst uuid %x", source, slot->PeerRole);
    BTM_PANDisconnect(peer);
    return BT_SUCCESS;
}

void CBtLanAccessService::Stop(DWORD selector) {
    CBtComIfLock lock;
    if (selector == UUID_LAN_ACCESS) {
        bool dropped = false;
        for (const Link& link : m_Links)
            if (link.hLink && link.PeerRole == UUID_LAN_ACCESS) {
                PORT_Control(static_cast<WORD>(link.hLink), PORT_CLR_DTRDSR);
                dropped = true;
            }
        if (dropped)
            Sleep(kStopPauseMs);  // lets PPP hang up before the service goes
    } else if (selector >= kFirstSlotNumber && selector < kFirstSlotNumber + kSlots) {
        if (const DWORD handle = m_Links[selector - kFirstSlotNumber].hLink)
            PORT_Control(static_cast<WORD>(handle), PORT_CLR_DTRDSR);
    }
}

DWORD CBtLanAccessService::GetConnectionState(const BYTE* peer, const BYTE*, const char*) {
    CBtComIfLock lock;
    for (const Link& link : m_Links)
        if (link.hLink && link.pApp && std::memcmp(link.BdAddr, peer, 6) == 0)
            return 2;
    return 1;
}

BOOL CBtLanAccessService::GetConnectionAddress(DWORD slot, BYTE* peer) {
    CBtComIfLock lock;
    if (slot >= kSlots || !m_Links[slot].hLink)
        return FALSE;
    std::memcpy(peer, m_Links[slot].BdAddr, 6);
    return TRUE;
}

void CBtLanAccessService::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    CBtComIfLock lock;
    std::memset(stats, 0, 4 * sizeof(DWORD));
    for (const Link& link : m_Links) {
        if (!link.hLink || std::memcmp(link.BdAddr, peer, 6) != 0)
            continue;
        if (link.PeerRole == UUID_LAN_ACCESS)
            PORT_GetConnectionStats(static_cast<WORD>(link.hLink), stats);
        else
            BTM_PANGetConnectionStats(peer, static_cast<WORD>(link.hLink),
                                      reinterpret_cast<DWORD*>(stats));
        return;
    }
}

BOOL CBtLanAccessService::QuerySuspend() {
    CBtComIfLock lock;
    if (m_Role != kRolePanu)
        return FALSE;
    for (const Link& link : m_Links)
        if (link.hLink && link.pApp)
            return TRUE;
    return FALSE;
}
