// The HID description of a device as the device installation reads it: built from the device's
// HID and PnP information SDP records, written to the machine-wide key
// HKLM "Software\Kelvorn\BTConfig\HID" (which always describes the last device started).
#pragma once

#include "common/bt_result.h"
#include "stack/sdp/sdp_disc_db.h"
#include "win32/types.h"

#include <optional>
#include <string>
#include <vector>

inline constexpr char kHidDescriptionKey[] = "Software\\Kelvorn\\BTConfig\\HID";
// The installation reads at most this much report descriptor; a longer one is refused when the
// record is read, so the key never holds what nothing can read back.
inline constexpr size_t kMaxReportDescriptor = 1024;
// Language texts past ServiceName, ServiceDescription and ProviderName are numbered; the walk
// stops at the first missing one or at this bound.
inline constexpr int kMaxLanguageTexts = 64;
inline constexpr int kMaxLanguages = 32;

// "BtAttributes" bits.
inline constexpr DWORD kHidVirtualCable = 0x01;
inline constexpr DWORD kHidNormallyConnectable = 0x02;
inline constexpr DWORD kHidReconnectInitiate = 0x04;
inline constexpr DWORD kHidSdpDisable = 0x08;

struct HidLanguageText {
    std::string valueName;    // "ServiceName", "ServiceDescription", "ProviderName" or "1", "2", ...
    std::vector<BYTE> utf16;  // two bytes per character, least significant first
};

struct HidLanguage {
    WORD langId = 0;
    std::vector<HidLanguageText> texts;
};

struct HidDescription {
    BYTE addr[6] = {};
    DWORD attributes = 0;
    DWORD usage = 0;  // HIDDeviceSubclass
    DWORD majorDeviceClass = 0;
    std::vector<BYTE> reportDescriptor;
    std::vector<HidLanguage> languages;
    std::optional<DWORD> deviceVersion, parserVersion, supervisionTimeout, countryCode;
    DWORD vendorId = 0xFFFE;
    DWORD productId = 0xFFFE;
    DWORD versionNumber = 1;
};

// Reads the device's HID record (and its PnP information record, which may be null). Errors:
// 0x81000184 when the record lacks the descriptor list or the subclass, or its descriptor is
// longer than kMaxReportDescriptor. devClass: the remote device's class of device.
BtResult ReadHidDescription(const SdpDiscRecord& hid, const SdpDiscRecord* pnp, const BYTE* addr,
                            const BYTE* devClass, HidDescription& out);

// Cleans the key (its subkeys and the optional values) and writes the description. The key is
// created readable and writable only by the system and administrators. E_FAIL when the key or a
// language subkey cannot be created.
BtResult WriteHidDescription(const HidDescription& d);
