#include "config/connect_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"

namespace {

using C = CBTConnectCfg;
constexpr auto D = CfgValue::Dword;

constexpr CfgField<C> kFields[] = {
    Field<C, &C::m_whoAllowedToConnect>("WhoAllowedToConnect", D),
    Field<C, &C::m_allowOthersToDiscover>("AllowOthersToDiscover", D),
    Field<C, &C::m_inquiryScanMode>("InquiryScanMode", D),
    Field<C, &C::m_inquiryScanType>("InquiryScanType", D, kCfgReadOnly),
    Field<C, &C::m_inquiryScanInterval>("InquiryScanInterval", D, kCfgReadOnly),
    Field<C, &C::m_inquiryScanWindow>("InquiryScanWindow", D, kCfgReadOnly),
    Field<C, &C::m_pageScanType>("PageScanType", D, kCfgReadOnly),
    Field<C, &C::m_pageScanInterval>("PageScanInterval", D, kCfgReadOnly),
    Field<C, &C::m_pageScanWindow>("PageScanWindow", D, kCfgReadOnly),
};

}  // namespace

CBTConnectCfg::CBTConnectCfg()
    : CBTCfg("Filters", kBtConfigRoot),
      m_whoAllowedToConnect(1),
      m_allowOthersToDiscover(0),
      m_inquiryScanMode(2),
      m_inquiryScanType(1),
      m_inquiryScanInterval(0),
      m_inquiryScanWindow(0),
      m_pageScanType(1),
      m_pageScanInterval(0),
      m_pageScanWindow(0) {}

void CBTConnectCfg::ReadValues(HKEY key) {
    ReadCfgFields<C>(key, *this, kFields);
}
void CBTConnectCfg::WriteValues(HKEY key) {
    WriteCfgFields<C>(key, *this, kFields);
}
