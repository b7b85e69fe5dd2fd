#include "profiles/serial/lan_access_app.h"

#include "config/connection_info_cfg.h"
#include "common/comif_lock.h"
#include "profiles/serial/modem_devices.h"
#include "profiles/serial/owner_report.h"

#include <cstring>

namespace {

constexpr CBtSerialApp::LinkKind kLanAccessLink = {1520, BT_LINK_UP_NETWORK, "CBtLanAccessApp",
                                                   &CBtLanAccessApp::ClientMgmtCallback};

}  // namespace

CBtLanAccessApp::CBtLanAccessApp(void* owner, LapStateCallback cb, const BYTE* peer,
                                 const BYTE* uuid, const char* name)
    : CBtSerialApp(kLanAccessLink, owner, nullptr, peer, uuid, name), m_pfnLapCallback(cb) {}

CBtLanAccessApp::~CBtLanAccessApp() {
    ReleaseLink();
    CBtComIfLock lock;
    ReportLastResult();
    TakeCfg();
}

void CBtLanAccessApp::NotifyOwner(BYTE comPort, DWORD status) {
    ReportToOwner(m_pfnLapCallback, OwnerReport::Of(*this, Cfg()->m_guid), comPort, status);
}

void CBtLanAccessApp::ClientMgmtCallback(DWORD code, WORD portHandle) {
    OnLink(code, portHandle);
}

BtResult CBtLanAccessApp::Start() {
    const DWORD nullModemPort = EnsureSuiteModemPort(kNullModem, nullptr);
    if (nullModemPort == 0)
        return BT_ERR_DEVICE_MISSING;
    SetCfg(std::make_unique<CBTLAPAppCfg>());
    auto& cfg = static_cast<CBTLAPAppCfg&>(*Cfg());
    CBTConnectionInfoCfg info(m_ServiceName);
    auto* connectionApp = m_ServiceName[0] && info.Read() == 0 &&
                                  std::memcmp(info.m_bdAddr, m_BdAddr, 6) == 0
                              ? dynamic_cast<CBTLAPAppCfg*>(info.App())
                              : nullptr;
    if (connectionApp) {
        // A connection without a port of its own takes the LAN access record's.
        if (connectionApp->m_comPortNumber == 0) {
            cfg.Read();
            connectionApp->m_comPortNumber = cfg.m_comPortNumber;
            info.Write();
        }
        cfg = *connectionApp;
        CopyTextField(m_ServiceName, sizeof m_ServiceName, connectionApp->m_name);
    } else if (cfg.Read() != 0) {
        return BT_ERR_NO_APP_RECORD;
    }
    ResolveServiceName();
    if (cfg.m_comPortNumber != nullModemPort) {
        cfg.m_comPortNumber = nullModemPort;
        cfg.Write();
    }
    return StartLink();
}
