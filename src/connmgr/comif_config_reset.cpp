// The configuration reset: after the service records changed, servers whose Auto was switched
// on start, those the system started and whose Auto was switched off go, and every running
// server re-reads its settings. The whole reset holds the manager's lock, so the radio-down path
// cannot delete the objects it works on; removed objects are deleted after the lock is left.
#include "connmgr/bt_comif.h"

#include "config/cfg_iterator.h"
#include "config/service_cfg.h"
#include "connmgr/bt_config.h"
#include "connmgr/comif_teardown.h"
#include "connmgr/service_start.h"
#include "profiles/standin_profiles.h"

#include <cstring>
#include <optional>

namespace {

// The first service record of a service class.
std::optional<CBTServiceCfg> ReadRecordByUuid(DWORD uuid) {
    CBTServiceCfgIterator services;
    char sub[kCfgPathSize];
    while (services.Next(sub)) {
        CBTServiceCfg cfg(sub);
        if (cfg.Read() == 0 && cfg.m_uuid == uuid)
            return cfg;
    }
    return std::nullopt;
}

// Whether the system started the object: its own copy of the record is missing or has Auto.
bool SystemStarted(const CBtService* s) {
    return !s->m_pCfg || s->m_pCfg->m_auto != 0;
}

// Brings one singleton server in line with its record.
template <typename T>
void ResetSingleton(CBtComIf& m, ServiceSlot<T>& slot, DWORD uuid, DoomedObjects& doomed,
                    bool startWheneverMissing = false) {
    const std::optional<CBTServiceCfg> cfg = ReadRecordByUuid(uuid);
    const DWORD autoStart = cfg ? cfg->m_auto : 0;
    if (cfg && autoStart && !slot.object && (!slot.autoStarted || startWheneverMissing)) {
        StartConfiguredService(m, *cfg);
    } else if (slot.object) {
        if (!autoStart && SystemStarted(slot.object))
            DetachSlot(slot, doomed);
        else
            slot.object->ReadConfig();
    }
    if (!autoStart)
        slot.autoStarted = 0;
}

// Serial servers: the records of class 0x1101 with a COM port of 1 to 126.
void ResetSerialServers(CBtComIf& m, DoomedObjects& doomed) {
    bool marked[kPortTableSize] = {};
    for (int port = 0; port < kPortTableSize; ++port)
        marked[port] = m.m_portTable[port].kind == kPortSerialServer;
    CBTServiceCfgIterator services;
    char sub[kCfgPathSize];
    while (services.Next(sub)) {
        CBTSPPServiceCfg cfg(sub);
        if (cfg.Read() != 0 || cfg.m_uuid != 0x1101 || cfg.m_comPortNumber < 1 ||
            cfg.m_comPortNumber >= static_cast<DWORD>(kPortTableSize))
            continue;
        const DWORD port = cfg.m_comPortNumber;
        PortTableEntry& entry = m.m_portTable[port];
        const bool systemServer = entry.kind == kPortSerialServer && entry.server &&
                                  entry.server->m_pCfg && entry.server->m_pCfg->m_auto != 0;
        if (!(cfg.m_auto == 0 && systemServer)) {
            marked[port] = false;
            if (!entry.Holds() && !m.m_autoStartedSerial[port] && cfg.m_auto) {
                StartConfiguredService(m, cfg);
                m.m_autoStartedSerial[port] = 1;
            } else if (entry.kind == kPortSerialServer && entry.server) {
                entry.server->ReadConfig();
            }
        }
        if (cfg.m_auto == 0)
            m.m_autoStartedSerial[port] = 0;
    }
    for (int port = 1; port < kPortTableSize; ++port) {
        if (!marked[port])
            continue;
        DetachPortEntry(m.m_portTable[port], doomed);
        m.m_autoStartedSerial[port] = 0;
    }
}

}  // namespace

BtResult CBtComIf::ResetConfiguration() {
    DoomedObjects doomed;
    {
        CBtComIfLock lock;
        if (!m_radioUp)
            return BT_SUCCESS;
        g_btConfig.Apply();
        ResetSerialServers(*this, doomed);
        ResetSingleton(*this, m_dialupServer, 0x1103, doomed);
        ResetSingleton(*this, m_faxServer, 0x1111, doomed);
        ResetSingleton(*this, m_oppServer, 0x1105, doomed);
        ResetSingleton(*this, m_imagingServer, 0x111B, doomed);
        ResetSingleton(*this, m_syncServer, 0x1104, doomed, true);
        ResetSingleton(*this, m_ftpServer, 0x1106, doomed);
    }
    doomed.DeleteAll();
    return BT_SUCCESS;
}
