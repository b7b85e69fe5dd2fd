// The hardcopy cable replacement print server, with the print-mode imaging and the basic
// printing servers that run beside it.
#include "connmgr/bt_comif.h"

#include "config/service_cfg.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "connmgr/profile_factory.h"
#include "profiles/profile_classes.h"

#include <cstring>

BtResult CBtComIf::HCRPCreateConnection(void* requester, PanStateCallback, const BYTE*,
                                        const BYTE* uuid, const char*) {
    BtResult result;
    {
        DoomedObjects doomed;
        CBtComIfLock lock;
        if (m_hcrpServer.object)
            return BT_ERR_PRINT_SERVER_EXISTS;
        std::unique_ptr<CBtHcrpService> service =
            NewServiceAs<CBtHcrpService>(UUID_HCRP, {.requester = requester, .uuid = uuid});
        if (!service)
            return BT_ERR_NO_RESOURCES;
        result = service->Start();
        if (result != BT_SUCCESS)
            doomed.Add(std::move(service));
        else
            m_hcrpServer.object = std::move(service);
    }
    if (result != BT_SUCCESS) {
        APP_TRACE(5, "CBtComIf::HCRPCreateConnection: failed, err: %d", static_cast<int>(result));
        return result;
    }
    CBTBIPServiceCfg imaging;
    imaging.Read();
    BYTE guid[16];
    static_assert(sizeof guid == sizeof imaging.m_guid);
    std::memcpy(guid, &imaging.m_guid, sizeof guid);
    result = BIPCreateServer(guid, 1);
    if (result != BT_SUCCESS)
        return result;
    return BPPCreateServer();
}

void DetachPrintServers(CBtComIf& m, DoomedObjects& doomed) {
    DetachSlot(m.m_hcrpServer, doomed);
    DetachSlot(m.m_printImagingServer, doomed);
    DetachSlot(m.m_bppServer, doomed);
}

BtResult CBtComIf::HCRPRemoveConnection(void*) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    DetachPrintServers(*this, doomed);
    return BT_SUCCESS;
}
