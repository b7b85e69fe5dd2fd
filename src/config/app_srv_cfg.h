// The part of the configuration records shared by local services (CBTServiceCfg, under
// Services) and client applications (CBTAppCfg, under Applications).
#pragma once

#include "config/bt_cfg.h"
#include "config/cfg_paths.h"
#include "config/guid_text.h"

inline constexpr size_t kCfgTextSize = 260;
inline constexpr size_t kCfgDescriptionSize = 1040;
inline constexpr size_t kCfgGuidTextSize = 40;

// Declares the comparison group of a class level: IsEqual and Copy for its own type and the
// operators that call them, with the groups of the levels above kept visible.
#define BT_CFG_GROUP(Class, Parent)                     \
    using Parent::IsEqual;                              \
    using Parent::Copy;                                 \
    using Parent::operator!=;                           \
    using Parent::operator==;                           \
    using Parent::operator=;                            \
    virtual bool IsEqual(const Class& other) const;     \
    virtual void Copy(const Class& other);              \
    virtual bool operator!=(const Class& other) const { \
        return !IsEqual(other);                         \
    }                                                   \
    virtual bool operator==(const Class& other) const { \
        return IsEqual(other);                          \
    }                                                   \
    virtual void operator=(const Class& other) {        \
        Copy(other);                                    \
    }

class CBTAppSrvCfg : public CBTCfg {
  public:
    CBTAppSrvCfg(const char* sub, const char* root);
    CBTAppSrvCfg(const CBTAppSrvCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTAppSrvCfg, CBTCfg)

    DWORD m_uuid;
    GUID m_guid;
    DWORD m_authorization;
    DWORD m_authentication;
    DWORD m_encryption;
    DWORD m_securityId;
    char m_name[kCfgTextSize];
    char m_statusDll[kCfgTextSize];
    char m_propertiesDll[kCfgTextSize];
    char m_guidText[kCfgGuidTextSize];
    char m_description[kCfgDescriptionSize];
    DWORD m_installOnDemand;

  protected:
    // How a leaf finds its key: with sub known it reads it; otherwise it takes the first entry
    // of familyRoot whose "UUID" is uuid (and "Name" is name, when given), keeps that subkey and
    // reads it; 2 when there is none, leaving the record as it was.
    LONG ReadFirstOfKind(const char* familyRoot, DWORD uuid, const char* name);
};

class CBTServiceCfg : public CBTAppSrvCfg {
  public:
    explicit CBTServiceCfg(const char* sub);
    CBTServiceCfg(const CBTServiceCfg&) = default;

    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    BT_CFG_GROUP(CBTServiceCfg, CBTAppSrvCfg)

    DWORD m_auto;

  protected:
    LONG ReadService(DWORD uuid, const char* name = nullptr) {
        return ReadFirstOfKind(kServicesRoot, uuid, name);
    }
};

class CBTAppCfg : public CBTAppSrvCfg {
  public:
    explicit CBTAppCfg(const char* sub);
    CBTAppCfg(const CBTAppCfg&) = default;
    BT_CFG_GROUP(CBTAppCfg, CBTAppSrvCfg)

  protected:
    LONG ReadApp(DWORD uuid, const char* name = nullptr) {
        return ReadFirstOfKind(kApplicationsRoot, uuid, name);
    }
};
