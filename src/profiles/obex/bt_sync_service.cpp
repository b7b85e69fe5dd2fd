#include "profiles/obex/bt_sync_service.h"

#include <cstring>
#include <string>

#include "drivers/interface/service_class.h"
#include "config/bt_cfg.h"
#include "config/dev_per_user_cfg.h"
#include "connmgr/bt_comif.h"
#include "connmgr/bt_security.h"
#include "common/comif_lock.h"
#include "connmgr/rem_dev_info.h"
#include "platform/startup_config.h"
#include "platform/trace.h"
#include "profiles/base/service_record.h"
#include "stack/btm/btm_requests.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"
#include "sync/sync_names.h"
#include "sync/sync_pim.h"
#include "sync/sync_responder.h"
#include "sync/sync_status.h"
#include "sync/sync_work_files.h"
#include "win32/clock.h"

namespace {

// The running service, under the manager's lock.
CBtSyncService* Running() {
    return g_btComIf.m_syncServer.object.get();
}

std::string AddressText(const BYTE* a) {
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
             a[5]);
    return text;
}

}  // namespace

CBtSyncService::CBtSyncService(const BYTE*) : CBtService(nullptr, nullptr, nullptr) {
    m_pCfg = new CBTSYNCServiceCfg();
    ReadConfig();
}

CBtSyncService::~CBtSyncService() {
    if (m_hSyncCommandRecord != 0) {
        SDP_DeleteRecord(m_hSyncCommandRecord);
        m_hSyncCommandRecord = 0;
    }
    SYNC_StopClient();
    if (m_ServerScn != 0) {
        RFCOMM_FreeSCN(m_ServerScn);
    }
    delete static_cast<CBTSYNCServiceCfg*>(m_pCfg);
    m_pCfg = nullptr;
}

BYTE CBtSyncService::DataTypeMask() const {
    BYTE mask = 0;
    for (BYTE i = 0; i < m_SupportedDataStoreCount; ++i) {
        mask |= static_cast<BYTE>(1u << (m_SupportedDataStores[i] - 1));
    }
    return mask;
}

void CBtSyncService::RegisterSecurity() const {
    RegisterRfcommIncomingSecurity(Cfg(), m_ServerScn);
}

void CBtSyncService::RebuildDataStores() {
    CBTSYNCServiceCfg& c = Cfg();
    if (c.m_localStoreDirectory[0] == 0) {
        c.m_syncBusinessCards = c.m_syncCalendarItems = c.m_syncEmailMessages = c.m_syncNotes = 0;
    }
    const struct {
        DWORD wanted;
        int type;
        BYTE store;
    } kStores[] = {{c.m_syncBusinessCards, 0, 1},
                   {c.m_syncCalendarItems, 1, 3},
                   {c.m_syncNotes, 2, 5},
                   {c.m_syncEmailMessages, 3, 6}};
    m_SupportedDataStoreCount = 0;
    for (const auto& s : kStores) {
        if (s.wanted != 0 && sync_PimSupports(s.type)) {
            m_SupportedDataStores[m_SupportedDataStoreCount++] = s.store;
        }
    }
}

void CBtSyncService::ReadConfig() {
    if (m_pCfg == nullptr) {
        return;
    }
    CBTSYNCServiceCfg fresh;
    fresh.Read();
    if (m_configRead && fresh == Cfg()) {
        return;
    }
    m_configRead = true;
    Cfg() = fresh;
    if (m_ServerScn != 0) {
        RegisterSecurity();
    }
    RebuildDataStores();
    const BYTE mask = DataTypeMask();
    if (mask == 0) {
        return;
    }
    SYNC_ResetDatatypes(mask);
    if (m_bStarted && m_hSdpRecord != 0) {
        DeleteSdpRecords();
        if (!CreateSdpRecord(m_ServerScn)) {
            RFCOMM_FreeSCN(m_ServerScn);
            m_ServerScn = 0;
        }
    }
}

void CBtSyncService::DeleteSdpRecords() {
    if (m_hSyncCommandRecord != 0) {
        SDP_DeleteRecord(m_hSyncCommandRecord);
        m_hSyncCommandRecord = 0;
    }
    if (m_hSdpRecord != 0) {
        SDP_DeleteRecord(m_hSdpRecord);
        m_hSdpRecord = 0;
    }
}

BOOL CBtSyncService::CreateSdpRecord(BYTE) {
    m_hSdpRecord = CreateObexRecord(UUID_IRMC_SYNC, UUID_IRMC_SYNC, m_ServerScn);
    if (m_hSdpRecord == 0) {
        return FALSE;
    }
    SetServiceName(0, nullptr);
    BYTE types[4];
    BYTE lengths[4];
    const BYTE* values[4];
    for (BYTE i = 0; i < m_SupportedDataStoreCount; ++i) {
        types[i] = 1;
        lengths[i] = 1;
        values[i] = &m_SupportedDataStores[i];
    }
    SDP_AddSequence(m_hSdpRecord, 0x0301, m_SupportedDataStoreCount, types, lengths, values);
    m_hSyncCommandRecord = CreateObexRecord(UUID_IRMC_SYNC_COMMAND, UUID_IRMC_SYNC, m_ServerScn);
    if (m_hSyncCommandRecord == 0) {
        SDP_DeleteRecord(m_hSdpRecord);
        m_hSdpRecord = 0;
        return FALSE;
    }
    SetServiceName(m_hSyncCommandRecord, "Sync Command Service");
    return TRUE;
}

BtResult CBtSyncService::StartService() {
    const BYTE mask = DataTypeMask();
    if (mask == 0) {
        BtTrace(kTraceTypeLine, "CBtSyncService::StartService no data types accepted");
        return 0x81000138;
    }
    m_ServerScn = RFCOMM_AllocateSCN(&Cfg().m_guid, Cfg().m_name);
    if (m_ServerScn == 0) {
        return 0x81000010;
    }
    if (!CreateSdpRecord(m_ServerScn)) {
        RFCOMM_FreeSCN(m_ServerScn);
        m_ServerScn = 0;
        return 0x81000011;
    }
    Activate(kCodObjectTransfer, kServiceAvailable);
    RegisterSecurity();
    // The work folder is refused when it is too long for its files, never cut.
    const std::u16string store =
        sync_NormaliseFolder(sync_Widen(Cfg().m_localStoreDirectory).c_str());
    const std::u16string work = store + u"/client";
    if (work.size() + 32 > kSyncMaxPath || !CreateDirectoryPath(sync_Narrow(work))) {
        return 0x8100016f;
    }
    const DWORD status = SYNC_StartClient(kSyncWatchdogTicks, m_ServerScn, work.c_str(), store.c_str(),
                                          mask, SessionOpenCallback, SessionCloseCallback,
                                          SyncCommandCallback, OwnerCardCallback);
    return status == 0 ? 0 : sync_TranslateError(status);
}

void CBtSyncService::EventAuthorization(LONG, BYTE request, BYTE answer, const WCHAR* path) {
    SYNC_HandleOwnerRequest(request, answer, path);
}

bool CBtSyncService::MayServe(const BYTE* peer) const {
    if (Cfg().m_authorization != 0) {
        return true;  // the stack let the link up only after the user or the trust list did
    }
    CBTDevPerUserCfg user(AddressText(peer).c_str());
    if (user.ReadTrustedMask() != 0) {
        return false;
    }
    const DWORD id = Cfg().m_securityId;
    const bool all = user.m_trustedMask[0] == 0xFFFFFFFF && user.m_trustedMask[1] == 0xFFFFFFFF;
    return all || (id < 32 && (user.m_trustedMask[0] & (DWORD{1} << id)) != 0);
}

void CBtSyncService::LookUpPeer(const BYTE* peer, int tries) {
    memcpy(m_BdAddr, peer, sizeof m_BdAddr);
    for (int i = 0; i < tries; ++i) {
        if (i != 0) {
            Sleep(100);
        }
        CBtComIfLock lock;
        if (const CBtRemDevInfo* d = CBtRemDevInfo::Find(peer)) {
            memcpy(m_DevClass, d->m_class, sizeof m_DevClass);
            snprintf(m_DevName, sizeof m_DevName, "%s", d->m_name);
            return;
        }
    }
}

BOOL CBtSyncService::SessionOpenCallback(const BYTE* peer, WORD portHandle) {
    CBtSyncService* s = nullptr;
    {
        CBtComIfLock lock;
        s = Running();
        if (s == nullptr || !s->MayServe(peer)) {
            BtTrace(kTraceTypeLine,
                    "CBtSyncService: a sync session from an untrusted peer refused");
            return FALSE;
        }
        s->m_bConnected = 1;
        s->m_hRfcomPort = portHandle;
    }
    s->LookUpPeer(peer, 10);
    CBtComIfLock lock;
    if (Running() == s) {
        s->ReportServiceState(2);
    }
    return TRUE;
}

void CBtSyncService::SessionCloseCallback(DWORD) {
    CBtComIfLock lock;
    if (CBtSyncService* s = Running()) {
        s->m_bConnected = 0;
        s->ReportServiceState(0);
    }
}

void CBtSyncService::SyncCommandCallback(BYTE dataTypes) {
    BtTrace(kTraceTypeLine, "CBtSyncService::SyncCommandCallback called");
    BYTE peer[6];
    {
        CBtComIfLock lock;
        CBtSyncService* s = Running();
        if (s == nullptr || dataTypes == 0) {
            return;
        }
        memcpy(peer, s->m_BdAddr, sizeof peer);
    }
    GUID uuid{};
    MakeBaseUuid16(UUID_IRMC_SYNC, &uuid);
    g_btComIf.SYNC_Synchronize(nullptr, nullptr, nullptr, peer,
                               reinterpret_cast<const BYTE*>(&uuid), "IrMC Synchronize Service",
                               dataTypes);
}

DWORD CBtSyncService::OwnerCardCallback(BYTE request, DWORD) {
    CBtComIfLock lock;
    if (CBtSyncService* s = Running()) {
        s->SyncOwnerCallback(request);
    }
    return 0;
}

// A peer asks for this host's business card (or to write it, which is always refused): a
// trusted peer gets the configured card file at once, any other is put to the user.
void CBtSyncService::SyncOwnerCallback(BYTE request) {
    BtTrace(kTraceTypeLine, "CBtSyncService::SyncOwnerCallback called");
    std::u16string card;
    if (request == SYNC_0VCF_REQ_GET) {
        CBTOPPServiceCfg opp;
        opp.Read();
        if (opp.m_sendBusinessCardOnRequest != 0 &&
            strncmp(opp.m_defaultBusinessCard, "FILE:", 5) == 0) {
            card = sync_Widen(opp.m_defaultBusinessCard + 5);
        }
        if (!card.empty() && MayServe(m_BdAddr)) {
            const std::u16string path = card;
            CallAfterComIfLock([path] {
                SYNC_HandleOwnerRequest(SYNC_0VCF_REQ_GET, SYNC_0VCF_RSP_OK, path.c_str());
            });
            return;
        }
        if (!card.empty()) {
            BYTE addr[6];
            BYTE devClass[3];
            memcpy(addr, m_BdAddr, sizeof addr);
            memcpy(devClass, m_DevClass, sizeof devClass);
            const std::string name = m_DevName;
            CallAfterComIfLock([addr, devClass, name, card] {
                g_btSecurity.FireSync0VcfEvent(addr, devClass, name.c_str(), SYNC_0VCF_REQ_GET,
                                               card.c_str());
            });
            return;
        }
    }
    CallAfterComIfLock(
        [request] { SYNC_HandleOwnerRequest(request, SYNC_0VCF_RSP_REJECT, nullptr); });
}
