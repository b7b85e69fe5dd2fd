// CBtLanAccessService: the host's one object for Bluetooth networking. It registers the local
// LAN access and PAN service with the driver (which runs PPP over RFCOMM and BNEP itself), asks
// the driver for outgoing PAN links and ends links, keeps up to seven links, follows the local
// PAN role as links come and go, reports links to its requesters and as service-state records,
// and renews the network adapter's address when the host joins a network access point. A
// singleton of the connection manager, which calls it under its lock; the driver's link events
// arrive on the BTM reader thread and take the same lock. Requesters are called after the lock
// is let go.
#pragma once

#include "drivers/interface/service_class.h"
#include "common/requester_callbacks.h"
#include "drivers/interface/btm_records.h"
#include "profiles/base/bt_app.h"
#include "profiles/base/bt_service.h"
#include "profiles/lan/ip_renewal.h"
#include "profiles/lan/network_adapter.h"

class CBTLAPServiceCfg;

// Local PAN roles: which links the host holds.
enum LanRole : DWORD {
    kRoleNone = 0,
    kRolePanu = 1,  // a user of a network access point or group network
    kRoleGn = 2,    // a group network's hub
    kRoleNap = 3,   // a network access point
};

class CBtLanAccessService : public CBtService {
  public:
    static constexpr DWORD kSlots = 7;
    // Slot numbers 128 to 134 name the incoming links in requester reports and Stop.
    static constexpr DWORD kFirstSlotNumber = 128;

    struct Link {
        DWORD hLink = 0;  // the driver's handle: a LAN access handle or a BNEP link; 0 free
        BYTE BdAddr[6] = {};
        WORD PeerRole = 0;                             // the peer's service class
        PanStateCallback pfnClientCallback = nullptr;  // an outgoing link's requester
        CBtApp* pApp = nullptr;                        // an outgoing link's application, owned
        bool InUse() const { return hLink != 0 || pApp != nullptr; }
    };

    CBtLanAccessService(void* owner, LapStateCallback stateCallback, const BYTE* serviceGuid);
    ~CBtLanAccessService() override;

    // The server start; BT_ERR_LAN_NO_CONFIG without a configuration record.
    BtResult Register();
    void ReadConfig();
    BtResult Connect(void* owner, PanStateCallback callback, const BYTE* peer,
                     const BYTE* serviceGuid, const char* serviceName);
    BtResult Disconnect(const BYTE* peer);
    // 0x1102: drops every LAN access link (and the manager then deletes the service); 128 to
    // 134: drops that slot's link only; 0 and the PAN classes: nothing here, the manager deletes
    // the service.
    void Stop(DWORD selector);
    // 2 when a slot holds an established outgoing link to the peer, else 1.
    DWORD GetConnectionState(const BYTE* peer, const BYTE* uuid, const char* name);
    BOOL GetConnectionAddress(DWORD slot, BYTE* peer);
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) override;
    // TRUE when the host is a PAN user with an outgoing link up.
    BOOL QuerySuspend();

    // Power and radio notices; they work on the reconnection whether a service exists or not.
    static void Suspend();
    static void Resume();
    static void DeviceUp();
    static void DeviceDown();
    static void ReconnectClient();

    // BTM reader callbacks.
    static void GnwAppMgmtCallback(const BYTE* peer, WORD handle, DWORD code);
    static void LapMgmtCallback(const BYTE* peer, WORD localClass, WORD handle, BYTE connected,
                                WORD peerClass);
    void ServerMgmtCallback(const BYTE* peer, WORD localClass, WORD handle, BYTE connected,
                            WORD peerClass);

    // The registration record of the held configuration.
    BtmLapConfig BuildRegistration() const;
    // The number of links up in the process.
    static DWORD LinkCount();

    Link m_Links[kSlots];
    IpRenewal m_IpRenewal;
    Link* m_pIpRenewLink = nullptr;
    LapStateCallback m_pfnStateCallback;
    DWORD m_Role = kRoleNone;

  private:
    CBTLAPServiceCfg& Cfg() const;
    Link* FindByPeer(const BYTE* peer);
    // The first link in use (true) or the first free one (false); null when there is none.
    Link* FirstLink(bool inUse);
    void OnClientLinkEvent(const BYTE* peer, WORD handle, DWORD code);
    void ConnectionUp(const BYTE* peer, const char* peerName, const char* serviceName,
                      const GUID& guid);
    void ConnectionDown(const BYTE* peer);
    // `first`, when nonzero, is reported to the link's requester before the renewal's outcome.
    void StartIpRenewal(Link* reportTo, DWORD first = 0);
    void ForgetLink(Link& link);
    void GiveBackAddressWithoutPanLinks();
};
