// COM ports that another program opened or closed and whose connection the driver made by
// itself (auto-connect): the client application is made for an opened port and removed with it.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "connmgr/comif_teardown.h"
#include "connmgr/comif_trace.h"
#include "connmgr/rem_dev_info.h"
#include "connmgr/service_class.h"
#include "profiles/profile_classes.h"

#include <cstring>
#include <new>

void CBtComIf::PortEventCallback(const BYTE* addr, WORD portHandle, BYTE comPort, const BYTE* uuid,
                                 const char* serviceName, BYTE up) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (comPort == 0 || comPort >= kPortTableSize)
        return;
    PortTableEntry& entry = g_btComIf.m_portTable[comPort];
    if (up) {
        if (entry.Holds()) {
            APP_TRACE(1, "AutoConnect for existing App COM%d", comPort);
            return;
        }
        std::unique_ptr<CBtSerialApp> app;
        DWORD kind = kPortEmpty;
        switch (ShortServiceClass(uuid)) {
            case UUID_SERIAL_PORT:
                app.reset(new (std::nothrow)
                              CBtSerialApp(nullptr, nullptr, addr, uuid, serviceName));
                kind = kPortSerialClient;
                break;
            case UUID_DIALUP:
                app.reset(new (std::nothrow)
                              CBtDialupApp(nullptr, nullptr, addr, uuid, serviceName));
                kind = kPortDialupClient;
                break;
            case UUID_FAX:
                app.reset(new (std::nothrow) CBtFaxApp(nullptr, nullptr, addr, uuid, serviceName));
                kind = kPortFaxClient;
                break;
            case UUID_LAN_ACCESS:
                app.reset(new (std::nothrow)
                              CBtLanAccessApp(nullptr, nullptr, addr, uuid, serviceName));
                kind = kPortLanClient;
                break;
            default:
                break;
        }
        if (!app)
            return;
        entry.kind = kind;
        entry.client = std::move(app);
        entry.client->AttachAutoConnect(portHandle, comPort);
        return;
    }
    if (!entry.Holds()) {
        entry.kind = kPortEmpty;
        return;
    }
    if (entry.client)
        entry.client->m_hRfcomPort = 0;
    // With the radio down the object would be left to nobody: it goes either way.
    DetachPortEntry(entry, doomed);
}
