#include "profiles/obex/bt_sync_app.h"

#include <array>
#include <cstring>
#include <string>

#include "drivers/interface/service_class.h"
#include "config/service_cfg.h"
#include "connmgr/bt_comif.h"
#include "connmgr/bt_security.h"
#include "common/comif_lock.h"
#include "connmgr/rem_dev_info.h"
#include "platform/startup_config.h"
#include "platform/trace.h"
#include "sync/sync_initiator.h"
#include "sync/sync_names.h"
#include "sync/sync_pim.h"
#include "sync/sync_responder.h"
#include "sync/sync_status.h"
#include "sync/sync_work_files.h"

namespace {

// The running application, under the manager's lock.
CBtSyncApp* Running() {
    return g_btComIf.m_syncClient.get();
}

}  // namespace

CBtSyncApp::CBtSyncApp(void* requester, SyncResultCallback result, SyncProgressCallback progress,
                       const BYTE* peer, const BYTE* serviceGuid, const char* serviceName,
                       BYTE wantedDataTypes)
    : CBtApp(this, peer, serviceGuid),
      m_pfnResult(result),
      m_pfnProgress(progress),
      m_pRequester(requester) {
    if (serviceName != nullptr) {
        snprintf(m_ServiceName, sizeof m_ServiceName, "%s", serviceName);
    }
    auto* cfg = new CBTSYNCAppCfg();
    cfg->Read();
    m_pCfg = cfg;
    CBtComIfLock lock;
    CBtRemDevInfo* device = CBtRemDevInfo::Find(m_BdAddr);
    if (device != nullptr) {
        m_PeerScn = device->FindServiceScn(serviceGuid, nullptr);
        memcpy(m_DevClass, device->m_class, sizeof m_DevClass);
        snprintf(m_DevName, sizeof m_DevName, "%s", device->m_name);
    }
    if (m_PeerScn == 0) {
        BtTrace(kTraceTypeLine, "BT SYNC App:  Could not find scn for service %s", m_ServiceName);
        delete cfg;
        m_pCfg = nullptr;
        return;
    }
    BYTE stores[10] = {};
    const DWORD count = device->GetAttributeValues(10, stores, UUID_IRMC_SYNC, 0x0301);
    for (DWORD i = 0; i < count; ++i) {
        if (stores[i] != 0 && stores[i] <= 8) {
            m_PeerFormats |= static_cast<BYTE>(1u << (stores[i] - 1));
        }
    }
    if (wantedDataTypes != 0) {
        m_PeerFormats &= wantedDataTypes;
    }
}

CBtSyncApp::~CBtSyncApp() {
    delete static_cast<CBTSYNCAppCfg*>(m_pCfg);
    m_pCfg = nullptr;
}

BtResult CBtSyncApp::Synchronize() {
    auto* cfg = static_cast<CBTSYNCAppCfg*>(m_pCfg);
    if (cfg == nullptr) {
        BtTrace(kTraceTypeLine, "SyncApp::Synchronize(): No app configuration");
        return 1;
    }
    if (m_PeerScn == 0) {
        return 0x8100000f;
    }
    if (SYNC_IsClientBusy()) {
        BtTrace(kTraceTypeLine, "SyncApp::Synchronize(): Synchronization already in progress");
        return 0x8100016d;
    }
    const bool cards = cfg->m_syncBusinessCards != 0 && sync_PimSupports(0);
    const bool calendar = cfg->m_syncCalendarItems != 0 && sync_PimSupports(1);
    const bool notes = cfg->m_syncNotes != 0 && sync_PimSupports(2);
    const bool messages = cfg->m_syncEmailMessages != 0 && sync_PimSupports(3);
    if (!cards && !calendar && !notes && !messages) {
        BtTrace(kTraceTypeLine, "CBtSyncApp::Synchronize no data types selected");
        return 0x81000138;
    }
    if (m_PeerFormats == 0) {
        BtTrace(kTraceTypeLine,
                "CBtSyncApp::Synchronize IrMC Server does not support any data types");
        return 0x81000167;
    }
    BYTE types = m_PeerFormats;
    types &=
        static_cast<BYTE>((cards ? SYNC_TYPE_PHONEBOOK : 0) | (calendar ? SYNC_TYPE_CALENDAR : 0) |
                          (notes ? SYNC_TYPE_NOTES : 0) | (messages ? SYNC_TYPE_MESSAGES : 0));
    if (types == 0) {
        return 0x8100012f;
    }
    CBTSYNCServiceCfg service;
    service.Read();
    const std::u16string store =
        sync_NormaliseFolder(sync_Widen(service.m_localStoreDirectory).c_str());
    char peer[13];
    snprintf(peer, sizeof peer, "%02X%02X%02X%02X%02X%02X", m_BdAddr[0], m_BdAddr[1], m_BdAddr[2],
             m_BdAddr[3], m_BdAddr[4], m_BdAddr[5]);
    // A folder too long for the work files is refused, never cut.
    const std::u16string work = store + u"/server/" + sync_Widen(peer);
    if (store.empty() || work.size() + 32 > kSyncMaxPath ||
        !CreateDirectoryPath(sync_Narrow(work))) {
        return 0x8100016f;
    }
    const DWORD status =
        SYNC_StartServer(kSyncWatchdogTicks, m_PeerScn, work.c_str(), store.c_str(), m_BdAddr, types,
                         OpenCallback, CloseCallback, ProgressCallback, ConflictCallback);
    if (status != 0) {
        const BtResult result = sync_TranslateError(status);
        BtTrace(kTraceTypeLine, "SyncApp::Synchronize():  returns error %lx",
                static_cast<unsigned long>(result));
        return result;
    }
    return 0;
}

void CBtSyncApp::Report(BtResult result) const {
    if (m_pfnResult == nullptr) {
        return;
    }
    const SyncResultCallback cb = m_pfnResult;
    void* requester = m_pRequester;
    std::array<BYTE, 6> addr;
    std::array<BYTE, 3> devClass;
    memcpy(addr.data(), m_BdAddr, addr.size());
    memcpy(devClass.data(), m_DevClass, devClass.size());
    const std::string name = m_DevName;
    const GUID uuid = m_pCfg != nullptr ? m_pCfg->m_guid : m_ServiceGuid;
    CallAfterComIfLock([=] {
        cb(requester, addr.data(), devClass.data(), name.c_str(),
           reinterpret_cast<const BYTE*>(&uuid), result);
    });
}

void CBtSyncApp::Finish() {
    // The slot owns the application: it leaves the slot now and is deleted once the lock is
    // left. One no longer in the slot belongs to whoever took it out.
    if (g_btComIf.m_syncClient.get() != this)
        return;
    CallAfterComIfLock([self = std::shared_ptr<CBtSyncApp>(
                            std::move(g_btComIf.m_syncClient))]() mutable { self.reset(); });
}

BtResult CBtSyncApp::Abort() {
    BtTrace(kTraceTypeLine, "CBtSyncApp::Abort");
    SYNC_ClearServerCallbacks();
    SYNC_StopServer();
    CBtComIfLock lock;
    Report(0x81000173);
    Finish();
    return 0;
}

BtResult CBtSyncApp::ResolveConflict(LONG unused, BYTE decision, LONG applyToAll) {
    SYNC_ResolveConflict(static_cast<DWORD>(unused), decision, applyToAll != 0);
    return 0;
}

void CBtSyncApp::OpenCallback(DWORD status, WORD portHandle) {
    const BtResult result = sync_TranslateError(status);
    CBtComIfLock lock;
    CBtSyncApp* app = Running();
    if (app == nullptr) {
        return;
    }
    BtTrace(kTraceTypeLine, "SyncApp::OnOpen(error %lx)", static_cast<unsigned long>(result));
    if (result != 0) {
        app->Report(result);
        CallAfterComIfLock([] {
            SYNC_ClearServerCallbacks();
            SYNC_StopServer();
        });
        app->Finish();
        return;
    }
    app->m_hRfcomPort = portHandle;
    app->m_bConnected = 1;
}

void CBtSyncApp::CloseCallback(DWORD status) {
    const BtResult result = sync_TranslateError(status);
    CBtComIfLock lock;
    if (CBtSyncApp* app = Running()) {
        app->m_bConnected = 0;
        app->Report(result);
        app->Finish();
    }
}

void CBtSyncApp::ProgressCallback(DWORD store, DWORD done, DWORD total, DWORD status) {
    CBtComIfLock lock;
    CBtSyncApp* app = Running();
    if (app == nullptr || app->m_pfnProgress == nullptr) {
        return;
    }
    const SyncProgressCallback cb = app->m_pfnProgress;
    void* requester = app->m_pRequester;
    const LONG translated = static_cast<LONG>(sync_TranslateError(status));
    CallAfterComIfLock([=] {
        cb(requester, static_cast<LONG>(store), static_cast<LONG>(done), static_cast<LONG>(total),
           translated);
    });
}

void CBtSyncApp::ConflictCallback(DWORD store, const char* objectName, DWORD kind, DWORD value) {
    CBtComIfLock lock;
    CBtSyncApp* app = Running();
    if (app == nullptr) {
        return;
    }
    std::array<BYTE, 6> addr;
    std::array<BYTE, 3> devClass;
    memcpy(addr.data(), app->m_BdAddr, addr.size());
    memcpy(devClass.data(), app->m_DevClass, devClass.size());
    const std::string name = app->m_DevName;
    const std::u16string object = sync_Widen(objectName);
    CallAfterComIfLock([=] {
        g_btSecurity.FireSyncConflictEvent(addr.data(), devClass.data(), name.c_str(),
                                           static_cast<LONG>(store), object.c_str(),
                                           static_cast<LONG>(kind), static_cast<LONG>(value));
    });
}
