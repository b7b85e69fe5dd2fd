#include "host/serial_port_cleanup.h"

#include "drivers/interface/service_class.h"
#include "automation/management_api.h"
#include "config/app_cfg.h"
#include "config/cfg_iterator.h"
#include "config/connection_info_cfg.h"
#include "config/service_cfg.h"
#include "platform/trace.h"

namespace {

SerialCleanupHooks g_hooks;
bool g_armed = false;  // main thread only

DWORD ReadGeneralDword(HKEY key, const char* name) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != 0 ||
        type != REG_DWORD)
        return 0;
    return value;
}

class CleanupRun {
  public:
    CleanupRun(const BYTE* ports, bool debug) : ports_(ports), debug_(debug) {}

    bool Vanished(DWORD port) const {
        if (port < 1 || port > 126 || ports_[port])
            return false;
        BtTrace(0, "Port invalid %d", static_cast<int>(port));
        return true;
    }

    // What was deleted is told in the trace; the debug setting adds the lines that would have
    // gone to a message box, which would stop the main loop until someone answered it.
    void Report(const char* text) const {
        BtTrace(0, "%s", text);
        if (debug_)
            BtTrace(0, "Faldane: %s", text);
    }

    bool DeleteFirstApplication(DWORD* port) {
        CBTAppsCfgIterator apps;
        char sub[kCfgPathSize];
        while (apps.Next(sub)) {
            CBTSPPAppCfg app(sub);
            if (app.Read() != 0 || app.m_uuid != UUID_SERIAL_PORT || !Vanished(app.m_comPortNumber))
                continue;
            Deleted("App deleted %s, %s\n", app.Sub(), app.Root());
            *port = app.m_comPortNumber;
            DeleteRegistrySubkey(app.Sub(), app.Root(), HKEY_CURRENT_USER);
            return true;
        }
        return false;
    }

    // Walks the shortcuts again after each deletion until a walk deletes nothing, or a
    // deletion fails (the same shortcut would be found again and again).
    void DeleteShortcuts(DWORD* port) {
        for (;;) {
            bool deleted = false;
            CBTConnectionInfoCfgIterator connections;
            char name[kCfgPathSize];
            while (!deleted && connections.Next(name)) {
                CBTConnectionInfoCfg connection(name);
                if (connection.Read() != 0)
                    continue;
                auto* app = dynamic_cast<CBTSPPAppCfg*>(connection.App());
                if (!app || app->m_uuid != UUID_SERIAL_PORT || !Vanished(app->m_comPortNumber))
                    continue;
                Deleted("SC deleted %s\n", name, nullptr);
                *port = app->m_comPortNumber;
                if (DeleteConnection(name) != 1)
                    return;
                deleted = true;
            }
            if (!deleted)
                return;
        }
    }

    bool DeleteFirstService(DWORD* port) {
        CBTServiceCfgIterator services;
        char sub[kCfgPathSize];
        while (services.Next(sub)) {
            CBTSPPServiceCfg service(sub);
            if (service.Read() != 0 || service.m_uuid != UUID_SERIAL_PORT ||
                !Vanished(service.m_comPortNumber))
                continue;
            Deleted("Service deleted %s, %s\n", service.Sub(), service.Root());
            *port = service.m_comPortNumber;
            DeleteRegistrySubkey(service.Sub(), service.Root(), HKEY_CURRENT_USER);
            return true;
        }
        return false;
    }

  private:
    void Deleted(const char* format, const char* first, const char* second) const {
        char text[600];
        std::snprintf(text, sizeof text, format, first, second ? second : "");
        Report(text);
    }

    const BYTE* ports_;
    bool debug_;
};

}  // namespace

void SetSerialCleanupHooks(const SerialCleanupHooks& hooks) {
    g_hooks = hooks;
}

void ResetSerialCleanupState() {
    g_armed = false;
}

void OnDeviceNodesChanged(HWND window) {
    if (HANDLE installer = OpenMutexA(SYNCHRONIZE, FALSE, "BtDevAdded")) {
        CloseHandle(installer);
        return;
    }
    if (g_armed)
        return;
    g_armed = true;
    SetTimer(window, kSerialCleanupTimer, kSerialCleanupDelayMs, &AutoDeleteSppTimerProc);
}

void CALLBACK AutoDeleteSppTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
    g_armed = false;
    KillTimer(window, kSerialCleanupTimer);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BtConfig\\General", 0, KEY_ALL_ACCESS,
                      &key) != 0)
        return;
    DWORD enabled = ReadGeneralDword(key, "AutoDeleteSPP");
    DWORD debug = ReadGeneralDword(key, "AutoDeleteSPPDebug");
    RegCloseKey(key);
    if (enabled != 1 || !g_hooks.isRadioUp || !g_hooks.isRadioUp())
        return;
    BYTE ports[kComPortTableSize] = {};
    // Without the list every port would look vanished: delete nothing then.
    if (!g_hooks.enumeratePorts || !g_hooks.enumeratePorts(ports))
        return;

    CleanupRun run(ports, debug == 1);
    DWORD port = 0;
    bool appDeleted = run.DeleteFirstApplication(&port);
    bool serviceDeleted = false;
    if (appDeleted)
        run.DeleteShortcuts(&port);
    else
        serviceDeleted = run.DeleteFirstService(&port);
    if (!appDeleted && !serviceDeleted)
        return;
    if (g_hooks.removeConnection)
        g_hooks.removeConnection(serviceDeleted, port);
    CBTMApi::BroadcastConfigurationReset();
}
