// CBTCfg: the base of every configuration record. A record names its key (root + "\" + sub
// under a hive), reads its values from that key into fixed fields and writes them back; it
// holds no handle between calls. Lists of records live in numbered subkeys "0001".."0032".
#pragma once

#include "win32/registry.h"

inline constexpr size_t kCfgPathSize = 260;     // root, sub and joined paths, NUL included
inline constexpr int kMaxNumberedSubkeys = 31;  // 0001..0031 are probed; 0032 is the last made

class CBTCfg {
  public:
    CBTCfg();
    CBTCfg(const char* sub, const char* root);
    CBTCfg(const CBTCfg&) = default;
    virtual ~CBTCfg() = default;

    // Slot 0: opens the key for reading and reads the values; Win32 result.
    virtual LONG Read();
    // Slot 1: writes the values into root + "\" + sub; the record's own sub is not changed.
    virtual LONG WriteAs(const char* sub);
    // Slot 2: allocates a numbered subkey when sub is empty, then writes the values. When no
    // subkey can be allocated nothing is written and the allocation's error is returned.
    virtual LONG Write();
    virtual void ReadValues(HKEY key) = 0;
    virtual void WriteValues(HKEY key) = 0;
    virtual void SetHive(HKEY hive);

    // The comparison group of this level: hive, sub and root. Each class level that has values
    // adds a group of its own for its own type, and no level overrides another level's
    // IsEqual or Copy, so the operators of a level compare and copy exactly the values known to
    // that level and its parents.
    virtual bool IsEqual(const CBTCfg& other) const;
    virtual void Copy(const CBTCfg& other);
    virtual bool operator!=(const CBTCfg& other) const;
    virtual bool operator==(const CBTCfg& other) const;
    virtual void operator=(const CBTCfg& other);

    // Under this record's hive: the first subkey of root whose "UUID" is uuid (and, when name
    // is given, whose "Name" is name). Writes its name to sub (kCfgPathSize bytes) and returns
    // 1, or empties sub and returns 0.
    int FindSubkeyByUuid(char* sub, const char* root, DWORD uuid, const char* name) const;
    int FindServiceSubkey(char* sub, DWORD uuid, const char* name) const;
    int FindAppSubkey(char* sub, DWORD uuid, const char* name) const;
    // The same on the GUID parsed from each subkey's "GUID" text.
    int FindSubkeyByGuid(char* sub, const char* root, const GUID& guid, const char* name) const;

    const char* Root() const { return m_root; }
    const char* Sub() const { return m_sub; }
    HKEY Hive() const { return m_hive; }
    void SetRoot(const char* root);
    void SetSub(const char* sub);

  protected:
    // Joins root + "\" + sub into path (kCfgPathSize bytes); false when it does not fit.
    static bool JoinPath(char* path, const char* root, const char* sub);

    char m_root[kCfgPathSize];
    char m_sub[kCfgPathSize];
    HKEY m_hive;
};

// Allocates the numbered subkey after the highest of 0001..0031 under hive\root (gaps are not
// filled) and writes its name to sub. Only a key that this call really created is handed out:
// when it already existed (another writer took it) or cannot be made, sub is emptied and the
// error is returned.
LONG AllocateNumberedSubkey(char* sub, const char* root, HKEY hive);

// The "UUID" of HKCU root\sub; 0 when the key or the value is missing.
DWORD ReadCfgUuid(const char* sub, const char* root);
// The "Name" of HKCU root\sub into name (emptied first, at most size bytes); result of the open.
LONG ReadCfgName(const char* sub, const char* root, char* name, size_t size);
// The Name of the first application record whose UUID is uuid (the PAN classes 0x1115..0x1117
// count as LAN access 0x1102) into name (kCfgPathSize bytes); unchanged when none matches.
void FindAppNameByUuid(DWORD uuid, char* name);
// Over the service records: 1 and the first match's value, else 0.
int FindServiceUuidBySecurityId(DWORD securityId, DWORD* uuid);
int FindServiceSecurityIdByUuid(DWORD uuid, DWORD* securityId);
int FindServiceNameBySecurityId(DWORD securityId, char* name);
// Opens hive\path for writing and deletes its subkey sub (a key without subkeys).
void DeleteRegistrySubkey(const char* sub, const char* path, HKEY hive);
// The Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB with value in its first field.
void MakeBaseUuid16(WORD value, GUID* uuid);
