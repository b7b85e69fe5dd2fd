#include "config/install_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"

namespace {

using I = CBTInstallCfg;
using S = CBTInstallSendToCfg;
constexpr auto D = CfgValue::Dword;
constexpr auto T = CfgValue::Text;

constexpr CfgField<I> kInstallFields[] = {
    Field<I, &I::m_installDir>("INSTALLDIR", T),
    Field<I, &I::m_krxVers>("KrxVERS", T),
    Field<I, &I::m_startPort>("StartPort", D),
    Field<I, &I::m_btExchgFldr>("BT_EXCHG_FLDR", T),
    Field<I, &I::m_btNetConnName>("BT_NET_CONN_NAME", T),
    Field<I, &I::m_customLogoBitmap>("CustomLogoBitmap", T),
    Field<I, &I::m_displayName>("DisplayName", T),
    Field<I, &I::m_showUnplugDeviceDlg>("ShowUnplugDeviceDlg", D),
    Field<I, &I::m_servicePack>("ServicePack", D),
    Field<I, &I::m_lastNonUpgradeInstallTime>("LastNonUpgradeInstallTime", CfgValue::Binary),
    Field<I, &I::m_langId>("LangID", D),
    Field<I, &I::m_installText>("InstallText", CfgValue::BinaryText),
    Field<I, &I::m_deviceId>("DeviceID", T),
    Field<I, &I::m_extraProduct>("ExtraProduct", D),
    Field<I, &I::m_version>("VERSION", T),
};

constexpr CfgField<S> kSendToFields[] = {
    Field<S, &S::m_installSendToExplorer>("InstallSendToExplorer", D),
    Field<S, &S::m_installSendToIE>("InstallSendToIE", D),
    Field<S, &S::m_installSendToNotes>("InstallSendToNotes", D),
    Field<S, &S::m_installSendToOffice>("InstallSendToOffice", D),
    Field<S, &S::m_installSendToWab>("InstallSendToWAB", D),
};

}  // namespace

CBTInstallCfg::CBTInstallCfg()
    : CBTCfg("Install", kKelvornRoot),
      m_installDir{},
      m_krxVers{},
      m_startPort(3),
      m_btExchgFldr{},
      m_btNetConnName{},
      m_customLogoBitmap{},
      m_displayName{},
      m_showUnplugDeviceDlg(1),
      m_servicePack(0),
      m_lastNonUpgradeInstallTime{},
      m_langId(1033),
      m_installText{},
      m_deviceId{},
      m_extraProduct(0),
      m_version{} {
    m_hive = HKEY_LOCAL_MACHINE;
}

void CBTInstallCfg::ReadValues(HKEY key) {
    ReadCfgFields<I>(key, *this, kInstallFields);
}
void CBTInstallCfg::WriteValues(HKEY key) {
    WriteCfgFields<I>(key, *this, kInstallFields);
}

CBTInstallSendToCfg::CBTInstallSendToCfg()
    : CBTCfg("Install\\SendTo", kKelvornRoot),
      m_installSendToExplorer(1),
      m_installSendToIE(1),
      m_installSendToNotes(1),
      m_installSendToOffice(1),
      m_installSendToWab(1) {
    m_hive = HKEY_LOCAL_MACHINE;
}

void CBTInstallSendToCfg::ReadValues(HKEY key) {
    ReadCfgFields<S>(key, *this, kSendToFields);
}
void CBTInstallSendToCfg::WriteValues(HKEY key) {
    WriteCfgFields<S>(key, *this, kSendToFields);
}

int GetInstalledMajorVersion() {
    CBTInstallCfg install;
    install.Read();
    char c = install.m_version[0];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}
