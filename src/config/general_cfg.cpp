#include "config/general_cfg.h"

#include "drivers/interface/service_class.h"
#include "config/cfg_fields.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/key_store.h"
#include "config/reg_key.h"
#include "config/reg_values.h"
#include "config/app_srv_cfg.h"

#include <cstdio>
#include <cstring>

namespace {

using G = CBTGeneralCfg;
constexpr auto D = CfgValue::Dword;
constexpr auto T = CfgValue::Text;

// The values before and after "PinCode", which goes through the key store.
constexpr CfgField<G> kBeforePin[] = {
    Field<G, &G::m_minorClass>("MinorClass", D),
    Field<G, &G::m_deviceName>("DeviceName", T),
    Field<G, &G::m_securityType>("SecurityType", D),
    Field<G, &G::m_useFixedPin>("UseFixedPin", D),
    Field<G, &G::m_maxSimultConnections>("MaxSimultConnections", D),
    Field<G, &G::m_powerLevel>("PowerLevel", D),
    Field<G, &G::m_dontShowAdvanced>("DontShowAdvanced", D, kCfgNotCompared),
    Field<G, &G::m_forceDevClassMajor>("ForceDevClassMajor", D, kCfgReadOnly),
    Field<G, &G::m_forceDevClassMinor>("ForceDevClassMinor", D, kCfgReadOnly),
    Field<G, &G::m_txPowerHigh>("TxPowerHigh", D, kCfgNotCompared),
    Field<G, &G::m_txPowerMedium>("TxPowerMedium", D, kCfgNotCompared),
    Field<G, &G::m_txPowerLow>("TxPowerLow", D, kCfgNotCompared),
    Field<G, &G::m_unnamedDeviceName>("UnnamedDeviceName", T),
};

constexpr CfgField<G> kAfterPin[] = {
    Field<G, &G::m_noSleepingWhileConnected>("NoSleepingWhileConnected", D),
    Field<G, &G::m_showSvcWizardOnStartup>("ShowSvcWizardOnStartup", D),
    Field<G, &G::m_showBtExhangeFldrChgDlg>("ShowBtExhangeFldrChgDlg", D),
    Field<G, &G::m_defaultStatusDll>("DefaultStatusDll", T),
    Field<G, &G::m_defaultPropertiesDll>("DefaultPropertiesDll", T),
    Field<G, &G::m_startDeviceMenuString>("StartDeviceMenuString", T),
    Field<G, &G::m_stopDeviceMenuString>("StopDeviceMenuString", T),
    Field<G, &G::m_deviceDownMenuString>("DeviceDownMenuString", T),
    Field<G, &G::m_deviceDownDlgTextString>("DeviceDownDlgTextString", T),
    Field<G, &G::m_deviceDownDisabledMenuString>("DeviceDownDisabledMenuString", T),
    Field<G, &G::m_deviceDownDisabledDlgTextString>("DeviceDownDisabledDlgTextString", T),
    Field<G, &G::m_deviceStillDisabledBubbleString>("DeviceStillDisabledBubbleString", T),
    Field<G, &G::m_displayTrayDeviceDisable>("DisplayTrayDeviceDisable", D),
    Field<G, &G::m_useRfcommAuth>("UseRFCOMMAuth", D, kCfgReadOnly),
    Field<G, &G::m_showHardwareInstallWindow>("ShowHardwareInstallWindow", D),
    Field<G, &G::m_keyCreationTime>("KeyCreationTime", CfgValue::Binary),
    Field<G, &G::m_showBluetoothAddress>("ShowBluetoothAddress", D),
    Field<G, &G::m_extendedSettingsMask>("ExtendedSettingsMask", D),
    Field<G, &G::m_wizardLink>("WizardLink", T),
    Field<G, &G::m_wizardLogo>("WizardLogo", T),
    Field<G, &G::m_wizardLeftBmp>("WizardLeftBmp", T),
    Field<G, &G::m_defaultInputCharset>("DefaultInputCharset", T),
    Field<G, &G::m_defaultOutputCharset>("DefaultOutputCharset", T),
    Field<G, &G::m_activeSyncAutoConfig>("ActiveSyncAutoConfig", D, kCfgNotCompared),
    Field<G, &G::m_halvoricMaxRetryInquiryNumberValue>("HalvoricMaxRetryInquiryNumberValue", D),
    Field<G, &G::m_halvoricMessageShowTimeMs>("HalvoricMessageShowTimeMs", D),
    Field<G, &G::m_serverId>("ServerID", D, kCfgNotCompared),
    Field<G, &G::m_keyIndication>("KeyIndication", D),
    Field<G, &G::m_pinCodeWord>("PinCodeWord", D, kCfgNotCompared),
    Field<G, &G::m_deviceInactivityDuration>("DeviceInactivityDuration", D),
    Field<G, &G::m_hidInactiveThreshold>("HidInactiveThreshold", D),
    Field<G, &G::m_manufacturer>("Manufacturer", T),
    Field<G, &G::m_enableHidAudioCoexistenceWarnings>("EnableHidAudioCoexistenceWarnings", D),
    Field<G, &G::m_configViaControlPanelOnly>("ConfigViaControlPanelOnly", D),
    Field<G, &G::m_tieBtDeviceNameToComputerName>("TieBtDeviceNameToComputerName", D),
    Field<G, &G::m_bitMaskShowAllowWakeup>("BitMaskShowAllowWakeup", D),
    Field<G, &G::m_minPinLength>("MinPINLength", D, kCfgNotCompared),
};

void ReadPinCode(HKEY key, char* pin) {
    char value[kPinCodeSize];
    DWORD size = sizeof value;
    LONG e = RegQueryEncryptedValue(key, "PinCode", nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(value), &size);
    if (e == ERROR_SUCCESS) {
        std::memset(pin, 0, kPinCodeSize);
        std::memcpy(pin, value, size < kPinCodeSize ? size : kPinCodeSize - 1);
    } else if (e == ERROR_DECRYPTION_FAILED) {
        DWORD type = REG_NONE;
        if (RegQueryValueExA(key, "PinCode", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
            type == REG_SZ)
            ReadTextValue(key, "PinCode", pin, kPinCodeSize);
    }
    std::memset(value, 0, sizeof value);
}

}  // namespace

CBTGeneralCfg::CBTGeneralCfg()
    : CBTCfg("General", kBtConfigRoot),
      m_minorClass(4),
      m_deviceName{},
      m_securityType(2),
      m_useFixedPin(0),
      m_maxSimultConnections(1),
      m_powerLevel(1),
      m_dontShowAdvanced(1),
      m_forceDevClassMajor(0),
      m_forceDevClassMinor(0),
      m_txPowerHigh(0),
      m_txPowerMedium(0),
      m_txPowerLow(0),
      m_unnamedDeviceName("<No Name>"),
      m_pinCode{},
      m_noSleepingWhileConnected(0),
      m_showSvcWizardOnStartup(1),
      m_showBtExhangeFldrChgDlg(1),
      m_defaultStatusDll{},
      m_defaultPropertiesDll{},
      m_startDeviceMenuString{},
      m_stopDeviceMenuString{},
      m_deviceDownMenuString{},
      m_deviceDownDlgTextString{},
      m_deviceDownDisabledMenuString{},
      m_deviceDownDisabledDlgTextString{},
      m_deviceStillDisabledBubbleString{},
      m_displayTrayDeviceDisable(1),
      m_useRfcommAuth(1),
      m_showHardwareInstallWindow(1),
      m_keyCreationTime{},
      m_showBluetoothAddress(0),
      m_extendedSettingsMask(0),
      m_wizardLink{},
      m_wizardLogo{},
      m_wizardLeftBmp{},
      m_defaultInputCharset{},
      m_defaultOutputCharset{},
      m_activeSyncAutoConfig(0),
      m_halvoricMaxRetryInquiryNumberValue(3),
      m_halvoricMessageShowTimeMs(15000),
      m_serverId(0),
      m_keyIndication(1),
      m_pinCodeWord(0),
      m_deviceInactivityDuration(60),
      m_hidInactiveThreshold(6),
      m_manufacturer{},
      m_enableHidAudioCoexistenceWarnings(0),
      m_configViaControlPanelOnly(0),
      m_tieBtDeviceNameToComputerName(0),
      m_bitMaskShowAllowWakeup(32),
      m_minPinLength(0) {}

void CBTGeneralCfg::ReadValues(HKEY key) {
    // These read as their default when missing, whatever the record held before.
    m_forceDevClassMajor = 0;
    m_forceDevClassMinor = 0;
    m_txPowerHigh = 0;
    m_txPowerMedium = 0;
    m_txPowerLow = 0;
    m_useRfcommAuth = 1;
    ReadCfgFields<G>(key, *this, kBeforePin);
    ReadPinCode(key, m_pinCode);
    ReadCfgFields<G>(key, *this, kAfterPin);
}

void CBTGeneralCfg::WriteValues(HKEY key) {
    WriteCfgFields<G>(key, *this, kBeforePin);
    char pin[kPinCodeSize] = {};
    size_t n = strnlen(m_pinCode, kPinCodeSize - 1);
    std::memcpy(pin, m_pinCode, n);
    RegSetEncryptedValue(key, "PinCode", 0, REG_BINARY, reinterpret_cast<BYTE*>(pin),
                         static_cast<DWORD>(n + 1));
    std::memset(pin, 0, sizeof pin);
    WriteCfgFields<G>(key, *this, kAfterPin);
}

bool CBTGeneralCfg::IsEqual(const CBTGeneralCfg& other) const {
    return CfgFieldsEqual<G>(*this, other, kBeforePin) &&
           std::strncmp(m_pinCode, other.m_pinCode, kPinCodeSize) == 0 &&
           CfgFieldsEqual<G>(*this, other, kAfterPin);
}

void CBTGeneralCfg::Copy(const CBTGeneralCfg& other) {
    if (this == &other)
        return;
    CopyCfgFields<G>(*this, other, kBeforePin);
    std::memcpy(m_pinCode, other.m_pinCode, sizeof m_pinCode);
    CopyCfgFields<G>(*this, other, kAfterPin);
}

int IsHidAudioCoexistenceWarningEnabled() {
    char path[kCfgPathSize];
    std::snprintf(path, sizeof path, "%s\\General", kBtConfigRoot);
    RegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0;
    ReadDwordValue(key, "EnableHidAudioCoexistenceWarnings", value);
    return static_cast<int>(value & 1);
}

int ResetAudioServiceAutoStart() {
    int changed = 0;
    CBTServiceCfgIterator it;
    char sub[kCfgPathSize];
    while (it.Next(sub)) {
        CBTServiceCfg service(sub);
        if (service.Read() != ERROR_SUCCESS || service.m_auto == 0)
            continue;
        switch (service.m_uuid) {
            case UUID_HEADSET:            // headset
            case UUID_HEADSET_GATEWAY:    // headset audio gateway
            case UUID_HANDSFREE:          // hands-free
            case UUID_HANDSFREE_GATEWAY:  // hands-free audio gateway
                service.m_auto = 0;
                service.Write();
                changed = 1;
                break;
            default:
                break;
        }
    }
    return changed;
}
