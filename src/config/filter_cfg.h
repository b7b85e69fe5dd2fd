// The lists that steer inquiry and connectability: CBTInquiryFilterCfg (one inquiry filter, by
// class of device or by device, under BTConfig\Filters\Inquiry) and CBTConnectFilterCfg (one
// device allowed to connect, under BTConfig\Filters\Connect). New entries take the next
// numbered subkey.
#pragma once

#include "config/app_srv_cfg.h"
#include "config/device_address.h"

inline constexpr size_t kFilterNameSize = 248;

class CBTInquiryFilterCfg : public CBTCfg {
  public:
    static constexpr DWORD kByClass = 0;
    static constexpr DWORD kByDevice = 1;

    explicit CBTInquiryFilterCfg(const char* sub);
    // A new filter by class of device (no subkey yet).
    CBTInquiryFilterCfg(DWORD majorClass, DWORD minorClass);
    // A new filter by device (no subkey yet); name may be null.
    CBTInquiryFilterCfg(const BYTE* address, const char* name);
    CBTInquiryFilterCfg(const CBTInquiryFilterCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    // Type, both classes, the address and all 248 name bytes.
    BT_CFG_GROUP(CBTInquiryFilterCfg, CBTCfg)

    DWORD m_type;
    BYTE m_bdAddr[kDeviceAddressSize];
    BYTE m_bdName[kFilterNameSize];
    DWORD m_majorClass;
    DWORD m_minorClass;
};

class CBTConnectFilterCfg : public CBTCfg {
  public:
    explicit CBTConnectFilterCfg(const char* sub);
    // A new entry for a device (no subkey yet); name may be null.
    CBTConnectFilterCfg(const BYTE* address, const char* name);
    CBTConnectFilterCfg(const CBTConnectFilterCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    // The address and all 248 name bytes only: the classes are neither compared nor copied.
    BT_CFG_GROUP(CBTConnectFilterCfg, CBTCfg)

    BYTE m_bdAddr[kDeviceAddressSize];
    BYTE m_bdName[kFilterNameSize];
    DWORD m_majorClass;
    DWORD m_minorClass;
};
