#include "profiles/serial/fax_app.h"

#include "common/comif_lock.h"
#include "profiles/serial/fax_port_store.h"
#include "profiles/serial/modem_devices.h"

namespace {

constexpr CBtSerialApp::LinkKind kFaxLink = {128, 0, "CBtFaxApp",
                                             &CBtFaxApp::FaxClientMgmtCallback};

}  // namespace

CBtFaxApp::CBtFaxApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                     const char* name)
    : CBtSerialApp(kFaxLink, owner, cb, peer, uuid, name) {}

CBtFaxApp::~CBtFaxApp() {
    ReleaseLink();
    CBtComIfLock lock;
    ReportLastResult();
    TakeCfg();
}

void CBtFaxApp::FaxClientMgmtCallback(DWORD code, WORD portHandle) {
    OnLink(code, portHandle);
}

BOOL CBtFaxApp::ConfigureFaxManager() {
    return ConfigureFaxPorts();
}

BtResult CBtFaxApp::Start() {
    bool installedNow = false;
    const DWORD faxModemPort = EnsureSuiteModemPort(kFaxModem, &installedNow);
    if (faxModemPort == 0)
        return BT_ERR_DEVICE_MISSING;
    if (installedNow)
        ConfigureFaxManager();
    SetCfg(std::make_unique<CBTFAXAppCfg>());
    if (!CopyConnectionRecord() && Cfg()->Read() != 0)
        return BT_ERR_NO_APP_RECORD;
    ResolveServiceName();
    if (Cfg()->m_comPortNumber != faxModemPort) {
        Cfg()->m_comPortNumber = faxModemPort;
        Cfg()->Write();
    }
    return StartLink();
}
