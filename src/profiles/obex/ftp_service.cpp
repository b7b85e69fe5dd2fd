#include "profiles/obex/ftp_service.h"

#include "drivers/interface/service_class.h"
#include "profiles/base/profile_slots.h"
#include "obexapps/ftp_server.h"
#include "profiles/base/profile_hooks.h"
#include "profiles/base/service_record.h"
#include "stack/rfcomm/port.h"

namespace {

constexpr DWORD kTrustFileTransfer = 0x40;

CBtFtpService* Running() {
    return ManagerSlots().ftpServer->object.get();
}

}  // namespace

struct FtpServiceHooks {
    static void Open(WORD index, const BYTE* peer, const char*, const BYTE*, WORD port) {
        if (CBtFtpService* service = Running())
            service->m_sessions.Open(*service, index, peer, port);
    }
    static void Close(WORD index) {
        if (CBtFtpService* service = Running())
            service->m_sessions.Close(*service, index);
    }
};

namespace {
const ObexServiceNotices kNotices = {FtpServiceHooks::Open, FtpServiceHooks::Close};
}  // namespace

CBtFtpService::CBtFtpService(const BYTE* guid) : CBtService(nullptr, guid, nullptr) {
    m_pCfg = new CBTFTPServiceCfg();
    ReadConfig();
}

CBtFtpService::~CBtFtpService() {
    FTP_ServerClose();
    FTP_ServerSetServiceNotices(nullptr);
    if (m_scn)
        RFCOMM_FreeSCN(m_scn);
    Deactivate();
    delete m_pCfg;
    m_pCfg = nullptr;
}

BOOL CBtFtpService::CreateSdpRecord() {
    return CreateObexSdpRecord(
               *this, static_cast<WORD>(Cfg()->m_uuid ? Cfg()->m_uuid : WORD{UUID_FILE_TRANSFER}), m_scn,
               0, {}) != 0;
}

void CBtFtpService::ReadConfig() {
    if (!m_pCfg)
        return;
    CBTFTPServiceCfg fresh;
    fresh.Read();
    if (fresh == *Cfg())
        return;
    *Cfg() = fresh;
    if (m_scn)
        RegisterRfcommIncomingSecurity(*Cfg(), m_scn);
}

BtResult CBtFtpService::StartService() {
    CBTFTPServiceCfg& cfg = *Cfg();
    m_scn = RFCOMM_AllocateSCN(&cfg.m_guid, cfg.m_name);
    if (m_scn == 0)
        return 0x81000010;
    if (!CreateSdpRecord()) {
        RFCOMM_FreeSCN(m_scn);
        m_scn = 0;
        return 0x81000011;
    }
    cfg.Read();
    Activate(kCodObjectTransfer, kServiceAvailable);
    RegisterRfcommIncomingSecurity(cfg, m_scn);
    FTP_ServerSetServiceNotices(&kNotices);
    DWORD result = 0;
    FTP_ServerOpen(m_scn, 1, ServerEventCallback, &result);
    return result;
}

BOOL CBtFtpService::EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path) {
    FTP_ServerEventAuthorization(static_cast<tOBEX_HANDLE>(session), static_cast<DWORD>(event),
                                 static_cast<DWORD>(answer), path);
    return TRUE;
}

void CBtFtpService::GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) {
    m_sessions.GetConnectionStats(peer, stats);
}

AuthorizationResult CBtFtpService::ServerEventCallback(DWORD event, const BYTE* peer,
                                                       const BYTE* peerClass, const char* peerName,
                                                       tOBEX_HANDLE session, const WCHAR* path) {
    switch (event) {
        case FTP_EVT_GET:
        case FTP_EVT_CREATE_EMPTY:
        case FTP_EVT_PUT:
        case FTP_EVT_DELETE:
        case FTP_EVT_SETPATH_CREATE:
            break;
        default:
            return AUTHORIZED;
    }
    CBtFtpService* service = Running();
    if (service && service->Cfg()->m_authorization == 0)
        return AUTHORIZED;
    if (IsPeerTrusted(peer, kTrustFileTransfer, true))
        return AUTHORIZED;
    SecurityFireFtpServerEvent(static_cast<LONG>(event), peer, peerClass, peerName,
                               static_cast<LONG>(session), path);
    return PENDING;
}
