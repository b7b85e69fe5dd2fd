#include "connmgr/bt_comif.h"

#include "profiles/standin_profiles.h"

BOOL CBtComIf::IsClientConnecting() {
    CBtComIfLock lock;
    for (const PortTableEntry& e : m_portTable)
        if (e.kind != kPortSerialServer && e.client && !e.client->m_connected)
            return TRUE;
    return FALSE;
}
