#include "config/hw_port_cfg.h"

#include "config/cfg_fields.h"

#include <cstdio>

namespace {

using H = CBTHWPortCfg;

constexpr CfgField<H> kFields[] = {
    Field<H, &H::m_refCount>("RefCount", CfgValue::Dword),
    Field<H, &H::m_hwPort>("HwPort", CfgValue::Dword),
};

}  // namespace

CBTHWPortCfg::CBTHWPortCfg(const char* sub)
    : CBTCfg(sub, "Software\\Kelvorn\\Hardware\\Ports"), m_port(0), m_refCount(0), m_hwPort(0) {
    m_hive = HKEY_LOCAL_MACHINE;
}

LONG CBTHWPortCfg::Read() {
    std::sscanf(m_sub, "%d", &m_port);
    return CBTCfg::Read();
}

LONG CBTHWPortCfg::Write() {
    if (m_sub[0] == '\0') {
        char sub[16];
        std::snprintf(sub, sizeof sub, "%04d", m_port);
        SetSub(sub);
    }
    return CBTCfg::Write();
}

void CBTHWPortCfg::ReadValues(HKEY key) {
    ReadCfgFields<H>(key, *this, kFields);
}
void CBTHWPortCfg::WriteValues(HKEY key) {
    WriteCfgFields<H>(key, *this, kFields);
}
