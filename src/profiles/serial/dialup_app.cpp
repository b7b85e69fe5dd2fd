#include "profiles/serial/dialup_app.h"

#include "config/connection_info_cfg.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "common/port_modem_utils.h"
#include "platform/installer_client.h"
#include "profiles/serial/com_port_path.h"
#include "profiles/serial/modem_devices.h"
#include "profiles/serial/ras_ctrl.h"
#include "stack/rfcomm/port.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/sync.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr DWORD kHangUpPauseMs = 50;
constexpr DWORD kLinkDownWaitMs = 5000;
constexpr char kRasEntryName[] = "BluetoothConnection";

constexpr CBtSerialApp::LinkKind kDialupLink = {0, BT_LINK_UP_NETWORK, "CBtDialupApp",
                                                &CBtDialupApp::ClientMgmtCallback};

}  // namespace

CBtDialupApp::CBtDialupApp(void* owner, SerialStateCallback cb, const BYTE* peer,
                           const BYTE* uuid, const char* name)
    : CBtSerialApp(kDialupLink, owner, cb, peer, uuid, name) {}

CBtDialupApp::~CBtDialupApp() {
    APP_TRACE(3, "CBtDialupApp::~CBtDialupApp pCfg:%p", static_cast<void*>(Cfg()));
    std::unique_ptr<CBTSPPAppCfg> cfg;
    WORD port = 0;
    HANDLE linkDown = nullptr;
    {
        CBtComIfLock lock;
        ReportLastResult();
        cfg = TakeCfg();
        if (cfg && m_hRfcomPort) {
            port = m_hRfcomPort;
            linkDown = m_hLinkDownEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        }
    }
    if (!cfg)
        APP_TRACE(3, "DUN - closed not started connection");
    if (port && linkDown) {
        // Hang the modem line up as a cable would, then give the peer the time to end the link.
        PORT_Control(port, PORT_CLR_DTRDSR);
        Sleep(kHangUpPauseMs);
        PORT_Control(port, PORT_SET_DTRDSR);
        APP_TRACE(3, "DUN - Waiting for 5 seconds for connection to go down...");
        WaitForSingleObject(linkDown, kLinkDownWaitMs);
        APP_TRACE(3, "DUN - Done Waiting ...");
        CBtComIfLock lock;
        m_hLinkDownEvent = nullptr;
        CloseHandle(linkDown);
    }
    // Closes the port itself when the peer did not end the link in time.
    ReleaseLink();
}

bool CBtDialupApp::LinkDownWhileDeleting(DWORD code) {
    if (!m_hLinkDownEvent)
        return false;
    m_LastResult = LinkOutcome(m_bConnected != 0, code);
    ForgetPort();
    SetEvent(m_hLinkDownEvent);
    return true;
}

void CBtDialupApp::ClientMgmtCallback(DWORD code, WORD portHandle) {
    OnLink(code, portHandle);
}

void CBtDialupApp::InstallModem() {
    APP_TRACE(3, "CCBtDialupApp::InstallModem");
    InstallerRequest(kBluetoothModem.installerCode, 0);
}

void CBtDialupApp::SetRasEntryDevice(CRASCtrl& ras, DWORD modemPort) {
    WORD count = 0;
    if (!ras.EnumEntries(&count) || count == 0)
        return;
    const std::string device = ComPortLinkPath(modemPort);
    for (WORD i = 0; i < count; ++i) {
        const std::string name = ras.GetEntryName(i);
        if (strcasecmp(name.c_str(), kRasEntryName) == 0) {
            ras.SetEntryDevice(name.c_str(), device.c_str());
            return;
        }
    }
}

BtResult CBtDialupApp::Start() {
    CRASCtrl ras;
    if (!ras.Init()) {
        APP_TRACE(1, "CCBtDialupApp::Failed to load RAS");
        return BT_ERR_NO_RESOURCES;
    }
    DWORD modemPort = FindSuiteModemPort(CBtModemUtils(), kBluetoothModem);
    if (modemPort == 0) {
        InstallModem();
        modemPort = FindSuiteModemPort(CBtModemUtils(), kBluetoothModem);
        if (modemPort == 0) {
            APP_TRACE(1, "CCBtDialupApp::Modem is not present after installmodem");
            return BT_ERR_DEVICE_MISSING;
        }
    }
    SetRasEntryDevice(ras, modemPort);
    SetCfg(std::make_unique<CBTDUNAppCfg>());
    auto& cfg = static_cast<CBTDUNAppCfg&>(*Cfg());
    CBTConnectionInfoCfg info(m_ServiceName);
    const auto* connectionApp = m_ServiceName[0] && info.Read() == 0 &&
                                        std::memcmp(info.m_bdAddr, m_BdAddr, 6) == 0
                                    ? dynamic_cast<const CBTDUNAppCfg*>(info.App())
                                    : nullptr;
    if (connectionApp) {
        cfg = *connectionApp;
        CopyTextField(m_ServiceName, sizeof m_ServiceName, connectionApp->m_name);
    } else if (cfg.Read() != 0) {
        return BT_ERR_NO_APP_RECORD;
    }
    ResolveServiceName();
    // The port of the modem the configured phone-book entry dials through.
    WORD count = 0;
    if (ras.EnumEntries(&count)) {
        for (WORD i = 0; i < count; ++i) {
            const std::string name = ras.GetEntryName(i);
            if (name != cfg.m_rasConnection)
                continue;
            std::string device;
            if (ras.GetEntryDeviceName(name.c_str(), &device)) {
                const DWORD port = ModemPortOfDevice(device);
                if (port && port != cfg.m_comPortNumber) {
                    cfg.m_comPortNumber = port;
                    cfg.Write();
                }
            }
            break;
        }
    }
    return StartLink();
}
