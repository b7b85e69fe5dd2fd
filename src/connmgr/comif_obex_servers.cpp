// The object exchange, synchronisation, imaging and printing servers: creating them, and removing
// the imaging and printing servers.
#include "connmgr/bt_comif.h"

#include "connmgr/comif_teardown.h"
#include "connmgr/profile_factory.h"
#include "profiles/profile_classes.h"

namespace {

// Creates a server of the class into an empty slot and starts it; a failed start deletes it
// again.
template <typename Service>
BtResult CreateServer(std::unique_ptr<Service>& slot, BtResult exists, ServiceClass serviceClass,
                      const ProfileArgs& args) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (slot)
        return exists;
    std::unique_ptr<Service> service = NewServiceAs<Service>(serviceClass, args);
    if (!service)
        return BT_ERR_NO_RESOURCES;
    const BtResult result = service->StartService();
    if (result != BT_SUCCESS) {
        doomed.Add(std::move(service));
        return result;
    }
    slot = std::move(service);
    return BT_SUCCESS;
}

}  // namespace

BtResult CBtComIf::OPP_CreateServerConnection(const BYTE* guid) {
    return CreateServer(m_oppServer.object, BT_ERR_OPP_EXISTS, UUID_OBJECT_PUSH, {.uuid = guid});
}

BtResult CBtComIf::SYNC_CreateServerConnection(const BYTE* guid) {
    return CreateServer(m_syncServer.object, BT_ERR_SYNC_EXISTS, UUID_IRMC_SYNC, {.uuid = guid});
}

BtResult CBtComIf::FTP_CreateServerConnection(const BYTE* guid) {
    return CreateServer(m_ftpServer.object, BT_ERR_FTP_EXISTS, UUID_FILE_TRANSFER, {.uuid = guid});
}

BtResult CBtComIf::BIPCreateServer(const BYTE* guid, DWORD printMode) {
    std::unique_ptr<CBtBipService>& slot =
        printMode ? m_printImagingServer : m_imagingServer.object;
    return CreateServer(slot, BT_ERR_BIP_EXISTS, UUID_IMAGING_RESPONDER,
                        {.uuid = guid, .printMode = printMode});
}

BtResult CBtComIf::BPPCreateServer() {
    return CreateServer(m_bppServer, BT_ERR_PRINT_SERVER_EXISTS, UUID_BASIC_PRINTING, {});
}

BtResult CBtComIf::BIPRemoveServer(DWORD printMode) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    std::unique_ptr<CBtBipService>& slot =
        printMode ? m_printImagingServer : m_imagingServer.object;
    if (!slot)
        return BT_ERR_BIP_NONE;
    DetachSlot(slot, doomed);
    return BT_SUCCESS;
}

BtResult CBtComIf::BIP_ServerEventAuthorization(LONG session, LONG event, LONG answer,
                                                const WCHAR* path) {
    CBtComIfLock lock;
    if (!m_imagingServer.object)
        return BT_ERR_BIP_NO_SERVER;
    m_imagingServer.object->EventAuthorization(session, event, answer, path);
    return BT_SUCCESS;
}

BtResult CBtComIf::BPP_ServerEventAuthorization(void* requester, LONG event, LONG answer,
                                                LONG) {
    CBtComIfLock lock;
    if (!m_bppServer.get())
        return BT_ERR_BPP_NO_SERVER;
    m_bppServer->EventAuthorization(static_cast<LONG>(reinterpret_cast<intptr_t>(requester)),
                                    event, answer, nullptr);
    return BT_SUCCESS;
}

BtResult CBtComIf::BPPRemoveServer() {
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (!m_bppServer.get())
        return BT_ERR_BPP_NONE;
    DetachSlot(m_bppServer, doomed);
    return BT_SUCCESS;
}
