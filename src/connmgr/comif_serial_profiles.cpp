// The serial port, dial-up and fax create operations: the server form starts the service, the
// client form records a connect request whose completion builds the client application.
#include "connmgr/bt_comif.h"

#include "connmgr/comif_teardown.h"
#include "connmgr/connect_request.h"
#include "connmgr/profile_factory.h"
#include "profiles/profile_classes.h"

namespace {

// Client forms of the serial family: the common refusals, then the request.
BtResult RecordSerialFamilyRequest(CBtComIf& m, DWORD type, SerialStateCallback& slot,
                                   SerialStateCallback cb, void* requester, const BYTE* peer,
                                   const BYTE* uuid, const char* name) {
    if (g_pendingRequest.busy || m.IsClientConnecting())
        return BT_ERR_BUSY;
    slot = cb;
    return RecordConnectRequest(type, peer, name, requester, uuid);
}

// Starts a single dial-up or fax server, replacing one already present.
template <typename Service>
BtResult StartSingleServer(ServiceSlot<Service>& slot, ServiceClass serviceClass, void* requester,
                           SerialStateCallback cb, const BYTE* uuid, DoomedObjects& doomed) {
    std::unique_ptr<Service> service = NewServiceAs<Service>(
        serviceClass, {.requester = requester, .uuid = uuid, .serialCallback = cb});
    if (!service)
        return BT_ERR_NO_RESOURCES;
    const BtResult result = service->Start();
    if (result != BT_SUCCESS) {
        doomed.Add(std::move(service));
        return result;
    }
    DetachSlot(slot, doomed);
    slot.object = std::move(service);
    return BT_SUCCESS;
}

}  // namespace

BtResult CBtComIf::SPPCreateConnection(void* requester, SerialStateCallback cb, const BYTE* peer,
                                       const BYTE* uuid, const char* name, DWORD server) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (!server)
        return RecordSerialFamilyRequest(*this, kRequestSerial, g_pendingRequest.sppCallback, cb,
                                         requester, peer, uuid, name);
    std::unique_ptr<CBtSerialService> service = NewServiceAs<CBtSerialService>(
        UUID_SERIAL_PORT,
        {.requester = requester, .uuid = uuid, .name = name, .serialCallback = cb});
    if (!service)
        return BT_ERR_NO_RESOURCES;
    const BtResult result = service->Start();
    const BYTE port = service->ComPort();
    if (result != BT_SUCCESS || port >= kPortTableSize) {
        doomed.Add(std::move(service));
        return result != BT_SUCCESS ? result : BT_ERR_NO_RESOURCES;
    }
    PortTableEntry& entry = m_portTable[port];
    if (entry.Holds() && entry.kind != kPortSerialServer) {
        // The entry holds another kind's object: it is never overwritten.
        doomed.Add(std::move(service));
        return BT_ERR_BUSY;
    }
    DetachPortEntry(entry, doomed);
    entry.kind = kPortSerialServer;
    entry.server = std::move(service);
    if (!requester)
        m_autoStartedSerial[port] = 1;
    return BT_SUCCESS;
}

BtResult CBtComIf::DUNCreateConnection(void* requester, SerialStateCallback cb, const BYTE* peer,
                                       const BYTE* uuid, const char* name, DWORD server) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (server)
        return StartSingleServer(m_dialupServer, UUID_DIALUP, requester, cb, uuid, doomed);
    if (IsWin9xFamily() && PortTableHoldsKind(*this, kPortLanClient))
        return BT_ERR_DUN_LAP_EXCLUSIVE;
    return RecordSerialFamilyRequest(*this, kRequestDialup, g_pendingRequest.dunCallback, cb,
                                     requester, peer, uuid, name);
}

BtResult CBtComIf::FaxCreateConnection(void* requester, SerialStateCallback cb, const BYTE* peer,
                                       const BYTE* uuid, const char* name, DWORD server) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (server)
        return StartSingleServer(m_faxServer, UUID_FAX, requester, cb, uuid, doomed);
    return RecordSerialFamilyRequest(*this, kRequestFax, g_pendingRequest.faxCallback, cb,
                                     requester, peer, uuid, name);
}
