#include "connmgr/comif_teardown.h"

#include "platform/os_class.h"
#include "profiles/profile_classes.h"

void DetachPortEntry(PortTableEntry& entry, DoomedObjects& doomed) {
    DetachSlot(entry.server, doomed);
    DetachSlot(entry.client, doomed);
    entry.kind = kPortEmpty;
}

void DetachAllObjects(CBtComIf& m, DoomedObjects& doomed) {
    DetachSlot(m.m_audioSink, doomed);
    for (PortTableEntry& entry : m.m_portTable)
        DetachPortEntry(entry, doomed);
    DetachSlot(m.m_ftpServer, doomed);
    for (auto& client : m.m_ftpClients)
        DetachSlot(client, doomed);
    DetachSlot(m.m_oppServer, doomed);
    DetachSlot(m.m_oppClient, doomed);
    DetachSlot(m.m_imagingServer, doomed);
    DetachSlot(m.m_printImagingServer, doomed);
    DetachSlot(m.m_bppServer, doomed);
    DetachSlot(m.m_syncServer, doomed);
    DetachSlot(m.m_syncClient, doomed);
    DetachSlot(m.m_dialupServer, doomed);
    DetachSlot(m.m_hcrpServer, doomed);
    DetachSlot(m.m_faxServer, doomed);
    DetachSlot(m.m_lanAccess, doomed);
    DetachSlot(m.m_handsFree, doomed);
    DetachSlot(m.m_headset, doomed);
    DetachSlot(m.m_audioGateway, doomed);
}

bool PortTableHoldsKind(const CBtComIf& m, DWORD kind) {
    for (const PortTableEntry& e : m.m_portTable)
        if (e.kind == kind && e.Holds())
            return true;
    return false;
}

bool IsWin9xFamily() {
    const int os = GetOsClass();
    return os == 2 || os == 3;
}
