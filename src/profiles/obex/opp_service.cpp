#include "profiles/obex/opp_service.h"

#include "drivers/interface/service_class.h"
#include "config/bt_cfg.h"
#include "config/device_address.h"
#include "config/dev_per_user_cfg.h"
#include "profiles/base/profile_slots.h"
#include "obexapps/bt_file.h"
#include "obexapps/opp_server.h"
#include "obexapps/opp_store.h"
#include "platform/trace.h"
#include "profiles/base/profile_hooks.h"
#include "profiles/base/service_record.h"
#include "stack/obex/obex_sapi.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"
#include "win32/codepage.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace {

constexpr WORD kSupportedFormatsList = 0x0303;

CBtOppService* Running() {
    return ManagerSlots().oppServer->object.get();
}

// A push command waiting for the user's word: its peer and file.
struct PendingPushCommand {
    bool waiting = false;
    BYTE peer[6] = {};
    std::u16string path;
};
std::mutex g_pendingLock;  // innermost; guards g_pending only
PendingPushCommand g_pending;

}  // namespace

struct OppServiceHooks {
    static void Open(WORD index, const BYTE* peer, const char*, const BYTE*, WORD port) {
        if (CBtOppService* service = Running())
            service->m_sessions.Open(*service, index, peer, port);
    }
    static void Close(WORD index) {
        if (CBtOppService* service = Running())
            service->m_sessions.Close(*service, index);
    }
};

namespace {
const ObexServiceNotices kNotices = {OppServiceHooks::Open, OppServiceHooks::Close};
}

CBtOppService::CBtOppService(const BYTE* guid) : CBtService(nullptr, guid, nullptr) {
    m_pCfg = new CBTOPPServiceCfg();
    ReadConfig();
}

CBtOppService::~CBtOppService() {
    OPP_Server_Close(m_hServer);
    OPP_ServerSetServiceNotices(nullptr);
    if (m_scn)
        RFCOMM_FreeSCN(m_scn);
    Deactivate();
    delete m_pCfg;
    m_pCfg = nullptr;
}

BOOL CBtOppService::CreateSdpRecord(BYTE) {
    return CreateObexSdpRecord(*this, UUID_OBJECT_PUSH, m_scn, kSupportedFormatsList,
                               std::span<const BYTE>(m_SupportedFormats, m_NumSupportedFormats)) !=
           0;
}

void CBtOppService::ReadConfig() {
    if (!m_pCfg)
        return;
    CBTOPPServiceCfg fresh;
    fresh.Read();
    if (fresh == *Cfg())
        return;
    *Cfg() = fresh;
    if (m_scn)
        RegisterRfcommIncomingSecurity(*Cfg(), m_scn);
    CBTOPPServiceCfg& cfg = *Cfg();
    if (cfg.m_inboxDirectory[0] == 0)
        cfg.m_acceptOther = 0;
    m_NumSupportedFormats = 0;
    auto add = [this](BYTE format) { m_SupportedFormats[m_NumSupportedFormats++] = format; };
    if (cfg.m_acceptBusinessCards || cfg.m_sendBusinessCardOnRequest)
        add(0x01);
    if (cfg.m_acceptBusinessCards == 1 || cfg.m_acceptOther == 1)
        add(0x02);
    if (cfg.m_acceptCalendarItems)
        add(0x03);
    if (cfg.m_acceptCalendarItems == 1 || cfg.m_acceptOther == 1)
        add(0x04);
    if (cfg.m_acceptNotes)
        add(0x05);
    if (cfg.m_acceptEmailMessages)
        add(0x06);
    if (cfg.m_acceptOther == 1)
        add(0xFF);
    if (m_bStarted && m_hSdpRecord) {
        SDP_DeleteRecord(m_hSdpRecord);
        m_hSdpRecord = 0;
        if (!CreateSdpRecord(m_scn)) {
            RFCOMM_FreeSCN(m_scn);
            m_scn = 0;
        }
    }
}

BtResult CBtOppService::StartService() {
    CBTOPPServiceCfg& cfg = *Cfg();
    m_scn = RFCOMM_AllocateSCN(&cfg.m_guid, cfg.m_name);
    if (m_scn == 0)
        return 0x81000010;
    if (!CreateSdpRecord(m_scn)) {
        RFCOMM_FreeSCN(m_scn);
        m_scn = 0;
        return 0x81000011;
    }
    Activate(kCodObjectTransfer, kServiceAvailable);
    RegisterRfcommIncomingSecurity(cfg, m_scn);
    WCHAR inbox[MAX_PATH] = {};
    WCHAR card[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, cfg.m_inboxDirectory, -1, inbox, MAX_PATH);
    MultiByteToWideChar(CP_ACP, 0, cfg.m_defaultBusinessCard, -1, card, MAX_PATH);
    WORD mask = 0;
    if (cfg.m_acceptBusinessCards)
        mask |= kOppVCard21 | kOppVCard30;
    if (cfg.m_acceptCalendarItems)
        mask |= kOppVCal10;
    if (cfg.m_acceptCalendarItems == 1 || cfg.m_acceptOther == 1)
        mask |= kOppICal20;
    if (cfg.m_acceptNotes)
        mask |= kOppVNote;
    if (cfg.m_acceptEmailMessages)
        mask |= kOppVMessage;
    if (cfg.m_acceptOther)
        mask |= kOppOther;
    OPP_ServerSetServiceNotices(&kNotices);
    DWORD result = 0;
    OppServerRegister(inbox, card, mask, m_scn, 1, ServerEventCallback, &m_hServer, &result);
    return result;
}

BOOL CBtOppService::EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path) {
    if (event == OPP_EVT_PUSH_COMMAND) {
        PendingPushCommand pending;
        {
            std::lock_guard lock(g_pendingLock);
            pending = std::exchange(g_pending, PendingPushCommand{});
        }
        if (!pending.waiting)
            return TRUE;
        if (answer == AUTHORIZED) {
            StartSynchronize(pending.peer, pending.path.c_str());
        } else {
            btDeleteFile(pending.path.c_str(), nullptr);
        }
        return TRUE;
    }
    OPP_ServerEventAuthorization(static_cast<tOBEX_HANDLE>(session), static_cast<DWORD>(event),
                                 static_cast<DWORD>(answer), path);
    return TRUE;
}

void CBtOppService::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    m_sessions.GetConnectionStats(peer, stats);
}

AuthorizationResult CBtOppService::ServerEventCallback(DWORD event, const BYTE* peer,
                                                       const BYTE* peerClass, const char* peerName,
                                                       tOBEX_HANDLE session, const WCHAR* path) {
    switch (event) {
        case OPP_EVT_GET:
        case OPP_EVT_PUT:
            SecurityFireServerEvent(static_cast<LONG>(event), peer, peerClass, peerName,
                                    static_cast<LONG>(session), path);
            return PENDING;
        case OPP_EVT_PUSH_COMMAND: {
            CBtOppService* service = Running();
            if (!service || !path)
                return AUTHORIZED;
            char text[kDeviceAddressTextSize];
            DeviceAddressToText(peer, text);
            // A pushed command never starts a synchronisation by itself: the device must be
            // trusted for every service, or the user agrees.
            if (IsDeviceTrustedForAllServices(text)) {
                service->StartSynchronize(peer, path);
                return AUTHORIZED;
            }
            {
                std::lock_guard lock(g_pendingLock);
                if (g_pending.waiting)
                    btDeleteFile(g_pending.path.c_str(), nullptr);
                g_pending.waiting = true;
                std::memcpy(g_pending.peer, peer, 6);
                g_pending.path = path;
            }
            SecurityFireServerEvent(static_cast<LONG>(event), peer, peerClass, peerName, 0, path);
            return AUTHORIZED;
        }
        default:
            return AUTHORIZED;
    }
}

DWORD OppSyncCommandTypes(const WCHAR* path) {
    FILE* file = btOpenFile(path, "r", nullptr);
    if (!file)
        return 0;
    struct Target {
        const char* line;
        DWORD types;
    } const targets[] = {{"SYNC:telecom/pb.vcf", 0x01},     {"SYNC:telecom/cal.vcs", 0x04},
                         {"SYNC:telecom/note.vnt", 0x10},   {"SYNC:telecom/inmsg.vmg", 0x20},
                         {"SYNC:telecom/outmsg.vmg", 0x20}, {"SYNC:telecom/sentmsg.vmg", 0x20}};
    DWORD types = 0;
    std::string line;
    bool overlong = false;
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        const bool end = c == EOF || c == '\n' || c == '\r';
        if (!end) {
            if (line.size() >= 259)
                overlong = true;  // such a line is not compared
            else
                line.push_back(static_cast<char>(c));
            continue;
        }
        if (!overlong && !line.empty()) {
            bool known = false;
            for (const Target& t : targets)
                if (line == t.line) {
                    types |= t.types;
                    known = true;
                }
            if (!known)
                BtTrace(kTraceTypeLine,
                        "CBtOppService::StartSynchronize:  Unsupported SYNC COMMAND "
                        "target-object-name: %s",
                        line.c_str());
        }
        line.clear();
        overlong = false;
        if (c == EOF)
            break;
    }
    btCloseFile(file);
    return types;
}

void CBtOppService::StartSynchronize(const BYTE* peer, const WCHAR* path) {
    BtTrace(kTraceTypeLine, "CBtOppService::StartSynchronize called");
    DWORD types = OppSyncCommandTypes(path);
    btDeleteFile(path, nullptr);
    if (types == 0)
        return;
    GUID uuid;
    MakeBaseUuid16(UUID_IRMC_SYNC, &uuid);
    ManagerSynchronize(nullptr, nullptr, nullptr, peer, reinterpret_cast<const BYTE*>(&uuid),
                       "IrMC Synchronize Service", types);
}
