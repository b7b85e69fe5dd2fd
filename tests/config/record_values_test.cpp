// Every record's values, table-driven: read from an empty hive a record keeps its defaults and
// writes them under the right names and types; read from a key holding other values it writes
// them back unchanged. Secrets are checked sealed: REG_BINARY blobs that open to the value and
// do not hold it in the clear.
#include "config/auto_connect.h"
#include "config/cfg_paths.h"
#include "config/component_cfg.h"
#include "config/connect_cfg.h"
#include "config/connect_prefs_cfg.h"
#include "config/connection_info_cfg.h"
#include "config/custom_apps_cfg.h"
#include "config/dev_per_user_cfg.h"
#include "config/device_cfg.h"
#include "config/filter_cfg.h"
#include "config/general_cfg.h"
#include "config/hw_port_cfg.h"
#include "config/inquiry_cfg.h"
#include "config/install_cfg.h"
#include "config/key_store.h"
#include "config/notification_sounds_cfg.h"
#include "config/pim_cfg.h"
#include "config/send_to_cfg.h"
#include "config/service_cache_cfg.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes Dw(DWORD v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes Sz(const char* s) {
    Bytes b(s, s + std::strlen(s));
    b.push_back(0);
    return b;
}
Bytes Padded(const char* s, size_t size) {
    Bytes b(size, 0);
    std::memcpy(b.data(), s, std::min(std::strlen(s), size));
    return b;
}
Bytes Zeros(size_t size) {
    return Bytes(size, 0);
}
Bytes Seq(size_t size, BYTE first) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<BYTE>(first + i);
    return b;
}

enum class Kind { Dword, Sz, Binary, Sealed };

enum : unsigned {
    kReadOnly = 1,         // read, never written
    kAbsentByDefault = 2,  // a fresh record does not write it
    kNotReadBack = 4,      // written from the record but never read into it
};

struct Value {
    const char* name;
    Kind kind;
    Bytes def;
    Bytes sample;
    unsigned flags = 0;
};

Value D(const char* name, DWORD def, DWORD sample, unsigned flags = 0) {
    return {name, Kind::Dword, Dw(def), Dw(sample), flags};
}
Value T(const char* name, const char* def, const char* sample, unsigned flags = 0) {
    return {name, Kind::Sz, Sz(def), Sz(sample), flags};
}
// A text stored as REG_BINARY (names that come from the radio side).
Value BT(const char* name, const char* def, const char* sample) {
    return {name, Kind::Binary, Sz(def), Sz(sample)};
}
Value B(const char* name, Bytes def, Bytes sample, unsigned flags = 0) {
    return {name, Kind::Binary, std::move(def), std::move(sample), flags};
}
Value S(const char* name, Bytes def, Bytes sample, unsigned flags = 0) {
    return {name, Kind::Sealed, std::move(def), std::move(sample), flags};
}

struct RecordCase {
    const char* label;
    std::function<std::unique_ptr<CBTCfg>()> make;
    std::vector<Value> values;
};

const BYTE kDevice[6] = {0x00, 0x0a, 0x95, 0x12, 0x34, 0x56};
constexpr char kDeviceText[] = "00:0a:95:12:34:56";

template <class R, class... Args>
std::function<std::unique_ptr<CBTCfg>()> Make(Args... args) {
    return [=] { return std::make_unique<R>(args...); };
}

std::vector<RecordCase> Cases() {
    const char* e = "";
    return {
        {"CBTDevCfg",
         Make<CBTDevCfg>(kDeviceText),
         {BT("Name", e, "Phone"), B("DevClass", Zeros(3), Seq(3, 0x5a)),
          B("Features", Zeros(8), Seq(8, 0xf0)), S("LinkKey", {}, Seq(16, 0x40), kAbsentByDefault),
          D("TimeStamp", 0, 0x5a21), BT("FTPAuthorizationExpires", e, "38000.5"),
          BT("OPPAuthorizationExpires", e, "38001.5"), BT("BIPAuthorizationExpires", e, "38002.5"),
          BT("BPPAuthorizationExpires", e, "38003.5"), D("DoNotAutoConfigure", 0, 1),
          D("AllowWakeup", 0, 1), D("HidDisabled", 0, 1), D("Manufacturer", 0xFFFFFFFF, 10),
          D("LmpVersion", 0, 3), D("LmpSubVersion", 0, 0x1234), D("HALVStack", 0, 7),
          BT("Code", e, "PNP0F13"), BT("RemoteName", e, "Original")}},
        {"CBTDevPerUserCfg",
         Make<CBTDevPerUserCfg>(kDeviceText),
         {S("OAPPAuthenticationUserId", Zeros(260), Padded("alice", 260)),
          S("OAPPAuthenticationPassword", Zeros(260), Padded("s3cret-pass", 260))}},
        {"CBTServiceCacheCfg",
         Make<CBTServiceCacheCfg>(kDevice, "0"),
         {D("UUID", 0, 0x1101), D("Security", 0, 1), D("DefaultConnection", 0, 1),
          D("SdpAttr", 0, 5), BT("ServiceNameUTF8", e, "Serial Port"),
          BT("ServiceNameNative", e, "Serial Port")}},
        {"CBTGeneralCfg",
         Make<CBTGeneralCfg>(),
         {D("MinorClass", 4, 12),
          T("DeviceName", e, "Desk"),
          D("SecurityType", 2, 3),
          D("UseFixedPin", 0, 1),
          D("MaxSimultConnections", 1, 7),
          D("PowerLevel", 1, 2),
          D("DontShowAdvanced", 1, 0),
          D("ForceDevClassMajor", 0, 1, kReadOnly),
          D("ForceDevClassMinor", 0, 2, kReadOnly),
          D("TxPowerHigh", 0, 20),
          D("TxPowerMedium", 0, 10),
          D("TxPowerLow", 0, 5),
          T("UnnamedDeviceName", "<No Name>", "(unnamed)"),
          S("PinCode", Sz(""), Sz("0000")),
          D("NoSleepingWhileConnected", 0, 1),
          D("ShowSvcWizardOnStartup", 1, 0),
          D("ShowBtExhangeFldrChgDlg", 1, 0),
          T("DefaultStatusDll", e, "status.dll"),
          T("DefaultPropertiesDll", e, "props.dll"),
          T("StartDeviceMenuString", e, "Start"),
          T("StopDeviceMenuString", e, "Stop"),
          T("DeviceDownMenuString", e, "Down"),
          T("DeviceDownDlgTextString", e, "Down text"),
          T("DeviceDownDisabledMenuString", e, "Disabled"),
          T("DeviceDownDisabledDlgTextString", e, "Disabled text"),
          T("DeviceStillDisabledBubbleString", e, "Still disabled"),
          D("DisplayTrayDeviceDisable", 1, 0),
          D("UseRFCOMMAuth", 1, 0, kReadOnly),
          D("ShowHardwareInstallWindow", 1, 0),
          B("KeyCreationTime", Zeros(8), Seq(8, 1)),
          D("ShowBluetoothAddress", 0, 1),
          D("ExtendedSettingsMask", 0, 1),
          T("WizardLink", e, "link"),
          T("WizardLogo", e, "logo.bmp"),
          T("WizardLeftBmp", e, "left.bmp"),
          T("DefaultInputCharset", e, "in"),
          T("DefaultOutputCharset", e, "out"),
          D("ActiveSyncAutoConfig", 0, 1),
          D("HalvoricMaxRetryInquiryNumberValue", 3, 5),
          D("HalvoricMessageShowTimeMs", 15000, 2000),
          D("ServerID", 0, 4242),
          D("KeyIndication", 1, 0),
          D("PinCodeWord", 0, 1),
          D("DeviceInactivityDuration", 60, 30),
          D("HidInactiveThreshold", 6, 2),
          T("Manufacturer", e, "Maker"),
          D("EnableHidAudioCoexistenceWarnings", 0, 1),
          D("ConfigViaControlPanelOnly", 0, 1),
          D("TieBtDeviceNameToComputerName", 0, 1),
          D("BitMaskShowAllowWakeup", 32, 0),
          D("MinPINLength", 0, 4)}},
        {"CBTInquiryCfg",
         Make<CBTInquiryCfg>(),
         {D("UseInquiryFilters", 0, 1), D("InquiryMode", 0, 1),
          D("InquiryDuration", 8, 4, kReadOnly), D("PeriodicInquiry", 0, 1),
          D("PeriodicInquiryRetryTime", 600, 60), D("AutoDiscovery", 1, 0),
          D("InquirySupportedWithConnsUp", 1, 0, kReadOnly),
          D("InquiryMaxResults", 0, 9, kReadOnly), D("ReportNotNamedDevices", 0, 1)}},
        {"CBTConnectCfg",
         Make<CBTConnectCfg>(),
         {D("WhoAllowedToConnect", 1, 0), D("AllowOthersToDiscover", 0, 1),
          D("InquiryScanMode", 2, 1), D("InquiryScanType", 1, 0, kReadOnly),
          D("InquiryScanInterval", 0, 0x800, kReadOnly), D("InquiryScanWindow", 0, 0x12, kReadOnly),
          D("PageScanType", 1, 0, kReadOnly), D("PageScanInterval", 0, 0x800, kReadOnly),
          D("PageScanWindow", 0, 0x12, kReadOnly)}},
        {"CBTInquiryFilterCfg",
         Make<CBTInquiryFilterCfg>("0001"),
         {D("Type", 0, 1), B("BdAddr", Zeros(6), Seq(6, 0x10)),
          B("BdName", Zeros(248), Padded("Phone", 248)), D("MajorClass", 0, 2),
          D("MinorClass", 0, 3)}},
        {"CBTConnectFilterCfg",
         Make<CBTConnectFilterCfg>("0001"),
         {B("BdAddr", Zeros(6), Seq(6, 0x10)), B("BdName", Zeros(248), Padded("Phone", 248)),
          D("MajorClass", 0, 2), D("MinorClass", 0, 3)}},
        {"CBTAutoConnect",
         Make<CBTAutoConnect>(3),
         {B("BDAddress", Zeros(6), Seq(6, 0x20)), B("BDDevClass", Zeros(3), Seq(3, 0x30)),
          T("BDName", e, "Modem"), T("ServiceName", e, "Dial-up Networking"),
          B("ClassID", Zeros(16), Seq(16, 0x80)), D("UUID", 0, 0x1103), D("MTU", 0, 127),
          D("SecurityID", 0, 9), D("SecurityLevel", 0, 3)}},
        {"CBTInstallCfg",
         Make<CBTInstallCfg>(),
         {T("INSTALLDIR", e, "/opt/suite/"), T("KrxVERS", e, "5.0.1.3100"), D("StartPort", 3, 5),
          T("BT_EXCHG_FLDR", e, "Exchange"), T("BT_NET_CONN_NAME", e, "Network"),
          T("CustomLogoBitmap", e, "logo.bmp"), T("DisplayName", e, "Suite"),
          D("ShowUnplugDeviceDlg", 1, 0), D("ServicePack", 0, 2),
          B("LastNonUpgradeInstallTime", Zeros(8), Seq(8, 9)), D("LangID", 1033, 1031),
          BT("InstallText", e, "setup"), T("DeviceID", e, "USB\\VID_0A12"), D("ExtraProduct", 0, 1),
          T("VERSION", e, "5.0")}},
        {"CBTInstallSendToCfg",
         Make<CBTInstallSendToCfg>(),
         {D("InstallSendToExplorer", 1, 0), D("InstallSendToIE", 1, 0),
          D("InstallSendToNotes", 1, 0), D("InstallSendToOffice", 1, 0),
          D("InstallSendToWAB", 1, 0)}},
        {"CBTSendToNotesCfg", Make<CBTSendToNotesCfg>(), {D("Installed", 0, 1)}},
        {"CBTSendToIExplorerCfg",
         Make<CBTSendToIExplorerCfg>(),
         {D("Installed", 0, 1), D("SendPictures", 1, 0), D("PromptForPictures", 0, 1)}},
        {"CBTInstalledPimCfg",
         Make<CBTInstalledPimCfg>("2"),
         {D("BusinessCards", 0, 1), D("CalendarItems", 0, 1), D("Notes", 0, 1),
          D("EmailMessages", 0, 1), T("Name", e, "Mail")}},
        {"CBTPimCfg",
         Make<CBTPimCfg>(),
         {D("BusinessCards", 0, 1), D("CalendarItems", 0, 1), D("Notes", 0, 1),
          D("EmailMessages", 0, 1), D("SendEmailAttachments", 0, 1),
          D("ReceiveEmailAttachments", 0, 1), D("PromptWhenChanged", 1, 0),
          D("AlertWhenNewPIM", 0, 1)}},
        {"CBTBusinessCardCfg",
         Make<CBTBusinessCardCfg>("0001"),
         {D("PimID", 0, 2), T("BusinessCardID", e, "card-1"), T("Name", e, "Me"),
          T("Info", e, "BEGIN:VCARD")}},
        {"CBTComponentCfg", Make<CBTComponentCfg>("Core"), {D("Flags", 0, 3), T("Dir", e, "/opt")}},
        {"CBTHWPortCfg", Make<CBTHWPortCfg>("0005"), {D("RefCount", 0, 2), D("HwPort", 0, 1)}},
        {"CBTConnectPrefsCfg",
         Make<CBTConnectPrefsCfg>(),
         {D("SPPPromptForClose", 1, 0), D("DUNPromptForClose", 1, 0), D("LAPPromptForClose", 1, 0),
          D("FAXPromptForClose", 1, 0), D("HSPPromptForClose", 1, 0), D("HAGPromptForClose", 1, 0),
          D("HIDPromptForClose", 1, 0), D("SPPPromptForConnected", 1, 0),
          D("DUNPromptForConnected", 1, 0), D("LAPPromptForConnected", 1, 0),
          D("FAXPromptForConnected", 1, 0), D("HSPPromptForConnected", 1, 0),
          D("HAGPromptForConnected", 1, 0), D("HIDPromptForConnected", 1, 0)}},
        {"CNotificationSoundsCfg",
         Make<CNotificationSoundsCfg>("Connect"),
         {T("String", e, "ding.wav"), D("ItemData", 0, 4), D("Notify", 0, 1),
          T("Name", e, "Connect", kNotReadBack)}},
        {"CBTCustomAppsCfg",
         Make<CBTCustomAppsCfg>("0"),
         {T("AppMenu", e, "Tools"), T("AppName", e, "Tool"), T("AppPath", e, "/opt/tool")}},
        {"CBTConnectionInfoCfg",
         Make<CBTConnectionInfoCfg>("Office phone"),
         {D("UUID", 0, 0x1106, kAbsentByDefault), B("BDAddress", Zeros(6), Seq(6, 0x50)),
          B("BDDevClass", Zeros(3), Seq(3, 0x60)), BT("BDName", e, "Phone"),
          D("DefaultConnection", 0, 1), D("Flags", 0, 1)}},
    };
}

class RecordValues : public ::testing::Test {
  protected:
    static void ClearHives() {
        RegDeleteTreeA(HKEY_CURRENT_USER, kKelvornRoot);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKelvornRoot);
    }

    static std::string PathOf(const CBTCfg& r, const char* sub) {
        return std::string(r.Root()) + "\\" + sub;
    }

    static HKEY Open(HKEY hive, const std::string& path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS)
            << path;
        return key;
    }

    static void Seed(HKEY key, const Value& v) {
        if (v.kind == Kind::Sealed) {
            ASSERT_EQ(RegSetEncryptedValue(key, v.name, 0, REG_BINARY, v.sample.data(),
                                           static_cast<DWORD>(v.sample.size())),
                      ERROR_SUCCESS);
            return;
        }
        DWORD type = v.kind == Kind::Dword ? REG_DWORD : v.kind == Kind::Sz ? REG_SZ : REG_BINARY;
        ASSERT_EQ(RegSetValueExA(key, v.name, 0, type, v.sample.data(),
                                 static_cast<DWORD>(v.sample.size())),
                  ERROR_SUCCESS);
    }

    // Checks what the key holds under v.name: nothing when `expected` is null.
    static void Expect(HKEY key, const Value& v, const Bytes* expected, const char* label) {
        SCOPED_TRACE(std::string(label) + " " + v.name);
        DWORD type = 0;
        DWORD size = 0;
        LONG e = RegQueryValueExA(key, v.name, nullptr, &type, nullptr, &size);
        if (expected == nullptr) {
            EXPECT_EQ(e, ERROR_FILE_NOT_FOUND);
            return;
        }
        ASSERT_EQ(e, ERROR_SUCCESS);
        Bytes raw(size);
        ASSERT_EQ(RegQueryValueExA(key, v.name, nullptr, &type, raw.data(), &size), ERROR_SUCCESS);
        if (v.kind == Kind::Sealed) {
            EXPECT_EQ(type, REG_BINARY);
            Bytes plain(expected->size() + 16);
            DWORD plainSize = static_cast<DWORD>(plain.size());
            ASSERT_EQ(
                RegQueryEncryptedValue(key, v.name, nullptr, nullptr, plain.data(), &plainSize),
                ERROR_SUCCESS);
            plain.resize(plainSize);
            EXPECT_EQ(plain, *expected);
            // The secret itself appears nowhere in the stored blob.
            Bytes secret(expected->begin(), std::find(expected->begin(), expected->end(), BYTE{0}));
            if (secret.size() >= 4) {
                EXPECT_EQ(std::search(raw.begin(), raw.end(), secret.begin(), secret.end()),
                          raw.end());
            }
            return;
        }
        DWORD want = v.kind == Kind::Dword ? REG_DWORD : v.kind == Kind::Sz ? REG_SZ : REG_BINARY;
        EXPECT_EQ(type, want);
        EXPECT_EQ(raw, *expected);
    }

    TempHome home_;
};

TEST_F(RecordValues, FreshRecordsReadNothingAndWriteTheirDefaults) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.label);
        ClearHives();
        auto record = c.make();
        HKEY hive = record->Hive();
        std::string path = PathOf(*record, record->Sub());
        EXPECT_EQ(record->Read(), ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(record->Write(), ERROR_SUCCESS);
        HKEY key = Open(hive, path);
        for (const auto& v : c.values)
            Expect(key, v, v.flags & (kReadOnly | kAbsentByDefault) ? nullptr : &v.def, c.label);
        RegCloseKey(key);
    }
}

TEST_F(RecordValues, StoredValuesReadAndWriteBackUnchanged) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.label);
        ClearHives();
        auto record = c.make();
        HKEY hive = record->Hive();
        HKEY seeded = Open(hive, PathOf(*record, record->Sub()));
        for (const auto& v : c.values)
            Seed(seeded, v);
        RegCloseKey(seeded);

        ASSERT_EQ(record->Read(), ERROR_SUCCESS);
        ASSERT_EQ(record->WriteAs("copy"), ERROR_SUCCESS);
        HKEY copy = Open(hive, PathOf(*record, "copy"));
        for (const auto& v : c.values) {
            const Bytes* want = &v.sample;
            if (v.flags & kReadOnly)
                want = nullptr;
            if (v.flags & kNotReadBack)
                want = &v.def;
            Expect(copy, v, want, c.label);
        }
        RegCloseKey(copy);
    }
}

}  // namespace
