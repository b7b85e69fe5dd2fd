// CBTCfgIterator: walks the subkey names of one list of records. It opens the list's key at the
// first Next or Count and keeps it open until it is destroyed; deleting entries meanwhile
// shifts the later ones to lower indexes, as the registry does.
#pragma once

#include "config/bt_cfg.h"
#include "config/cfg_paths.h"
#include "config/reg_key.h"

class CBTCfgIterator {
  public:
    explicit CBTCfgIterator(const char* root);
    virtual ~CBTCfgIterator();
    CBTCfgIterator(const CBTCfgIterator&) = delete;
    CBTCfgIterator& operator=(const CBTCfgIterator&) = delete;

    // 1 and the next subkey name (kCfgPathSize bytes), or 0 at the end or when the root cannot
    // be opened (a later call tries to open it again).
    int Next(char* sub);
    // 1 and the next name parsed as a decimal number ("%d"; a name that is no number leaves
    // number unchanged), or 0 at the end.
    int NextNumber(int* number);
    // The number of subkeys of the root (0 when it cannot be opened); does not move Next.
    DWORD Count();

  protected:
    bool OpenRoot();

    char m_root[kCfgPathSize];
    RegKey m_key;
    DWORD m_index;
    HKEY m_hive;
};

class CBTServiceCfgIterator : public CBTCfgIterator {
  public:
    CBTServiceCfgIterator() : CBTCfgIterator(kServicesRoot) {}
};

class CBTAppsCfgIterator : public CBTCfgIterator {
  public:
    CBTAppsCfgIterator() : CBTCfgIterator(kApplicationsRoot) {}
};

class CBTConnectionInfoCfgIterator : public CBTCfgIterator {
  public:
    CBTConnectionInfoCfgIterator() : CBTCfgIterator(kConnectionsRoot) {}
};

class CBTAutoConnectIterator : public CBTCfgIterator {
  public:
    CBTAutoConnectIterator() : CBTCfgIterator(kAutoConnectRoot) {}
};

class CBTInquiryFilterCfgIterator : public CBTCfgIterator {
  public:
    CBTInquiryFilterCfgIterator() : CBTCfgIterator(kInquiryFiltersRoot) {}
};

class CBTConnectFilterCfgIterator : public CBTCfgIterator {
  public:
    CBTConnectFilterCfgIterator() : CBTCfgIterator(kConnectFiltersRoot) {}
};

class CBTInstalledPimCfgIterator : public CBTCfgIterator {
  public:
    CBTInstalledPimCfgIterator() : CBTCfgIterator(kInstalledPimsRoot) {}
};

class CBTDevCfgIterator : public CBTCfgIterator {
  public:
    CBTDevCfgIterator() : CBTCfgIterator(kDevicesRoot) { m_hive = HKEY_LOCAL_MACHINE; }
};

// The cached service entries of one device: Devices\<aa:bb:cc:dd:ee:ff> (HKLM).
class CBTServiceCacheCfgIterator : public CBTCfgIterator {
  public:
    explicit CBTServiceCacheCfgIterator(const BYTE address[6]);
};

class CBTCustomAppsCfgIterator : public CBTCfgIterator {
  public:
    CBTCustomAppsCfgIterator() : CBTCfgIterator(kCustomAppsRoot) { m_hive = HKEY_LOCAL_MACHINE; }
};
