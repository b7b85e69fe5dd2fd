// STAND-IN for the LAN access and PAN service (see profiles/base/standin.h).
#pragma once

#include "connmgr/requester_callbacks.h"
#include "profiles/base/standin.h"

class CBtLanAccessService : public StandinService {
  public:
    CBtLanAccessService(void* owner, LapStateCallback forwarder, const BYTE* uuid);
    BtResult Register() { return Start(); }
    BtResult Connect(void* owner, PanStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name);
    void DeviceUp();
    void DeviceDown();
    void Suspend();
    void Resume();
    BOOL QuerySuspend();
    // 0x1102 drops every link, 128 to 134 the one connection slot (value - 128); the manager
    // deletes the service for every value but 128 to 134.
    void Stop(DWORD value);
    void Disconnect(const BYTE* peer);
    // 2 when a PAN or LAN access connection to the address exists, else 1.
    DWORD GetConnectionState(const BYTE* peer, const BYTE* uuid, const char* name);
    // The peer of connection slot 0 to 6; FALSE for an unused slot or one above 6.
    BOOL GetConnectionAddress(DWORD slot, BYTE* peer);
    BOOL m_querySuspendAnswer = FALSE;
    static constexpr DWORD kSlots = 7;
    BYTE m_slotPeer[kSlots][6] = {};
    DWORD m_slotUsed[kSlots] = {};
};

BOOL IsBluetoothNetworkAdapterInstalled();
void InstallBluetoothNetworkAdapter();
