// STAND-IN: see standin_lan.h.
#include "profiles/lan/standin_lan.h"

#include <cstring>

using profile_standin::Record;

CBtLanAccessService::CBtLanAccessService(void* owner, LapStateCallback, const BYTE* uuid)
    : StandinService("CBtLanAccessService", owner, uuid) {}
BtResult CBtLanAccessService::Connect(void*, PanStateCallback, const BYTE* peer, const BYTE*,
                                      const char*) {
    std::memcpy(m_BdAddr, peer, sizeof m_BdAddr);
    Record("connect " + m_className);
    return profile_standin::StartResult(m_className + "::Connect");
}
void CBtLanAccessService::DeviceUp() {}
void CBtLanAccessService::DeviceDown() {}
void CBtLanAccessService::Suspend() {}
void CBtLanAccessService::Resume() {}
BOOL CBtLanAccessService::QuerySuspend() {
    return m_querySuspendAnswer;
}
void CBtLanAccessService::Stop(DWORD value) {
    Record("stop " + m_className + " " + std::to_string(value));
    if (value >= 128 && value < 128 + kSlots)
        m_slotUsed[value - 128] = 0;
}
void CBtLanAccessService::Disconnect(const BYTE*) {
    Record("disconnect " + m_className);
}
DWORD CBtLanAccessService::GetConnectionState(const BYTE* peer, const BYTE*, const char*) {
    for (DWORD slot = 0; slot < kSlots; ++slot)
        if (m_slotUsed[slot] && std::memcmp(m_slotPeer[slot], peer, 6) == 0)
            return 2;
    return 1;
}
BOOL CBtLanAccessService::GetConnectionAddress(DWORD slot, BYTE* peer) {
    if (slot >= kSlots || !m_slotUsed[slot])
        return FALSE;
    std::memcpy(peer, m_slotPeer[slot], 6);
    return TRUE;
}
BOOL IsBluetoothNetworkAdapterInstalled() {
    return TRUE;
}
void InstallBluetoothNetworkAdapter() {}
