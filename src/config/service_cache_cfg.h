// CBTServiceCacheCfg: one service that the last discovery found on a device, kept machine-wide
// under the device's key (HKLM BTConfig\Devices\<address>\<index>), with the service's name both
// as the device's SDP record gives it (UTF-8) and in the user's code page.
#pragma once

#include "config/app_srv_cfg.h"
#include "config/device_address.h"

class CBTServiceCacheCfg : public CBTCfg {
  public:
    // The entry `entryName` of the device, names empty: to read an entry an iterator found.
    CBTServiceCacheCfg(const BYTE* device, const char* entryName);
    // An entry for a service that a discovery found: takes the index and the security and
    // default-connection settings of the cached entry it replaces, or a new index.
    CBTServiceCacheCfg(const BYTE* device, const char* utf8Name, DWORD uuid);
    // The same with the two settings given.
    CBTServiceCacheCfg(const BYTE* device, const char* utf8Name, DWORD uuid, DWORD security,
                       DWORD defaultConnection);
    CBTServiceCacheCfg(const CBTServiceCacheCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    // Compares the base record, the UTF-8 name, the address, UUID, security, default connection
    // and SDP attribute (not the native name); copies every field.
    BT_CFG_GROUP(CBTServiceCacheCfg, CBTCfg)

    DWORD m_uuid;
    DWORD m_security;
    DWORD m_defaultConnection;
    char m_addressText[kCfgTextSize];
    DWORD m_sdpAttr;
    char m_serviceNameUtf8[kCfgTextSize];
    char m_serviceNameNative[kCfgTextSize];

  private:
    void Prepare(const BYTE* device, const char* utf8Name, DWORD uuid, bool carryOver,
                 DWORD security, DWORD defaultConnection);
};

// Deletes every cached entry of the device. Stops at the first entry that cannot be deleted
// and returns that error; 0 when none is left.
LONG DeleteServiceCache(const BYTE* device);

// The native name of the device's cached service `uuid` named `utf8Name` (case-sensitive);
// without one, the native name of the last cached entry of that UUID when not empty, else
// utf8Name itself. `nativeName` holds kCfgTextSize bytes.
void FindCachedServiceNativeName(const BYTE* device, DWORD uuid, const char* utf8Name,
                                 char* nativeName);
// The mirror: from a native name to the cached UTF-8 name.
void FindCachedServiceName(const BYTE* device, DWORD uuid, const char* nativeName, char* utf8Name);
// Deletes the first entry, in enumeration order, with that UTF-8 name and UUID; Win32 result
// (2 when there is none).
LONG DeleteCachedService(const BYTE* device, const char* utf8Name, DWORD uuid);

// ConvertCodePage, except that a source that is empty as UTF-16 leaves the target as it was;
// a source that cannot be converted at all makes the target empty.
void ConvertNameCodePage(const char* source, UINT sourceCodePage, char* target, UINT targetCodePage,
                         int targetSize);
