// CBTDevPerUserCfg: what the current user keeps about one remote device (HKCU
// BTConfig\Devices\<address>): the OBEX authentication user id and password and the mask of
// services the device is trusted for, all three encrypted.
#pragma once

#include "config/bt_cfg.h"
#include "config/device_address.h"

inline constexpr size_t kObexCredentialSize = 260;

class CBTDevPerUserCfg : public CBTCfg {
  public:
    explicit CBTDevPerUserCfg(const char* addressText);
    CBTDevPerUserCfg(const CBTDevPerUserCfg&) = default;

    LONG Write() override;
    // User id and password; a value that is missing or does not open leaves its field.
    void ReadValues(HKEY key) override;
    // Stores all 260 bytes of each field, with every byte after the text zeroed, so a shorter
    // or cleared credential never leaves the end of an older one in the registry.
    void WriteValues(HKEY key) override;

    // Empties both credentials, every byte of them; the caller writes the record.
    void ClearObexCredentials();

    // Reads "TrustedMaskUser" into m_trustedMask (unchanged when it cannot be read). Returns
    // the error of opening the device's key only.
    LONG ReadTrustedMask();
    // Stores the mask in the record and writes "TrustedMaskUser", creating the device's key
    // when needed. Returns the error of opening or creating the key only.
    LONG WriteTrustedMask(DWORD mask0, DWORD mask1);

    BYTE m_bdAddr[kDeviceAddressSize];
    char m_obexUserId[kObexCredentialSize];
    char m_obexPassword[kObexCredentialSize];
    DWORD m_trustedMask[2];
};

// TRUE when the current user trusts the device for every service (both mask words all ones).
BOOL IsDeviceTrustedForAllServices(const char* addressText);
// Deletes the current user's key of one device.
LONG DeletePerUserDeviceRecord(const BYTE* address);
// Deletes HKCU BTConfig\Devices with all subkeys; 1 when that succeeded, 0 when BTConfig cannot
// be opened or the deletion fails.
int DeleteAllPerUserDevices();
