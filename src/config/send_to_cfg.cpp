#include "config/send_to_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"

namespace {

using S = CBTSendToCfg;
using E = CBTSendToIExplorerCfg;

constexpr CfgField<S> kFields[] = {
    Field<S, &S::m_installed>("Installed", CfgValue::Dword),
};

constexpr CfgField<E> kExplorerFields[] = {
    Field<E, &E::m_sendPictures>("SendPictures", CfgValue::Dword),
    Field<E, &E::m_promptForPictures>("PromptForPictures", CfgValue::Dword),
};

}  // namespace

CBTSendToCfg::CBTSendToCfg(const char* name) : CBTCfg(name, kSendToRoot), m_installed(0) {}

void CBTSendToCfg::ReadValues(HKEY key) {
    ReadCfgFields<S>(key, *this, kFields);
}
void CBTSendToCfg::WriteValues(HKEY key) {
    WriteCfgFields<S>(key, *this, kFields);
}
bool CBTSendToCfg::IsEqual(const CBTSendToCfg& other) const {
    return CfgFieldsEqual<S>(*this, other, kFields);
}
void CBTSendToCfg::Copy(const CBTSendToCfg& other) {
    CopyCfgFields<S>(*this, other, kFields);
}

CBTSendToIExplorerCfg::CBTSendToIExplorerCfg()
    : CBTSendToCfg("InternetExplorer"), m_sendPictures(1), m_promptForPictures(0) {}

void CBTSendToIExplorerCfg::ReadValues(HKEY key) {
    CBTSendToCfg::ReadValues(key);
    ReadCfgFields<E>(key, *this, kExplorerFields);
}

void CBTSendToIExplorerCfg::WriteValues(HKEY key) {
    CBTSendToCfg::WriteValues(key);
    WriteCfgFields<E>(key, *this, kExplorerFields);
}
