// The configuration reset: after the service records changed, servers whose Auto was switched
// on start, those the system started and whose Auto was switched off go, and every running
// server re-reads its settings. The whole reset holds the manager's lock, so the radio-down path
// cannot delete the objects it works on; removed objects are deleted after the lock is left.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "config/cfg_iterator.h"
#include "config/service_cfg.h"
#include "connmgr/bt_config.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "common/printer_utils.h"
#include "connmgr/service_start.h"
#include "profiles/profile_classes.h"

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
        if (!autoStart && SystemStarted(slot.object.get()))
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
        if (cfg.Read() != 0 || cfg.m_uuid != UUID_SERIAL_PORT || cfg.m_comPortNumber < 1 ||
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
                entry.server->ReadConfig(port);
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

// What the default printer's probe said, worked out before the lock is taken: the probes ask
// the spooler and may take a while.
struct PrinterCheck {
    BOOL usable = FALSE;
    std::optional<CBTServiceCfg> record;
};

PrinterCheck CheckDefaultPrinter(const CBtComIf& m) {
    PrinterCheck check;
    check.record = ReadRecordByUuid(UUID_HCRP_PRINT);
    char name[kPrinterTextSize];
    char port[kPrinterTextSize];
    check.usable = ProbeDefaultPrinter(name, port, FALSE);
    CBTPrintServiceCfg print;
    bool changed = false;
    if (print.Read() == 0 && std::strcmp(print.m_printerName, name) != 0) {
        APP_TRACE(5, "BtComIf::Default printer changed: %s, status %d", name,
                  static_cast<int>(check.usable));
        CopyTextField(print.m_printerName, sizeof print.m_printerName, name);
        print.Write();
        changed = true;
    }
    DWORD autoStarted;
    {
        CBtComIfLock lock;
        autoStarted = m.m_hcrpServer.autoStarted;
    }
    const bool wanted = check.record && check.record->m_auto && !autoStarted;
    if (!check.usable && (changed || wanted)) {
        check.usable = ProbeDefaultPrinter(name, port, TRUE);
        APP_TRACE(5, "BtComIf::After probe, default printer status %d",
                  static_cast<int>(check.usable));
    }
    return check;
}

// The print servers follow the printing record while the default printer is usable; without a
// usable printer they go.
void ResetPrintServers(CBtComIf& m, const PrinterCheck& check, DoomedObjects& doomed) {
    const DWORD autoStart = check.record ? check.record->m_auto : 0;
    if (!check.usable) {
        DetachPrintServers(m, doomed);
        m.m_hcrpServer.autoStarted = 0;
        return;
    }
    if (check.record && autoStart && !m.m_hcrpServer.object && !m.m_hcrpServer.autoStarted) {
        StartConfiguredService(m, *check.record);
    } else if (CBtHcrpService* hcrp = m.m_hcrpServer.object.get()) {
        if (!autoStart && SystemStarted(hcrp)) {
            DetachPrintServers(m, doomed);
        } else if (hcrp->ReadConfig() != 0) {
            DetachPrintServers(m, doomed);
            m.m_hcrpServer.autoStarted = 0;
        } else {
            if (m.m_printImagingServer)
                m.m_printImagingServer->ReadConfig();
            if (m.m_bppServer)
                m.m_bppServer->ReadConfig();
        }
    }
    if (!autoStart)
        m.m_hcrpServer.autoStarted = 0;
}

// The headset unit (with the audio sink) and the hands-free unit follow the headset record.
void ResetHeadset(CBtComIf& m, DoomedObjects& doomed) {
    const std::optional<CBTServiceCfg> cfg = ReadRecordByUuid(UUID_HEADSET);
    const DWORD autoStart = cfg ? cfg->m_auto : 0;
    if (cfg && autoStart && !m.m_headset.object && !m.m_headset.autoStarted) {
        StartConfiguredService(m, *cfg);
    } else if (m.m_headset.object) {
        if (!autoStart && SystemStarted(m.m_headset.object.get())) {
            DetachSlot(m.m_headset, doomed);
            DetachSlot(m.m_audioSink, doomed);
        } else {
            m.m_headset.object->ReadConfig();
            if (m.m_audioSink)
                m.m_audioSink->ReadConfig();
        }
    }
    if (!autoStart)
        m.m_headset.autoStarted = 0;
    // The hands-free unit is started with the headset unit; here it follows the record alone.
    if (m.m_handsFree.object) {
        if (!autoStart && SystemStarted(m.m_handsFree.object.get()))
            DetachSlot(m.m_handsFree, doomed);
        else
            m.m_handsFree.object->ReadConfig();
    }
    if (!autoStart)
        m.m_handsFree.autoStarted = 0;
}

// The audio gateway; its removal takes its audio source records with it.
void ResetAudioGateway(CBtComIf& m, DoomedObjects& doomed) {
    const bool wasRunning = m.m_audioGateway.object.get() != nullptr;
    ResetSingleton(m, m.m_audioGateway, UUID_HEADSET_GATEWAY, doomed);
    if (wasRunning && !m.m_audioGateway.object)
        DeleteAvSdpRecords();
}

// A sync server that accepts none of the PIM stores any more goes.
void ResetSyncServer(CBtComIf& m, DoomedObjects& doomed) {
    ResetSingleton(m, m.m_syncServer, UUID_IRMC_SYNC, doomed, true);
    if (m.m_syncServer.object && m.m_syncServer.object->DataTypeMask() == 0)
        DetachSlot(m.m_syncServer, doomed);
}

}  // namespace

BtResult CBtComIf::ResetConfiguration() {
    {
        CBtComIfLock lock;
        if (!m_radioUp)
            return BT_SUCCESS;
    }
    const PrinterCheck printer = CheckDefaultPrinter(*this);
    DoomedObjects doomed;
    {
        CBtComIfLock lock;
        if (!m_radioUp)
            return BT_SUCCESS;
        g_btConfig.Apply();
        ResetSerialServers(*this, doomed);
        ResetSingleton(*this, m_dialupServer, UUID_DIALUP, doomed);
        ResetPrintServers(*this, printer, doomed);
        ResetSingleton(*this, m_faxServer, UUID_FAX, doomed);
        ResetSingleton(*this, m_lanAccess, UUID_LAN_ACCESS, doomed);
        ResetHeadset(*this, doomed);
        ResetAudioGateway(*this, doomed);
        ResetSingleton(*this, m_oppServer, UUID_OBJECT_PUSH, doomed);
        ResetSingleton(*this, m_imagingServer, UUID_IMAGING_RESPONDER, doomed);
        ResetSyncServer(*this, doomed);
        ResetSingleton(*this, m_ftpServer, UUID_FILE_TRANSFER, doomed);
    }
    doomed.DeleteAll();
    return BT_SUCCESS;
}
