#include "config/service_cache_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/reg_key.h"
#include "config/reg_values.h"
#include "win32/codepage.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using S = CBTServiceCacheCfg;

constexpr CfgField<S> kFields[] = {
    Field<S, &S::m_uuid>("UUID", CfgValue::Dword),
    Field<S, &S::m_security>("Security", CfgValue::Dword),
    Field<S, &S::m_defaultConnection>("DefaultConnection", CfgValue::Dword),
    Field<S, &S::m_sdpAttr>("SdpAttr", CfgValue::Dword),
    Field<S, &S::m_serviceNameUtf8>("ServiceNameUTF8", CfgValue::BinaryText),
    Field<S, &S::m_serviceNameNative>("ServiceNameNative", CfgValue::BinaryText),
};

void DeviceKeyPath(char* path, const BYTE* device) {
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(device, text);
    std::snprintf(path, kCfgPathSize, "%s\\%s", kDevicesRoot, text);
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Walks the device's entries in enumeration order, reading each; `visit` returns false to stop.
template <class Visit>
void ForEachEntry(const BYTE* device, Visit visit) {
    CBTServiceCacheCfgIterator it(device);
    char name[kCfgPathSize];
    while (it.Next(name)) {
        CBTServiceCacheCfg entry(device, name);
        bool read = entry.Read() == ERROR_SUCCESS;
        if (!visit(name, read, entry))
            break;
    }
}

}  // namespace

CBTServiceCacheCfg::CBTServiceCacheCfg(const BYTE* device, const char* entryName)
    : CBTCfg(entryName, kDevicesRoot),
      m_uuid(0),
      m_security(0),
      m_defaultConnection(0),
      m_addressText{},
      m_sdpAttr(0),
      m_serviceNameUtf8{},
      m_serviceNameNative{} {
    m_hive = HKEY_LOCAL_MACHINE;
    char root[kCfgPathSize];
    DeviceKeyPath(root, device);
    SetRoot(root);
    DeviceAddressToText(device, m_addressText);
}

CBTServiceCacheCfg::CBTServiceCacheCfg(const BYTE* device, const char* utf8Name, DWORD uuid)
    : CBTServiceCacheCfg(device, nullptr) {
    Prepare(device, utf8Name, uuid, true, 0, 0);
}

CBTServiceCacheCfg::CBTServiceCacheCfg(const BYTE* device, const char* utf8Name, DWORD uuid,
                                       DWORD security, DWORD defaultConnection)
    : CBTServiceCacheCfg(device, nullptr) {
    Prepare(device, utf8Name, uuid, false, security, defaultConnection);
}

void CBTServiceCacheCfg::Prepare(const BYTE* device, const char* utf8Name, DWORD uuid,
                                 bool carryOver, DWORD security, DWORD defaultConnection) {
    m_sdpAttr = 0;
    std::memset(m_serviceNameUtf8, 0, sizeof m_serviceNameUtf8);
    std::memset(m_serviceNameNative, 0, sizeof m_serviceNameNative);
    m_uuid = uuid & 0xFFFF;
    m_hive = HKEY_LOCAL_MACHINE;
    DeviceAddressToText(device, m_addressText);

    CopyText(m_serviceNameUtf8, sizeof m_serviceNameUtf8, utf8Name);
    size_t room = std::strlen(m_serviceNameUtf8) + 1;
    ConvertNameCodePage(
        m_serviceNameUtf8, CP_UTF8, m_serviceNameNative, CP_ACP,
        static_cast<int>(room < sizeof m_serviceNameNative ? room : sizeof m_serviceNameNative));

    bool useDefaultName = m_serviceNameNative[0] == '\0';
    char defaultName[kCfgTextSize] = "";
    if (useDefaultName)
        FindAppNameByUuid(m_uuid, defaultName);

    // The entry this service replaces: same UUID and a name equal to, or longer than and
    // beginning with, the new one (UTF-8 first, then native; letter case ignored).
    int index = -1;
    int highest = -1;
    DWORD carriedSecurity = 0;
    DWORD carriedDefault = 0;
    ForEachEntry(device, [&](const char* name, bool read, const CBTServiceCacheCfg& entry) {
        int number = -1;
        if (std::sscanf(name, "%d", &number) == 1 && number > highest)
            highest = number;
        if (index >= 0 || !read || entry.m_uuid != m_uuid)
            return true;
        if (strcasecmp(entry.m_serviceNameUtf8, m_serviceNameUtf8) == 0 ||
            StartsWithNoCase(entry.m_serviceNameUtf8, m_serviceNameUtf8) ||
            strcasecmp(entry.m_serviceNameNative, m_serviceNameNative) == 0 ||
            StartsWithNoCase(entry.m_serviceNameNative, m_serviceNameNative)) {
            index = number >= 0 ? number : 0;
            carriedSecurity = entry.m_security;
            carriedDefault = entry.m_defaultConnection;
        }
        return true;
    });
    // A new service takes the number after the highest in use, so that an entry is never
    // written over when the list has gaps.
    if (index < 0)
        index = highest + 1;

    if (useDefaultName)
        CopyText(m_serviceNameNative, sizeof m_serviceNameNative, defaultName);
    m_security = carryOver ? carriedSecurity : security;
    m_defaultConnection = carryOver ? carriedDefault : defaultConnection;

    char root[kCfgPathSize];
    DeviceKeyPath(root, device);
    SetRoot(root);
    char sub[16];
    std::snprintf(sub, sizeof sub, "%d", index);
    SetSub(sub);
}

void CBTServiceCacheCfg::ReadValues(HKEY key) {
    ReadCfgFields<S>(key, *this, kFields);
}

void CBTServiceCacheCfg::WriteValues(HKEY key) {
    WriteCfgFields<S>(key, *this, kFields);
}

bool CBTServiceCacheCfg::IsEqual(const CBTServiceCacheCfg& other) const {
    return CBTCfg::IsEqual(other) && std::strcmp(m_serviceNameUtf8, other.m_serviceNameUtf8) == 0 &&
           std::strcmp(m_addressText, other.m_addressText) == 0 && m_uuid == other.m_uuid &&
           m_security == other.m_security && m_defaultConnection == other.m_defaultConnection &&
           m_sdpAttr == other.m_sdpAttr;
}

void CBTServiceCacheCfg::Copy(const CBTServiceCacheCfg& other) {
    if (this == &other)
        return;
    CBTCfg::Copy(other);
    m_uuid = other.m_uuid;
    m_security = other.m_security;
    m_defaultConnection = other.m_defaultConnection;
    std::memcpy(m_addressText, other.m_addressText, sizeof m_addressText);
    m_sdpAttr = other.m_sdpAttr;
    std::memcpy(m_serviceNameUtf8, other.m_serviceNameUtf8, sizeof m_serviceNameUtf8);
    std::memcpy(m_serviceNameNative, other.m_serviceNameNative, sizeof m_serviceNameNative);
}

LONG DeleteServiceCache(const BYTE* device) {
    char path[kCfgPathSize];
    DeviceKeyPath(path, device);
    for (;;) {
        char name[kCfgPathSize];
        {
            CBTServiceCacheCfgIterator it(device);
            if (!it.Next(name))
                return ERROR_SUCCESS;
        }
        RegKey key;
        LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, key.Receive());
        if (e != ERROR_SUCCESS)
            return e;
        e = RegDeleteTreeA(key, name);
        key.Close();
        // The same entry would come first again: stop instead of trying it for ever.
        if (e != ERROR_SUCCESS)
            return e;
    }
}

namespace {

// From one form of a cached service's name to the other: the counterpart of the entry of `uuid`
// whose name in the given form equals `given`; else the last non-empty counterpart of that
// UUID; else `given` itself.
void FindCachedCounterpart(const BYTE* device, DWORD uuid, const char* given, char* out,
                           bool givenIsUtf8) {
    char remembered[kCfgTextSize] = "";
    bool found = false;
    ForEachEntry(device, [&](const char*, bool read, const CBTServiceCacheCfg& entry) {
        if (!read || entry.m_uuid != uuid)
            return true;
        const char* key = givenIsUtf8 ? entry.m_serviceNameUtf8 : entry.m_serviceNameNative;
        const char* answer = givenIsUtf8 ? entry.m_serviceNameNative : entry.m_serviceNameUtf8;
        CopyText(remembered, sizeof remembered, answer);
        if (std::strcmp(key, given) != 0)
            return true;
        found = true;
        return false;
    });
    CopyText(out, kCfgTextSize, found || remembered[0] != '\0' ? remembered : given);
}

}  // namespace

void FindCachedServiceNativeName(const BYTE* device, DWORD uuid, const char* utf8Name,
                                 char* nativeName) {
    FindCachedCounterpart(device, uuid, utf8Name, nativeName, true);
}

void FindCachedServiceName(const BYTE* device, DWORD uuid, const char* nativeName, char* utf8Name) {
    FindCachedCounterpart(device, uuid, nativeName, utf8Name, false);
}

LONG DeleteCachedService(const BYTE* device, const char* utf8Name, DWORD uuid) {
    char found[kCfgPathSize] = "";
    ForEachEntry(device, [&](const char* name, bool read, const CBTServiceCacheCfg& entry) {
        if (!read || entry.m_uuid != uuid || std::strcmp(entry.m_serviceNameUtf8, utf8Name) != 0)
            return true;
        CopyText(found, sizeof found, name);
        return false;
    });
    if (found[0] == '\0')
        return ERROR_FILE_NOT_FOUND;
    char path[kCfgPathSize];
    DeviceKeyPath(path, device);
    RegKey key;
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, key.Receive());
    if (e != ERROR_SUCCESS)
        return e;
    e = RegDeleteTreeA(key, found);
    return e;
}

void ConvertNameCodePage(const char* source, UINT sourceCodePage, char* target, UINT targetCodePage,
                         int targetSize) {
    if (target == nullptr || targetSize <= 0)
        return;
    int units =
        source != nullptr ? MultiByteToWideChar(sourceCodePage, 0, source, -1, nullptr, 0) : 0;
    if (units <= 0) {
        target[0] = '\0';
        return;
    }
    std::vector<WCHAR> wide(static_cast<size_t>(units));
    if (MultiByteToWideChar(sourceCodePage, 0, source, -1, wide.data(), units) != units) {
        target[0] = '\0';
        return;
    }
    // An empty name carries no information: the target keeps what it held.
    if (wide[0] == 0)
        return;
    if (WideCharToMultiByte(targetCodePage, 0, wide.data(), -1, target, targetSize, nullptr,
                            nullptr) == 0)
        target[0] = '\0';  // does not fit: never a cut-off character
    target[targetSize - 1] = '\0';
}
