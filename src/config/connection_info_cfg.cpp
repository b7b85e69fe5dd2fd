#include "config/connection_info_cfg.h"

#include "drivers/interface/service_class.h"
#include "config/app_cfg.h"
#include "config/cfg_fields.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/guid_text.h"
#include "config/reg_key.h"
#include "config/reg_values.h"
#include "config/service_cache_cfg.h"
#include "win32/codepage.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using C = CBTConnectionInfoCfg;

constexpr CfgField<C> kFields[] = {
    Field<C, &C::m_bdAddr>("BDAddress", CfgValue::Binary),
    Field<C, &C::m_devClass>("BDDevClass", CfgValue::Binary),
    Field<C, &C::m_bdName>("BDName", CfgValue::BinaryText),
    Field<C, &C::m_defaultConnection>("DefaultConnection", CfgValue::Dword),
    Field<C, &C::m_flags>("Flags", CfgValue::Dword),
};

// Walks the readable connections in enumeration order; `visit` returns false to
// stop.
template <class Visit>
void ForEachConnection(Visit visit) {
    CBTConnectionInfoCfgIterator it;
    char name[kCfgPathSize];
    while (it.Next(name)) {
        CBTConnectionInfoCfg connection(name);
        if (connection.Read() != ERROR_SUCCESS)
            continue;
        if (!visit(connection))
            break;
    }
}

// The stored name of the first readable connection named `name` (letter case
// ignored) into `found`; false when there is none.
bool FindConnection(const char* name, char* found) {
    bool hit = false;
    ForEachConnection([&](const CBTConnectionInfoCfg& connection) {
        if (strcasecmp(connection.Sub(), name) != 0)
            return true;
        CopyText(found, kCfgPathSize, connection.Sub());
        hit = true;
        return false;
    });
    return hit;
}

// Copies every value and, recursively, every subkey of `from` into `to`.
LONG CopyKeyTree(HKEY from, HKEY to) {
    std::vector<BYTE> data;
    for (DWORD i = 0;; ++i) {
        char valueName[kMaxRegValueNameLength + 1];
        DWORD nameLength = sizeof valueName;
        DWORD type = 0;
        DWORD size = 0;
        LONG e = RegEnumValueA(from, i, valueName, &nameLength, nullptr, &type, nullptr, &size);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS)
            return e;
        data.resize(size);
        e = RegQueryValueExA(from, valueName, nullptr, &type, data.data(), &size);
        if (e != ERROR_SUCCESS)
            return e;
        e = RegSetValueExA(to, valueName, 0, type, data.data(), size);
        if (e != ERROR_SUCCESS)
            return e;
    }
    for (DWORD i = 0;; ++i) {
        char subName[kCfgPathSize];
        DWORD nameLength = sizeof subName;
        LONG e = RegEnumKeyExA(from, i, subName, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS)
            return e;
        RegKey fromSub;
        RegKey toSub;
        e = RegOpenKeyExA(from, subName, 0, KEY_READ, fromSub.Receive());
        if (e != ERROR_SUCCESS)
            return e;
        e = RegCreateKeyExA(to, subName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, toSub.Receive(), nullptr);
        if (e == ERROR_SUCCESS)
            e = CopyKeyTree(fromSub, toSub);
        if (e != ERROR_SUCCESS)
            return e;
    }
    return ERROR_SUCCESS;
}

// Fills a new connection's application part from the current user's application
// record of the service class; the connection keeps its own key.
void FillFromUserApp(CBTAppCfg& app, DWORD serviceClass, const char* serviceName, DWORD number,
                     DWORD& defaultConnection);

}  // namespace

CBTConnectionInfoCfg::CBTConnectionInfoCfg(const char* name)
    : CBTCfg(name, kConnectionsRoot),
      m_bdAddr{},
      m_devClass{},
      m_bdName{},
      m_defaultConnection(0),
      m_flags(0) {}

CBTConnectionInfoCfg::CBTConnectionInfoCfg(const char* name, const char* serviceName,
                                           const GUID& serviceGuid, const BYTE* address,
                                           const BYTE* devClass, const char* deviceName,
                                           DWORD defaultConnection)
    : CBTConnectionInfoCfg(name) {
    m_app.reset(CreateAppCfgByUuid(serviceGuid.Data1));
    if (m_app) {
        CopyText(m_app->m_name, sizeof m_app->m_name, serviceName);
        m_app->m_uuid = serviceGuid.Data1;
        m_app->m_guid = serviceGuid;
        GuidToText(serviceGuid, m_app->m_guidText);
    }
    std::memcpy(m_bdAddr, address, sizeof m_bdAddr);
    std::memcpy(m_devClass, devClass, sizeof m_devClass);
    CopyText(m_bdName, sizeof m_bdName, deviceName);
    m_defaultConnection = defaultConnection;
    m_flags = 0;
}

CBTConnectionInfoCfg::~CBTConnectionInfoCfg() = default;

void CBTConnectionInfoCfg::ReadValues(HKEY key) {
    if (!m_app) {
        DWORD uuid = 0;
        ReadDwordValue(key, "UUID", uuid);
        m_app.reset(CreateAppCfgByUuid(uuid));
    }
    if (m_app) {
        m_app->SetSub(m_sub);
        m_app->ReadValues(key);
    }
    ReadCfgFields<C>(key, *this, kFields);
}

void CBTConnectionInfoCfg::WriteValues(HKEY key) {
    if (m_app) {
        m_app->SetSub(m_sub);
        m_app->WriteValues(key);
    }
    WriteCfgFields<C>(key, *this, kFields);
}

bool CBTConnectionInfoCfg::IsEqual(const CBTConnectionInfoCfg& other) const {
    if (!m_app || !other.m_app) {
        if (m_app || other.m_app)
            return false;
    } else if (!m_app->IsEqual(static_cast<const CBTAppCfg&>(*other.m_app))) {
        return false;
    }
    return CBTCfg::IsEqual(other) && CfgFieldsEqual<C>(*this, other, kFields);
}

void CBTConnectionInfoCfg::Copy(const CBTConnectionInfoCfg& other) {
    if (this == &other)
        return;
    if (other.m_app) {
        if (!m_app)
            m_app.reset(CreateAppCfgByUuid(other.m_app->m_uuid));
        if (m_app)
            *m_app = static_cast<const CBTAppCfg&>(*other.m_app);
    }
    CBTCfg::Copy(other);
    CopyCfgFields<C>(*this, other, kFields);
}

int DeleteConnection(const char* name) {
    char found[kCfgPathSize];
    if (name == nullptr || !FindConnection(name, found))
        return 0;
    RegKey root;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kConnectionsRoot, 0, KEY_WRITE, root.Receive()) !=
        ERROR_SUCCESS)
        return 0;
    LONG e = RegDeleteTreeA(root, found);
    return e == ERROR_SUCCESS ? 1 : 0;
}

int RenameConnection(const char* oldName, const char* newName) {
    if (oldName == nullptr || newName == nullptr || strcasecmp(oldName, newName) == 0)
        return 0;
    char found[kCfgPathSize];
    if (!FindConnection(oldName, found))
        return 0;
    char target[kConnectionNameMax + 1];
    CopyText(target, sizeof target, newName);
    if (target[0] == '\0' || strcasecmp(target, found) == 0)
        return 0;

    RegKey root;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kConnectionsRoot, 0, KEY_ALL_ACCESS, root.Receive()) !=
        ERROR_SUCCESS)
        return 0;
    RegKey from;
    RegKey to;
    DWORD disposition = 0;
    LONG e = RegOpenKeyExA(root, found, 0, KEY_READ, from.Receive());
    if (e == ERROR_SUCCESS)
        e = RegCreateKeyExA(root, target, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, to.Receive(), &disposition);
    if (e == ERROR_SUCCESS && disposition != REG_CREATED_NEW_KEY) {
        // Another connection (or a stray key) already has the name: never write
        // over it.
        to.Close();
        e = ERROR_ALREADY_EXISTS;
    }
    if (e == ERROR_SUCCESS)
        e = CopyKeyTree(from, to);
    // The copy's source goes next: let go of both keys first.
    to.Close();
    from.Close();
    if (e == ERROR_SUCCESS) {
        e = RegDeleteTreeA(root, found);
    } else if (disposition == REG_CREATED_NEW_KEY) {
        RegDeleteTreeA(root, target);  // a half-made copy must not stand beside the original
    }
    return e == ERROR_SUCCESS ? 1 : 0;
}

int IsConnectionNameFree(const char* name) {
    char found[kCfgPathSize];
    return name != nullptr && FindConnection(name, found) ? 0 : 1;
}

void MakeUniqueConnectionName(const char* deviceName, const char* serviceName, char* out,
                              BOOL deviceNameIsUtf8) {
    char device[kConnectionDeviceNameSize] = "";
    if (deviceNameIsUtf8)
        ConvertNameCodePage(deviceName != nullptr ? deviceName : "", CP_UTF8, device, CP_ACP,
                            sizeof device);
    else
        CopyText(device, sizeof device, deviceName);
    device[63] = '\0';
    char service[32];
    CopyText(service, sizeof service, serviceName);

    std::snprintf(out, kCfgTextSize, "%s %s", device, service);
    for (int n = 1; !IsConnectionNameFree(out) && n > 0; ++n)
        std::snprintf(out, kCfgTextSize, "%s %s(%d)", device, service, n);
}

LONG CreateConnection(const char* name, const char* serviceName, DWORD serviceClass,
                      const BYTE* address, const BYTE* devClass, const char* utf8DeviceName,
                      DWORD defaultConnection, DWORD number) {
    GUID guid{};
    MakeBaseUuid16(static_cast<WORD>(serviceClass), &guid);
    char connectionName[kCfgTextSize];
    CopyText(connectionName, sizeof connectionName, name);
    if (!IsConnectionNameFree(connectionName))
        MakeUniqueConnectionName(utf8DeviceName, serviceName, connectionName, TRUE);

    CBTConnectionInfoCfg connection(connectionName, serviceName, guid, address, devClass,
                                    utf8DeviceName, defaultConnection);
    if (connection.App() == nullptr)
        return ERROR_OUTOFMEMORY;
    FillFromUserApp(*connection.App(), serviceClass, serviceName, number,
                    connection.m_defaultConnection);
    CopyText(connection.App()->m_name, sizeof connection.App()->m_name, serviceName);
    return connection.Write();
}

int ConnectionExistsForService(const BYTE* address, const char* serviceName, DWORD number) {
    int exists = 0;
    ForEachConnection([&](const CBTConnectionInfoCfg& connection) {
        const CBTAppCfg* app = connection.App();
        if (app == nullptr || std::memcmp(connection.m_bdAddr, address, kDeviceAddressSize) != 0 ||
            std::strcmp(app->m_name, serviceName) != 0)
            return true;
        if (auto opp = dynamic_cast<const CBTOPPAppCfg*>(app); opp && opp->m_oppType != number)
            return true;
        exists = 1;
        return false;
    });
    return exists;
}

int UpdateConnectionDeviceInfo(const BYTE* address, const BYTE* devClass, const char* deviceName) {
    std::vector<std::string> names;
    ForEachConnection([&](const CBTConnectionInfoCfg& connection) {
        if (std::memcmp(connection.m_bdAddr, address, kDeviceAddressSize) == 0)
            names.emplace_back(connection.Sub());
        return true;
    });
    for (const auto& name : names) {
        CBTConnectionInfoCfg connection(name.c_str());
        if (connection.Read() != ERROR_SUCCESS)
            continue;
        std::memcpy(connection.m_devClass, devClass, sizeof connection.m_devClass);
        CopyText(connection.m_bdName, sizeof connection.m_bdName, deviceName);
        connection.Write();
    }
    return 1;
}

namespace {

// Reads the user's record of the leaf class L (found by its own lookup) and
// assigns it to the connection's application part, which is of the same class.
template <class L>
bool AssignFromUser(CBTAppCfg& app, L& user, LONG readResult) {
    auto target = dynamic_cast<L*>(&app);
    if (target == nullptr || readResult != ERROR_SUCCESS)
        return false;
    *target = user;
    return true;
}

void FillFromUserApp(CBTAppCfg& app, DWORD serviceClass, const char* serviceName, DWORD number,
                     DWORD& defaultConnection) {
    switch (serviceClass) {
        case UUID_SERIAL_PORT: {
            CBTSPPAppCfg user(nullptr);
            AssignFromUser(app, user, user.ReadByName(serviceName));
            break;
        }
        case UUID_LAN_ACCESS:
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN: {
            CBTLAPAppCfg user(nullptr);
            AssignFromUser(app, user, user.ReadByUuid(UUID_LAN_ACCESS));
            break;
        }
        case UUID_DIALUP: {
            CBTDUNAppCfg user(nullptr);
            AssignFromUser(app, user, user.Read());
            break;
        }
        case UUID_FAX: {
            CBTFAXAppCfg user(nullptr);
            AssignFromUser(app, user, user.Read());
            break;
        }
        case UUID_IRMC_SYNC:
        case UUID_IRMC_SYNC_COMMAND: {
            CBTSYNCAppCfg user;
            AssignFromUser(app, user, user.Read());
            break;
        }
        case UUID_OBJECT_PUSH: {
            CBTOPPAppCfg user(nullptr);
            AssignFromUser(app, user, user.Read());
            if (auto opp = dynamic_cast<CBTOPPAppCfg*>(&app))
                opp->m_oppType = number;
            break;
        }
        default: {
            char sub[kCfgPathSize];
            if (app.FindAppSubkey(sub, serviceClass, nullptr)) {
                CBTAppCfg user(sub);
                if (user.Read() == ERROR_SUCCESS)
                    app = user;
            }
            if (serviceClass == UUID_FILE_TRANSFER)
                defaultConnection = 0;
            break;
        }
    }
    // The assignment brought the user record's key along; the part belongs to the
    // connection.
    app.SetRoot(kConnectionsRoot);
}

}  // namespace
