// COM ports that another program opened or closed and whose connection the driver made by
// itself (auto-connect): the client application is made for an opened port and removed with it.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "connmgr/profile_factory.h"
#include "connmgr/rem_dev_info.h"
#include "common/service_class.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace {

// The port-table kind of the client application the driver's connection on a port of this
// service class is given; empty for classes that have none.
DWORD ClientPortKind(WORD serviceClass) {
    switch (serviceClass) {
        case UUID_SERIAL_PORT:
            return kPortSerialClient;
        case UUID_DIALUP:
            return kPortDialupClient;
        case UUID_FAX:
            return kPortFaxClient;
        case UUID_LAN_ACCESS:
            return kPortLanClient;
        default:
            return kPortEmpty;
    }
}

}  // namespace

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
        const WORD serviceClass = ShortServiceClass(uuid);
        const DWORD kind = ClientPortKind(serviceClass);
        if (kind == kPortEmpty)
            return;
        std::unique_ptr<CBtSerialApp> app =
            NewClientAs<CBtSerialApp>(static_cast<ServiceClass>(serviceClass),
                                      {.uuid = uuid, .name = serviceName, .peer = addr});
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
