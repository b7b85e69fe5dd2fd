#include "config/app_cfg.h"

#include "drivers/interface/service_class.h"
#include "config/cfg_fields.h"
#include "config/cfg_iterator.h"
#include "config/key_store.h"
#include "config/reg_values.h"

#include <cstring>
#include <new>

namespace {

using Spp = CBTSPPAppCfg;
using Dun = CBTDUNAppCfg;
using Lap = CBTLAPAppCfg;
using Opp = CBTOPPAppCfg;
using Sync = CBTSYNCAppCfg;
using Bip = CBTBIPAppCfg;

// Each leaf's own values in the order they are read and written.
constexpr CfgField<Spp> kSppFields[] = {
    Field<Spp, &Spp::m_comPortNumber>("ComPortNumber", CfgValue::Dword),
    Field<Spp, &Spp::m_userInstalled>("UserInstalled", CfgValue::Dword),
};
constexpr CfgField<Dun> kDunFields[] = {
    Field<Dun, &Dun::m_rasConnection>("RasConnection", CfgValue::Text),
};
// The LAN access client's values around its sealed "Password".
constexpr CfgField<Lap> kLapBeforePassword[] = {
    Field<Lap, &Lap::m_userName>("UserName", CfgValue::Text),
};
constexpr CfgField<Lap> kLapAfterPassword[] = {
    Field<Lap, &Lap::m_autoconnect>("Autoconnect", CfgValue::Dword),
    Field<Lap, &Lap::m_rasConnection>("RasConnection", CfgValue::Text),
    Field<Lap, &Lap::m_enableAutoReconnect>("EnableAutoReconnect", CfgValue::Dword),
};
constexpr CfgField<Opp> kOppFields[] = {
    Field<Opp, &Opp::m_oppType>("OPPType", CfgValue::Dword),
};
constexpr CfgField<Sync> kSyncFields[] = {
    Field<Sync, &Sync::m_syncBusinessCards>("SyncBusinessCards", CfgValue::Dword),
    Field<Sync, &Sync::m_syncCalendarItems>("SyncCalendarItems", CfgValue::Dword),
    Field<Sync, &Sync::m_syncEmailMessages>("SyncEmailMessages", CfgValue::Dword),
    Field<Sync, &Sync::m_syncNotes>("SyncNotes", CfgValue::Dword),
};
constexpr CfgField<Bip> kBipFields[] = {
    Field<Bip, &Bip::m_putImageToPrinterTimeout>("PutImageToPrinterTimeout", CfgValue::Dword),
};

// The LAN access password: a sealed REG_BINARY value, or (from older configurations) plain
// REG_SZ text. A value that does not open leaves the field as it was.
void ReadPassword(HKEY key, char (&field)[kCfgTextSize]) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, "Password", nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return;
    if (type == REG_BINARY) {
        char plain[kCfgTextSize];
        DWORD room = sizeof plain;
        if (RegQueryEncryptedValue(key, "Password", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(plain), &room) == ERROR_SUCCESS) {
            size_t end = room < sizeof plain ? room : sizeof plain - 1;
            plain[end] = '\0';
            std::memcpy(field, plain, end + 1);
        }
        SecureZeroMemory(plain, sizeof plain);
    } else if (type == REG_SZ) {
        ReadTextValue(key, "Password", field, sizeof field);
    }
}

}  // namespace

// Serial port client.
CBTSPPAppCfg::CBTSPPAppCfg(const char* sub)
    : CBTAppCfg(sub), m_comPortNumber(0), m_userInstalled(0) {
    m_uuid = UUID_SERIAL_PORT;
}

CFG_LEAF_VALUE_METHODS(CBTSPPAppCfg, CBTAppCfg, kSppFields)

LONG CBTSPPAppCfg::FindByComPort(DWORD port) {
    CBTAppsCfgIterator it;
    char sub[kCfgPathSize];
    while (it.Next(sub)) {
        // Every entry is read as a serial client, whatever its class.
        CBTSPPAppCfg entry(sub);
        if (entry.ReadByName(nullptr) != ERROR_SUCCESS)
            continue;
        if (entry.m_comPortNumber == port) {
            CBTSPPAppCfg::Copy(entry);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// Dial-up client.
CBTDUNAppCfg::CBTDUNAppCfg(const char* sub) : CBTSPPAppCfg(sub), m_rasConnection{} {
    m_uuid = UUID_DIALUP;
    m_comPortNumber = 0;
}

CFG_LEAF_VALUE_METHODS(CBTDUNAppCfg, CBTSPPAppCfg, kDunFields)

// LAN access client.
CBTLAPAppCfg::CBTLAPAppCfg(const char* sub)
    : CBTSPPAppCfg(sub),
      m_userName{},
      m_password{},
      m_autoconnect(1),
      m_rasConnection{},
      m_enableAutoReconnect(0) {
    m_uuid = UUID_LAN_ACCESS;
    m_comPortNumber = 0;
}
CBTLAPAppCfg::~CBTLAPAppCfg() {
    SecureZeroMemory(m_password, sizeof m_password);
}

void CBTLAPAppCfg::ReadValues(HKEY key) {
    CBTSPPAppCfg::ReadValues(key);
    ReadCfgFields<Lap>(key, *this, kLapBeforePassword);
    ReadPassword(key, m_password);
    ReadCfgFields<Lap>(key, *this, kLapAfterPassword);
}
void CBTLAPAppCfg::WriteValues(HKEY key) {
    CBTSPPAppCfg::WriteValues(key);
    WriteCfgFields<Lap>(key, *this, kLapBeforePassword);
    RegSetEncryptedValue(key, "Password", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_password),
                         static_cast<DWORD>(strnlen(m_password, sizeof m_password - 1) + 1));
    WriteCfgFields<Lap>(key, *this, kLapAfterPassword);
}
bool CBTLAPAppCfg::IsEqual(const CBTLAPAppCfg& o) const {
    return CfgFieldsEqual<Lap>(*this, o, kLapBeforePassword) &&
           std::strcmp(m_password, o.m_password) == 0 &&
           CfgFieldsEqual<Lap>(*this, o, kLapAfterPassword) && CBTSPPAppCfg::IsEqual(o);
}
void CBTLAPAppCfg::Copy(const CBTLAPAppCfg& o) {
    CBTSPPAppCfg::Copy(o);
    CopyCfgFields<Lap>(*this, o, kLapBeforePassword);
    std::memcpy(m_password, o.m_password, sizeof m_password);
    CopyCfgFields<Lap>(*this, o, kLapAfterPassword);
}

// Fax client.
CBTFAXAppCfg::CBTFAXAppCfg(const char* sub) : CBTSPPAppCfg(sub) {
    m_uuid = UUID_FAX;
    m_comPortNumber = 0;
}

// Object push client.
CBTOPPAppCfg::CBTOPPAppCfg(const char* sub) : CBTAppCfg(sub), m_oppType(0) {
    m_uuid = UUID_OBJECT_PUSH;
}

CBTOPPAppCfg& CBTOPPAppCfg::operator=(const CBTOPPAppCfg& o) {
    CBTAppCfg::operator=(o);
    CopyCfgFields<Opp>(*this, o, kOppFields);
    return *this;
}
CFG_LEAF_READ_WRITE_METHODS(CBTOPPAppCfg, CBTAppCfg, kOppFields)

// Synchronisation client.
CBTSYNCAppCfg::CBTSYNCAppCfg()
    : CBTAppCfg(nullptr),
      m_syncNotes(0),
      m_syncEmailMessages(0),
      m_syncCalendarItems(0),
      m_syncBusinessCards(0) {
    m_uuid = UUID_IRMC_SYNC;
}

CBTSYNCAppCfg& CBTSYNCAppCfg::operator=(const CBTSYNCAppCfg& o) {
    CBTAppCfg::operator=(o);
    CopyCfgFields<Sync>(*this, o, kSyncFields);
    return *this;
}
CFG_LEAF_READ_WRITE_METHODS(CBTSYNCAppCfg, CBTAppCfg, kSyncFields)

// Imaging client.
CBTBIPAppCfg::CBTBIPAppCfg(const char* sub) : CBTAppCfg(sub), m_putImageToPrinterTimeout(0) {
    m_uuid = UUID_IMAGING_RESPONDER;
}

CFG_LEAF_READ_WRITE_METHODS(CBTBIPAppCfg, CBTAppCfg, kBipFields)

CBTAppCfg* CreateAppCfgByUuid(DWORD uuid) {
    CBTAppCfg* made = nullptr;
    switch (uuid) {
        case UUID_SERIAL_PORT:
            made = new (std::nothrow) CBTSPPAppCfg(nullptr);
            break;
        case UUID_LAN_ACCESS:
        case UUID_PANU:
        case UUID_NAP:
        case UUID_GN:
            made = new (std::nothrow) CBTLAPAppCfg(nullptr);
            break;
        case UUID_DIALUP:
            made = new (std::nothrow) CBTDUNAppCfg(nullptr);
            break;
        case UUID_IRMC_SYNC:
        case UUID_IRMC_SYNC_COMMAND:
            made = new (std::nothrow) CBTSYNCAppCfg();
            break;
        case UUID_OBJECT_PUSH:
            made = new (std::nothrow) CBTOPPAppCfg(nullptr);
            break;
        case UUID_FAX:
            made = new (std::nothrow) CBTFAXAppCfg(nullptr);
            break;
        default:
            made = new (std::nothrow) CBTAppCfg(nullptr);
            break;
    }
    if (made != nullptr)
        made->SetRoot(kConnectionsRoot);
    return made;
}
