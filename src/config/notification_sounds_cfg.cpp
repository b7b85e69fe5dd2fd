#include "config/notification_sounds_cfg.h"

#include "config/cfg_fields.h"

namespace {

using N = CNotificationSoundsCfg;

constexpr CfgField<N> kFields[] = {
    Field<N, &N::m_string>("String", CfgValue::Text),
    Field<N, &N::m_itemData>("ItemData", CfgValue::Dword),
    Field<N, &N::m_notify>("Notify", CfgValue::Dword),
};

}  // namespace

CNotificationSoundsCfg::CNotificationSoundsCfg(const char* sub)
    : CBTCfg(sub, "Software\\Kelvorn\\BTConfig\\Notifications"),
      m_string{},
      m_itemData(0),
      m_notify(0),
      m_name{} {}

void CNotificationSoundsCfg::ReadValues(HKEY key) {
    ReadCfgFields<N>(key, *this, kFields);
}

void CNotificationSoundsCfg::WriteValues(HKEY key) {
    WriteCfgFields<N>(key, *this, kFields);
    WriteCfgValue(key, "Name", CfgValue::Text, reinterpret_cast<const BYTE*>(m_name),
                  sizeof m_name);
}
