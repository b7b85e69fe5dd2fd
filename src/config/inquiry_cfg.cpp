#include "config/inquiry_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"

namespace {

using I = CBTInquiryCfg;
constexpr auto D = CfgValue::Dword;

constexpr CfgField<I> kFields[] = {
    Field<I, &I::m_useInquiryFilters>("UseInquiryFilters", D),
    Field<I, &I::m_inquiryMode>("InquiryMode", D),
    Field<I, &I::m_inquiryDuration>("InquiryDuration", D, kCfgReadOnly),
    Field<I, &I::m_periodicInquiry>("PeriodicInquiry", D),
    Field<I, &I::m_periodicInquiryRetryTime>("PeriodicInquiryRetryTime", D),
    Field<I, &I::m_autoDiscovery>("AutoDiscovery", D),
    Field<I, &I::m_inquirySupportedWithConnsUp>("InquirySupportedWithConnsUp", D, kCfgReadOnly),
    Field<I, &I::m_inquiryMaxResults>("InquiryMaxResults", D, kCfgReadOnly),
    Field<I, &I::m_reportNotNamedDevices>("ReportNotNamedDevices", D),
};

}  // namespace

CBTInquiryCfg::CBTInquiryCfg()
    : CBTCfg("General", kBtConfigRoot),
      m_useInquiryFilters(0),
      m_inquiryMode(0),
      m_inquiryDuration(8),
      m_periodicInquiry(0),
      m_periodicInquiryRetryTime(600),
      m_autoDiscovery(1),
      m_inquirySupportedWithConnsUp(1),
      m_inquiryMaxResults(0),
      m_reportNotNamedDevices(0) {}

void CBTInquiryCfg::ReadValues(HKEY key) {
    ReadCfgFields<I>(key, *this, kFields);
}
void CBTInquiryCfg::WriteValues(HKEY key) {
    WriteCfgFields<I>(key, *this, kFields);
}
