// Removing the serial port, dial-up, fax and LAN access links and servers, and the PAN
// connection.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "connmgr/comif_teardown.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace {

// The answer of a remove whose port entry holds another kind, or a port outside the table.
constexpr BtResult kWrongEntry = 1;

// Deletes the object of a port entry when it is of `kind`.
BtResult RemovePortEntry(CBtComIf& m, DWORD port, DWORD kind, DoomedObjects& doomed) {
    if (port == 0 || port >= static_cast<DWORD>(kPortTableSize))
        return kWrongEntry;
    PortTableEntry& entry = m.m_portTable[port];
    if (entry.kind != kind)
        return kWrongEntry;
    DetachPortEntry(entry, doomed);
    return BT_SUCCESS;
}

bool DeletesLanAccessService(DWORD value) {
    return value == 0 || value == UUID_LAN_ACCESS || (value >= UUID_PANU && value <= UUID_GN);
}

}  // namespace

BtResult CBtComIf::SPPRemoveConnection(void*, DWORD server, DWORD comPort) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    return RemovePortEntry(*this, comPort, server ? kPortSerialServer : kPortSerialClient, doomed);
}

// With the server form only the server goes: the port named alongside belongs to nobody here,
// and emptying its entry would leave its object to nobody.
BtResult CBtComIf::DUNRemoveConnection(void*, DWORD server, DWORD comPort) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (!server)
        return RemovePortEntry(*this, comPort, kPortDialupClient, doomed);
    DetachSlot(m_dialupServer, doomed);
    return BT_SUCCESS;
}

BtResult CBtComIf::FaxRemoveConnection(void*, DWORD server, DWORD comPort) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (!server)
        return RemovePortEntry(*this, comPort, kPortFaxClient, doomed);
    DetachSlot(m_faxServer, doomed);
    return BT_SUCCESS;
}

BtResult CBtComIf::LAPRemoveConnection(void*, DWORD server, WORD value) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (!server)
        return RemovePortEntry(*this, value, kPortLanClient, doomed);
    g_lapStateCallback = nullptr;
    if (m_lanAccess.object) {
        m_lanAccess.object->Stop(value);
        if (DeletesLanAccessService(value))
            DetachSlot(m_lanAccess, doomed);
    }
    return BT_SUCCESS;
}

BtResult CBtComIf::LAPDisconnect(const BYTE* peer) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (!peer) {
        DetachSlot(m_lanAccess, doomed);
        return BT_SUCCESS;
    }
    // Only the client to that peer goes; the other peers' links stay.
    for (DWORD port = 1; port < static_cast<DWORD>(kPortTableSize); ++port) {
        const PortTableEntry& entry = m_portTable[port];
        if (entry.kind == kPortLanClient && entry.client &&
            std::memcmp(entry.client->m_BdAddr, peer, sizeof entry.client->m_BdAddr) == 0)
            return RemovePortEntry(*this, port, kPortLanClient, doomed);
    }
    if (m_lanAccess.object)
        m_lanAccess.object->Disconnect(peer);
    return BT_SUCCESS;
}

BtResult CBtComIf::GNWRemoveConnection(GUID, DWORD) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    DetachSlot(m_lanAccess, doomed);
    return BT_SUCCESS;
}
