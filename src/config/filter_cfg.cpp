#include "config/filter_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"

#include <cstring>

namespace {

using IF = CBTInquiryFilterCfg;
using CF = CBTConnectFilterCfg;

constexpr CfgField<IF> kInquiryFields[] = {
    Field<IF, &IF::m_type>("Type", CfgValue::Dword),
    Field<IF, &IF::m_bdAddr>("BdAddr", CfgValue::Binary),
    Field<IF, &IF::m_bdName>("BdName", CfgValue::Binary),
    Field<IF, &IF::m_majorClass>("MajorClass", CfgValue::Dword),
    Field<IF, &IF::m_minorClass>("MinorClass", CfgValue::Dword),
};

constexpr CfgField<CF> kConnectFields[] = {
    Field<CF, &CF::m_bdAddr>("BdAddr", CfgValue::Binary),
    Field<CF, &CF::m_bdName>("BdName", CfgValue::Binary),
    Field<CF, &CF::m_majorClass>("MajorClass", CfgValue::Dword, kCfgNotCompared),
    Field<CF, &CF::m_minorClass>("MinorClass", CfgValue::Dword, kCfgNotCompared),
};

void SetDevice(BYTE* addrField, BYTE* nameField, const BYTE* address, const char* name) {
    std::memcpy(addrField, address, kDeviceAddressSize);
    std::memset(nameField, 0, kFilterNameSize);
    if (name != nullptr)
        std::memcpy(nameField, name, strnlen(name, kFilterNameSize));
}

}  // namespace

CBTInquiryFilterCfg::CBTInquiryFilterCfg(const char* sub)
    : CBTCfg(sub, kInquiryFiltersRoot),
      m_type(kByClass),
      m_bdAddr{},
      m_bdName{},
      m_majorClass(0),
      m_minorClass(0) {}

CBTInquiryFilterCfg::CBTInquiryFilterCfg(DWORD majorClass, DWORD minorClass)
    : CBTInquiryFilterCfg(nullptr) {
    m_type = kByClass;
    m_majorClass = majorClass;
    m_minorClass = minorClass;
}

CBTInquiryFilterCfg::CBTInquiryFilterCfg(const BYTE* address, const char* name)
    : CBTInquiryFilterCfg(nullptr) {
    m_type = kByDevice;
    SetDevice(m_bdAddr, m_bdName, address, name);
}

void CBTInquiryFilterCfg::ReadValues(HKEY key) {
    ReadCfgFields<IF>(key, *this, kInquiryFields);
}
void CBTInquiryFilterCfg::WriteValues(HKEY key) {
    WriteCfgFields<IF>(key, *this, kInquiryFields);
}

bool CBTInquiryFilterCfg::IsEqual(const CBTInquiryFilterCfg& other) const {
    return CfgFieldsEqual<IF>(*this, other, kInquiryFields);
}

void CBTInquiryFilterCfg::Copy(const CBTInquiryFilterCfg& other) {
    CopyCfgFields<IF>(*this, other, kInquiryFields);
}

CBTConnectFilterCfg::CBTConnectFilterCfg(const char* sub)
    : CBTCfg(sub, kConnectFiltersRoot), m_bdAddr{}, m_bdName{}, m_majorClass(0), m_minorClass(0) {}

CBTConnectFilterCfg::CBTConnectFilterCfg(const BYTE* address, const char* name)
    : CBTConnectFilterCfg(nullptr) {
    SetDevice(m_bdAddr, m_bdName, address, name);
}

void CBTConnectFilterCfg::ReadValues(HKEY key) {
    ReadCfgFields<CF>(key, *this, kConnectFields);
}
void CBTConnectFilterCfg::WriteValues(HKEY key) {
    WriteCfgFields<CF>(key, *this, kConnectFields);
}

bool CBTConnectFilterCfg::IsEqual(const CBTConnectFilterCfg& other) const {
    return CfgFieldsEqual<CF>(*this, other, kConnectFields);
}

void CBTConnectFilterCfg::Copy(const CBTConnectFilterCfg& other) {
    CopyCfgFields<CF>(*this, other, kConnectFields);
}
