#include "config/bt_cfg.h"

#include "config/base_uuid.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/guid_text.h"
#include "config/reg_key.h"
#include "config/reg_values.h"
#include "drivers/interface/service_class.h"

#include <cstdio>
#include <cstring>

CBTCfg::CBTCfg() : m_root{}, m_sub{}, m_hive(HKEY_CURRENT_USER) {}

CBTCfg::CBTCfg(const char* sub, const char* root) : m_root{}, m_sub{}, m_hive(HKEY_CURRENT_USER) {
    CopyText(m_sub, sizeof m_sub, sub);
    CopyText(m_root, sizeof m_root, root);
}

void CBTCfg::SetRoot(const char* root) {
    CopyText(m_root, sizeof m_root, root);
}
void CBTCfg::SetSub(const char* sub) {
    CopyText(m_sub, sizeof m_sub, sub);
}
void CBTCfg::SetHive(HKEY hive) {
    m_hive = hive;
}

bool CBTCfg::JoinPath(char* path, const char* root, const char* sub) {
    int n = std::snprintf(path, kCfgPathSize, "%s\\%s", root, sub);
    if (n < 0 || static_cast<size_t>(n) >= kCfgPathSize) {
        path[0] = '\0';
        return false;
    }
    return true;
}

LONG CBTCfg::Read() {
    char path[kCfgPathSize];
    if (!JoinPath(path, m_root, m_sub))
        return ERROR_BAD_PATHNAME;
    RegKey key;
    LONG e = RegOpenKeyExA(m_hive, path, 0, KEY_READ, key.Receive());
    if (e != ERROR_SUCCESS)
        return e;
    ReadValues(key);
    return ERROR_SUCCESS;
}

LONG CBTCfg::WriteAs(const char* sub) {
    char path[kCfgPathSize];
    if (!JoinPath(path, m_root, sub != nullptr ? sub : ""))
        return ERROR_BAD_PATHNAME;
    // The key and all its values in one transaction: a record is seen (and survives a crash)
    // whole or not at all, and a record of twenty values costs one commit instead of twenty.
    // A value that fails alone is left out as before; a database failure undoes the record and
    // is returned.
    return RegRunAtomically([&] {
        RegKey key;
        LONG e = RegCreateKeyExA(m_hive, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, key.Receive(), nullptr);
        if (e == ERROR_SUCCESS)
            WriteValues(key);
        return e;
    });
}

LONG CBTCfg::Write() {
    if (m_sub[0] == '\0') {
        LONG e = AllocateNumberedSubkey(m_sub, m_root, m_hive);
        if (e != ERROR_SUCCESS)
            return e;
    }
    return WriteAs(m_sub);
}

bool CBTCfg::IsEqual(const CBTCfg& other) const {
    return m_hive == other.m_hive && std::strcmp(m_sub, other.m_sub) == 0 &&
           std::strcmp(m_root, other.m_root) == 0;
}

void CBTCfg::Copy(const CBTCfg& other) {
    if (this == &other)
        return;
    m_hive = other.m_hive;
    std::memcpy(m_sub, other.m_sub, sizeof m_sub);
    std::memcpy(m_root, other.m_root, sizeof m_root);
}

bool CBTCfg::operator!=(const CBTCfg& other) const {
    return !IsEqual(other);
}
bool CBTCfg::operator==(const CBTCfg& other) const {
    return IsEqual(other);
}
void CBTCfg::operator=(const CBTCfg& other) {
    Copy(other);
}

namespace {

// Walks the subkeys of hive\root in enumeration order and stops at the first for which `match`
// returns true on the opened subkey. Returns 1 with its name in sub, else 0 with sub empty.
template <class Match>
int FindSubkey(HKEY hive, const char* root, char* sub, Match match) {
    sub[0] = '\0';
    RegKey rootKey;
    if (RegOpenKeyExA(hive, root, 0, KEY_READ, rootKey.Receive()) != ERROR_SUCCESS)
        return 0;
    int found = 0;
    for (DWORD i = 0; found == 0; ++i) {
        char name[kCfgPathSize];
        DWORD len = sizeof name;
        if (RegEnumKeyExA(rootKey, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        RegKey entry;
        if (RegOpenKeyExA(rootKey, name, 0, KEY_READ, entry.Receive()) != ERROR_SUCCESS)
            continue;
        if (match(entry)) {
            CopyText(sub, kCfgPathSize, name);
            found = 1;
        }
    }
    return found;
}

bool NameMatches(HKEY entry, const char* name) {
    if (name == nullptr)
        return true;
    char stored[kCfgPathSize] = "";
    ReadTextValue(entry, "Name", stored, sizeof stored);
    return std::strcmp(stored, name) == 0;
}

}  // namespace

int CBTCfg::FindSubkeyByUuid(char* sub, const char* root, DWORD uuid, const char* name) const {
    return FindSubkey(m_hive, root, sub, [&](HKEY entry) {
        DWORD stored = 0;
        ReadDwordValue(entry, "UUID", stored);
        return stored == uuid && NameMatches(entry, name);
    });
}

int CBTCfg::FindServiceSubkey(char* sub, DWORD uuid, const char* name) const {
    return FindSubkeyByUuid(sub, kServicesRoot, uuid, name);
}

int CBTCfg::FindAppSubkey(char* sub, DWORD uuid, const char* name) const {
    return FindSubkeyByUuid(sub, kApplicationsRoot, uuid, name);
}

int CBTCfg::FindSubkeyByGuid(char* sub, const char* root, const GUID& guid,
                             const char* name) const {
    return FindSubkey(m_hive, root, sub, [&](HKEY entry) {
        char text[kCfgPathSize] = "";
        ReadTextValue(entry, "GUID", text, sizeof text);
        GUID stored{};
        GuidFromText(stored, text);
        return stored == guid && NameMatches(entry, name);
    });
}

LONG AllocateNumberedSubkey(char* sub, const char* root, HKEY hive) {
    sub[0] = '\0';
    RegKey rootKey;
    LONG e = RegCreateKeyExA(hive, root, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                             rootKey.Receive(), nullptr);
    if (e != ERROR_SUCCESS)
        return e;
    int highest = 0;
    for (int i = 1; i <= kMaxNumberedSubkeys; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%4.4d", i);
        RegKey entry;
        if (RegOpenKeyExA(rootKey, number, 0, KEY_READ, entry.Receive()) == ERROR_SUCCESS)
            highest = i;
    }
    rootKey.Close();

    char number[16];
    std::snprintf(number, sizeof number, "%4.4d", highest + 1);
    char path[kCfgPathSize];
    int n = std::snprintf(path, sizeof path, "%s\\%s", root, number);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return ERROR_BAD_PATHNAME;
    RegKey made;
    DWORD disposition = 0;
    e = RegCreateKeyExA(hive, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        made.Receive(), &disposition);
    if (e != ERROR_SUCCESS)
        return e;
    made.Close();
    if (disposition != REG_CREATED_NEW_KEY)
        return ERROR_ALREADY_EXISTS;
    CopyText(sub, kCfgPathSize, number);
    return ERROR_SUCCESS;
}

DWORD ReadCfgUuid(const char* sub, const char* root) {
    char path[kCfgPathSize];
    int n = std::snprintf(path, sizeof path, "%s\\%s", root, sub);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return 0;
    RegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return 0;
    DWORD uuid = 0;
    ReadDwordValue(key, "UUID", uuid);
    return uuid;
}

LONG ReadCfgName(const char* sub, const char* root, char* name, size_t size) {
    if (size != 0)
        name[0] = '\0';
    char path[kCfgPathSize];
    int n = std::snprintf(path, sizeof path, "%s\\%s", root, sub);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return ERROR_BAD_PATHNAME;
    RegKey key;
    LONG e = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, key.Receive());
    if (e != ERROR_SUCCESS)
        return e;
    if (size != 0)
        ReadTextValue(key, "Name", name, size);
    return ERROR_SUCCESS;
}

namespace {

// Reads "UUID", "SecurityId" and "Name" of each entry under HKCU root until `visit` says stop.
template <class Visit>
void ForEachEntry(const char* root, Visit visit) {
    CBTCfgIterator it(root);
    char sub[kCfgPathSize];
    while (it.Next(sub)) {
        char path[kCfgPathSize];
        int n = std::snprintf(path, sizeof path, "%s\\%s", root, sub);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path)
            continue;
        RegKey key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
            continue;
        DWORD uuid = 0, securityId = 0;
        char name[kCfgPathSize] = "";
        ReadDwordValue(key, "UUID", uuid);
        ReadDwordValue(key, "SecurityId", securityId);
        ReadTextValue(key, "Name", name, sizeof name);
        key.Close();
        if (visit(uuid, securityId, name))
            return;
    }
}

}  // namespace

void FindAppNameByUuid(DWORD uuid, char* name) {
    if (name == nullptr)
        return;
    if (uuid == UUID_PANU || uuid == UUID_NAP || uuid == UUID_GN)
        uuid = UUID_LAN_ACCESS;
    ForEachEntry(kApplicationsRoot, [&](DWORD u, DWORD, const char* n) {
        if (u != uuid)
            return false;
        CopyText(name, kCfgPathSize, n);
        return true;
    });
}

int FindServiceUuidBySecurityId(DWORD securityId, DWORD* uuid) {
    int found = 0;
    ForEachEntry(kServicesRoot, [&](DWORD u, DWORD s, const char*) {
        if (s != securityId)
            return false;
        if (uuid != nullptr)
            *uuid = u;
        found = 1;
        return true;
    });
    return found;
}

int FindServiceSecurityIdByUuid(DWORD uuid, DWORD* securityId) {
    int found = 0;
    ForEachEntry(kServicesRoot, [&](DWORD u, DWORD s, const char*) {
        if (u != uuid)
            return false;
        if (securityId != nullptr)
            *securityId = s;
        found = 1;
        return true;
    });
    return found;
}

int FindServiceNameBySecurityId(DWORD securityId, char* name) {
    int found = 0;
    if (name != nullptr)
        name[0] = '\0';
    ForEachEntry(kServicesRoot, [&](DWORD, DWORD s, const char* n) {
        if (s != securityId)
            return false;
        if (name != nullptr)
            CopyText(name, kCfgPathSize, n);
        found = 1;
        return true;
    });
    return found;
}

void DeleteRegistrySubkey(const char* sub, const char* path, HKEY hive) {
    RegKey key;
    if (RegOpenKeyExA(hive, path, 0, KEY_WRITE, key.Receive()) != ERROR_SUCCESS)
        return;
    RegDeleteKeyA(key, sub);
}

void MakeBaseUuid16(WORD value, GUID* uuid) {
    *uuid = kBluetoothBaseUuid;
    uuid->Data1 = value;
}
