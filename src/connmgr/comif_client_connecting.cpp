#include "connmgr/bt_comif.h"

#include "profiles/profile_classes.h"

BOOL CBtComIf::IsClientConnecting() {
    CBtComIfLock lock;
    for (const PortTableEntry& e : m_portTable)
        if (e.kind != kPortSerialServer && e.client && !e.client->m_bConnected)
            return TRUE;
    return FALSE;
}
