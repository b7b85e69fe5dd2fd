#include "config/custom_apps_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"

#include <cstdio>

namespace {

using C = CBTCustomAppsCfg;

constexpr CfgField<C> kFields[] = {
    Field<C, &C::m_appMenu>("AppMenu", CfgValue::Text),
    Field<C, &C::m_appName>("AppName", CfgValue::Text),
    Field<C, &C::m_appPath>("AppPath", CfgValue::Text),
};

}  // namespace

CBTCustomAppsCfg::CBTCustomAppsCfg(const char* sub)
    : CBTCfg(sub, kCustomAppsRoot), m_appMenu{}, m_appName{}, m_appPath{} {
    m_hive = HKEY_LOCAL_MACHINE;
}

LONG CBTCustomAppsCfg::Write() {
    if (m_sub[0] == '\0') {
        int next = 0;
        CBTCustomAppsCfgIterator it;
        char name[kCfgPathSize];
        while (it.Next(name)) {
            int number = -1;
            if (std::sscanf(name, "%d", &number) == 1 && number >= next)
                next = number + 1;
        }
        char sub[16];
        std::snprintf(sub, sizeof sub, "%d", next);
        SetSub(sub);
    }
    return CBTCfg::Write();
}

void CBTCustomAppsCfg::ReadValues(HKEY key) {
    ReadCfgFields<C>(key, *this, kFields);
}
void CBTCustomAppsCfg::WriteValues(HKEY key) {
    WriteCfgFields<C>(key, *this, kFields);
}
