#include "config/component_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"

namespace {

using C = CBTComponentCfg;

constexpr CfgField<C> kFields[] = {
    Field<C, &C::m_flags>("Flags", CfgValue::Dword),
    Field<C, &C::m_dir>("Dir", CfgValue::Text),
};

}  // namespace

CBTComponentCfg::CBTComponentCfg(const char* name)
    : CBTCfg(name, kComponentsRoot), m_flags(0), m_dir{} {
    m_hive = HKEY_LOCAL_MACHINE;
}

void CBTComponentCfg::ReadValues(HKEY key) {
    ReadCfgFields<C>(key, *this, kFields);
}
void CBTComponentCfg::WriteValues(HKEY key) {
    WriteCfgFields<C>(key, *this, kFields);
}
