#include "connmgr/bt_config.h"

#include "connmgr/accessibility.h"
#include "common/comif_lock.h"
#include "common/exchange_records.h"
#include "connmgr/inquiry_app.h"
#include "platform/code_page.h"
#include "stack/btm/btm_requests.h"
#include "win32/codepage.h"

#include <cstring>

CBtConfig g_btConfig;

namespace {
constexpr size_t kRadioNameSize = 248;

// Sets the class of device with the given service byte.
void SendDeviceClass(BYTE first, const CBTGeneralCfg& cfg) {
    const BYTE devClass[3] = {
        first, static_cast<BYTE>(cfg.m_forceDevClassMajor ? cfg.m_forceDevClassMajor : 1),
        static_cast<BYTE>(cfg.m_forceDevClassMinor ? cfg.m_forceDevClassMinor : cfg.m_minorClass)};
    BTM_SetDeviceClass(devClass);
}
}  // namespace

CBtConfig::CBtConfig() {
    Forget();
}

void CBtConfig::Forget() {
    CBtComIfLock lock;
    // Before the first application nothing counts as sent.
    m_general = CBTGeneralCfg();
    m_general.m_deviceName[0] = '\0';
    m_general.m_securityType = 2;
    m_general.m_useFixedPin = 0;
    m_general.m_pinCode[0] = '\0';
    m_firstApply = 1;
}

CBtConfig::~CBtConfig() = default;

void CBtConfig::Apply() {
    CBTGeneralCfg before;
    CBTGeneralCfg now;
    bool first;
    {
        CBtComIfLock lock;
        before = m_general;
        m_general.Read();
        now = m_general;
        first = m_firstApply != 0;
        m_firstApply = 0;
    }
    if (std::strncmp(before.m_deviceName, now.m_deviceName, kRadioNameSize) != 0) {
        char utf8[kRadioNameSize] = {};
        ConvertString(now.m_deviceName, CP_ACP, utf8, CP_UTF8, sizeof utf8);
        BTM_SetLocalDeviceName(utf8);
    }
    if (before.m_securityType != now.m_securityType)
        BTM_SetSecurityMode(static_cast<BYTE>(now.m_securityType));
    if (before.m_useFixedPin != now.m_useFixedPin ||
        std::strncmp(before.m_pinCode, now.m_pinCode, kPinCodeSize) != 0) {
        BTM_SetPinType(static_cast<BYTE>(now.m_useFixedPin),
                       static_cast<BYTE>(strnlen(now.m_pinCode, kPinCodeSize)),
                       reinterpret_cast<const BYTE*>(now.m_pinCode));
    }
    if (first) {
        SendDeviceClass(0x00, now);
    } else if (before.m_minorClass != now.m_minorClass ||
               before.m_forceDevClassMajor != now.m_forceDevClassMajor ||
               before.m_forceDevClassMinor != now.m_forceDevClassMinor) {
        const BYTE* cached = BTM_GetCachedDeviceClass();
        SendDeviceClass(cached ? cached[0] : 0x00, now);
    }
    g_btInquiryApp.ApplyConfig();
    g_btAccessibility.Apply();
}

DWORD CBtConfig::MaxSimultConnections() {
    CBtComIfLock lock;
    return static_cast<WORD>(m_general.m_maxSimultConnections);
}

void CBtConfig::UnnamedDeviceName(char* name, size_t size) {
    CBtComIfLock lock;
    CopyTextField(name, size, m_general.m_unnamedDeviceName);
}
