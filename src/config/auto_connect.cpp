#include "config/auto_connect.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"

#include <cstdio>

namespace {

using A = CBTAutoConnect;

constexpr CfgField<A> kFields[] = {
    Field<A, &A::m_bdAddr>("BDAddress", CfgValue::Binary),
    Field<A, &A::m_devClass>("BDDevClass", CfgValue::Binary),
    Field<A, &A::m_bdName>("BDName", CfgValue::Text),
    Field<A, &A::m_serviceName>("ServiceName", CfgValue::Text),
    Field<A, &A::m_classId>("ClassID", CfgValue::Binary),
    Field<A, &A::m_uuid>("UUID", CfgValue::Dword),
    Field<A, &A::m_mtu>("MTU", CfgValue::Dword),
    Field<A, &A::m_securityId>("SecurityID", CfgValue::Dword),
    Field<A, &A::m_securityLevel>("SecurityLevel", CfgValue::Dword),
};

}  // namespace

CBTAutoConnect::CBTAutoConnect(int number)
    : CBTCfg(nullptr, kAutoConnectRoot),
      m_bdAddr{},
      m_devClass{},
      m_bdName{},
      m_serviceName{},
      m_classId{},
      m_uuid(0),
      m_mtu(0),
      m_securityId(0),
      m_securityLevel(0),
      m_number(number) {
    char sub[16];
    std::snprintf(sub, sizeof sub, "%4.4d", number);
    SetSub(sub);
}

LONG CBTAutoConnect::Write() {
    // The user's copy first, also when an earlier Write left the record on the machine hive.
    SetHive(HKEY_CURRENT_USER);
    LONG e = CBTCfg::Write();
    if (e != ERROR_SUCCESS)
        return e;
    SetHive(HKEY_LOCAL_MACHINE);
    return CBTCfg::Write();
}

void CBTAutoConnect::ReadValues(HKEY key) {
    ReadCfgFields<A>(key, *this, kFields);
}
void CBTAutoConnect::WriteValues(HKEY key) {
    WriteCfgFields<A>(key, *this, kFields);
}
