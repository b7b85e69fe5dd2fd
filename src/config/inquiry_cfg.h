// CBTInquiryCfg: the inquiry settings, kept beside the general settings in BTConfig\General.
#pragma once

#include "config/bt_cfg.h"

class CBTInquiryCfg : public CBTCfg {
  public:
    CBTInquiryCfg();
    CBTInquiryCfg(const CBTInquiryCfg&) = default;

    // InquiryDuration, InquirySupportedWithConnsUp and InquiryMaxResults are read only: the
    // record never writes them, so they keep what the installation put there.
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;

    DWORD m_useInquiryFilters;
    DWORD m_inquiryMode;
    DWORD m_inquiryDuration;
    DWORD m_periodicInquiry;
    DWORD m_periodicInquiryRetryTime;
    DWORD m_autoDiscovery;
    DWORD m_inquirySupportedWithConnsUp;
    DWORD m_inquiryMaxResults;
    DWORD m_reportNotNamedDevices;
};
