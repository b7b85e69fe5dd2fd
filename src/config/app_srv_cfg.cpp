#include "config/app_srv_cfg.h"

#include "config/cfg_paths.h"
#include "config/reg_values.h"

#include <cstring>

CBTAppSrvCfg::CBTAppSrvCfg(const char* sub, const char* root)
    : CBTCfg(sub, root),
      m_uuid(0),
      m_guid{},
      m_authorization(0),
      m_authentication(0),
      m_encryption(0),
      m_securityId(0),
      m_name{},
      m_statusDll{},
      m_propertiesDll{},
      m_guidText{},
      m_description{},
      m_installOnDemand(1) {}

void CBTAppSrvCfg::ReadValues(HKEY key) {
    ReadDwordValue(key, "UUID", m_uuid);
    ReadDwordValue(key, "Authorization", m_authorization);
    ReadDwordValue(key, "Authentication", m_authentication);
    ReadDwordValue(key, "Encryption", m_encryption);
    ReadDwordValue(key, "SecurityId", m_securityId);
    ReadTextValue(key, "Name", m_name, sizeof m_name);
    ReadTextValue(key, "StatusDll", m_statusDll, sizeof m_statusDll);
    ReadTextValue(key, "PropertiesDll", m_propertiesDll, sizeof m_propertiesDll);
    if (ReadTextValue(key, "GUID", m_guidText, sizeof m_guidText) == ERROR_SUCCESS)
        GuidFromText(m_guid, m_guidText);
    if (ReadTextValue(key, "Description", m_description, sizeof m_description) != ERROR_SUCCESS)
        m_description[0] = '\0';
    ReadDwordValue(key, "InstallOnDemand", m_installOnDemand);
}

void CBTAppSrvCfg::WriteValues(HKEY key) {
    WriteDwordValue(key, "UUID", m_uuid);
    WriteDwordValue(key, "Authorization", m_authorization);
    WriteDwordValue(key, "Authentication", m_authentication);
    WriteDwordValue(key, "Encryption", m_encryption);
    WriteDwordValue(key, "SecurityId", m_securityId);
    WriteTextValue(key, "Name", m_name);
    WriteTextValue(key, "GUID", m_guidText);
    WriteTextValue(key, "StatusDll", m_statusDll);
    WriteTextValue(key, "PropertiesDll", m_propertiesDll);
    WriteTextValue(key, "Description", m_description);
    WriteDwordValue(key, "InstallOnDemand", m_installOnDemand);
}

bool CBTAppSrvCfg::IsEqual(const CBTAppSrvCfg& o) const {
    return m_uuid == o.m_uuid && m_authorization == o.m_authorization &&
           m_authentication == o.m_authentication && m_encryption == o.m_encryption &&
           m_securityId == o.m_securityId && m_guid == o.m_guid &&
           std::strcmp(m_name, o.m_name) == 0 && std::strcmp(m_description, o.m_description) == 0 &&
           CBTCfg::IsEqual(o);
}

void CBTAppSrvCfg::Copy(const CBTAppSrvCfg& o) {
    if (this == &o)
        return;
    CBTCfg::Copy(o);
    m_uuid = o.m_uuid;
    m_authorization = o.m_authorization;
    m_authentication = o.m_authentication;
    m_encryption = o.m_encryption;
    m_securityId = o.m_securityId;
    m_guid = o.m_guid;
    std::memcpy(m_name, o.m_name, sizeof m_name);
    std::memcpy(m_guidText, o.m_guidText, sizeof m_guidText);
    std::memcpy(m_propertiesDll, o.m_propertiesDll, sizeof m_propertiesDll);
    std::memcpy(m_description, o.m_description, sizeof m_description);
    std::memcpy(m_statusDll, o.m_statusDll, sizeof m_statusDll);
    // InstallOnDemand stays: it is not part of a record's identity.
}

LONG CBTAppSrvCfg::ReadFirstOfKind(const char* familyRoot, DWORD uuid, const char* name) {
    if (m_sub[0] == '\0') {
        char found[kCfgPathSize];
        if (!FindSubkeyByUuid(found, familyRoot, uuid, name))
            return ERROR_FILE_NOT_FOUND;
        SetSub(found);
    }
    return CBTCfg::Read();
}

CBTServiceCfg::CBTServiceCfg(const char* sub) : CBTAppSrvCfg(sub, kServicesRoot), m_auto(0) {
    m_authorization = 1;
    m_authentication = 1;
    m_encryption = 1;
}

void CBTServiceCfg::ReadValues(HKEY key) {
    CBTAppSrvCfg::ReadValues(key);
    ReadDwordValue(key, "Auto", m_auto);
}

void CBTServiceCfg::WriteValues(HKEY key) {
    CBTAppSrvCfg::WriteValues(key);
    WriteDwordValue(key, "Auto", m_auto);
}

bool CBTServiceCfg::IsEqual(const CBTServiceCfg& o) const {
    return m_auto == o.m_auto && CBTAppSrvCfg::IsEqual(o);
}

void CBTServiceCfg::Copy(const CBTServiceCfg& o) {
    CBTAppSrvCfg::Copy(o);
    m_auto = o.m_auto;
}

CBTAppCfg::CBTAppCfg(const char* sub) : CBTAppSrvCfg(sub, kApplicationsRoot) {
    m_authentication = 1;
    m_encryption = 1;
    m_authorization = 0;
}

bool CBTAppCfg::IsEqual(const CBTAppCfg& o) const {
    return CBTAppSrvCfg::IsEqual(o);
}
void CBTAppCfg::Copy(const CBTAppCfg& o) {
    CBTAppSrvCfg::Copy(o);
}
