// CBtService: what every local Bluetooth service has in common. The connection manager alone
// creates, starts and deletes services, under its lock; the stack calls the subclasses' link
// callbacks on reader threads, and those take the same lock before they touch a service.
#pragma once

#include "config/app_srv_cfg.h"
#include "config/device_cfg.h"
#include "common/bt_result.h"
#include "common/exchange_records.h"
#include "win32/types.h"

// Class-of-device service bits (first byte of a DeviceClass, most significant byte first).
enum ServiceCodBit : DWORD {
    kCodNetworking = 0x02,
    kCodRendering = 0x04,
    kCodObjectTransfer = 0x10,
    kCodAudio = 0x20,
    kCodTelephony = 0x40,
};

// Availability byte of a service's SDP record: fully available, or busy with a peer.
inline constexpr BYTE kServiceAvailable = 0xFF;
inline constexpr BYTE kServiceBusy = 0x00;

class CBtService {
  public:
    // The GUID and name are the subclass's to keep (in its configuration record).
    CBtService(void* owner, const BYTE* serviceGuid, const char* name);
    virtual ~CBtService();
    CBtService(const CBtService&) = delete;
    CBtService& operator=(const CBtService&) = delete;

    // Zeroes the first four values; when a peer is connected on the service's RFCOMM port,
    // fills the record from the port.
    virtual void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);

    // Called by a subclass's Start once its SDP record exists: publishes the availability and
    // switches on the class-of-device service bits no other started service holds yet.
    void Activate(DWORD codBits, BYTE availability);
    // Deletes the SDP record and gives the service bits back; nothing when not started.
    void Deactivate();
    // Attribute 0x0008 of the service's record, when it has one.
    void SetServiceAvailability(BYTE availability);
    // Attribute 0x0100 (text, UTF-8 with its terminating zero counted): `record` 0 means the
    // service's own record, a null `name` the configuration's Name.
    void SetServiceName(DWORD record, const char* name);

    // The service-state report of a link change (state 2 connected, 0 not), made under the
    // manager's lock and delivered to the local-service-state callback once it is left.
    // `portText` ("COM%d") only for serial-type services.
    void ReportServiceState(DWORD state, const char* portText = nullptr) const;

    // Copies the connected peer's class of device and name (m_BdAddr's) from its remote-device
    // record, when there is one.
    void TakePeerIdentity();

    DWORD m_hSdpRecord = 0;
    DWORD m_bStarted = 0;
    DWORD m_bConnected = 0;
    BYTE m_BdAddr[6] = {};
    BYTE m_DevClass[3] = {};
    char m_DevName[kDevNameSize] = {};
    void* m_pOwner;                   // handed back as the owner callback's first argument
    CBTServiceCfg* m_pCfg = nullptr;  // set and owned by the subclass
    BYTE m_Scn = 0;
    WORD m_hRfcomPort = 0;
    DWORD m_ServiceCodBits = 0;
};

// Reference counts of the five class-of-device service bits across started services, for tests
// and the log: the count of `bit` (one of ServiceCodBit).
int ServiceCodBitCount(DWORD bit);
// Forgets every count (tests, between cases).
void ResetServiceCodBitCounts();
