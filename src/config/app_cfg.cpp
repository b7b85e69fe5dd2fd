#include "config/app_cfg.h"

#include "config/cfg_iterator.h"
#include "config/key_store.h"
#include "config/reg_values.h"

#include <cstring>
#include <new>

namespace {

bool SameText(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

template <size_t N>
void CopyField(char (&to)[N], const char (&from)[N]) {
    std::memcpy(to, from, N);
}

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
    m_uuid = 0x1101;
}
void CBTSPPAppCfg::ReadValues(HKEY key) {
    CBTAppCfg::ReadValues(key);
    ReadDwordValue(key, "ComPortNumber", m_comPortNumber);
    ReadDwordValue(key, "UserInstalled", m_userInstalled);
}
void CBTSPPAppCfg::WriteValues(HKEY key) {
    CBTAppCfg::WriteValues(key);
    WriteDwordValue(key, "ComPortNumber", m_comPortNumber);
    WriteDwordValue(key, "UserInstalled", m_userInstalled);
}
bool CBTSPPAppCfg::IsEqual(const CBTSPPAppCfg& o) const {
    return m_comPortNumber == o.m_comPortNumber && m_userInstalled == o.m_userInstalled &&
           CBTAppCfg::IsEqual(o);
}
void CBTSPPAppCfg::Copy(const CBTSPPAppCfg& o) {
    CBTAppCfg::Copy(o);
    m_comPortNumber = o.m_comPortNumber;
    m_userInstalled = o.m_userInstalled;
}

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
    m_uuid = 0x1103;
    m_comPortNumber = 0;
}
void CBTDUNAppCfg::ReadValues(HKEY key) {
    CBTSPPAppCfg::ReadValues(key);
    ReadTextValue(key, "RasConnection", m_rasConnection, sizeof m_rasConnection);
}
void CBTDUNAppCfg::WriteValues(HKEY key) {
    CBTSPPAppCfg::WriteValues(key);
    WriteTextValue(key, "RasConnection", m_rasConnection);
}
bool CBTDUNAppCfg::IsEqual(const CBTDUNAppCfg& o) const {
    return SameText(m_rasConnection, o.m_rasConnection) && CBTSPPAppCfg::IsEqual(o);
}
void CBTDUNAppCfg::Copy(const CBTDUNAppCfg& o) {
    CBTSPPAppCfg::Copy(o);
    CopyField(m_rasConnection, o.m_rasConnection);
}

// LAN access client.
CBTLAPAppCfg::CBTLAPAppCfg(const char* sub)
    : CBTSPPAppCfg(sub),
      m_userName{},
      m_password{},
      m_autoconnect(1),
      m_rasConnection{},
      m_enableAutoReconnect(0) {
    m_uuid = 0x1102;
    m_comPortNumber = 0;
}
CBTLAPAppCfg::~CBTLAPAppCfg() {
    SecureZeroMemory(m_password, sizeof m_password);
}

void CBTLAPAppCfg::ReadValues(HKEY key) {
    CBTSPPAppCfg::ReadValues(key);
    ReadTextValue(key, "UserName", m_userName, sizeof m_userName);
    ReadPassword(key, m_password);
    ReadDwordValue(key, "Autoconnect", m_autoconnect);
    ReadTextValue(key, "RasConnection", m_rasConnection, sizeof m_rasConnection);
    ReadDwordValue(key, "EnableAutoReconnect", m_enableAutoReconnect);
}
void CBTLAPAppCfg::WriteValues(HKEY key) {
    CBTSPPAppCfg::WriteValues(key);
    WriteTextValue(key, "UserName", m_userName);
    RegSetEncryptedValue(key, "Password", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_password),
                         static_cast<DWORD>(strnlen(m_password, sizeof m_password - 1) + 1));
    WriteDwordValue(key, "Autoconnect", m_autoconnect);
    WriteTextValue(key, "RasConnection", m_rasConnection);
    WriteDwordValue(key, "EnableAutoReconnect", m_enableAutoReconnect);
}
bool CBTLAPAppCfg::IsEqual(const CBTLAPAppCfg& o) const {
    return SameText(m_rasConnection, o.m_rasConnection) && SameText(m_password, o.m_password) &&
           SameText(m_userName, o.m_userName) && m_autoconnect == o.m_autoconnect &&
           m_enableAutoReconnect == o.m_enableAutoReconnect && CBTSPPAppCfg::IsEqual(o);
}
void CBTLAPAppCfg::Copy(const CBTLAPAppCfg& o) {
    CBTSPPAppCfg::Copy(o);
    CopyField(m_userName, o.m_userName);
    CopyField(m_password, o.m_password);
    m_autoconnect = o.m_autoconnect;
    CopyField(m_rasConnection, o.m_rasConnection);
    m_enableAutoReconnect = o.m_enableAutoReconnect;
}

// Fax client.
CBTFAXAppCfg::CBTFAXAppCfg(const char* sub) : CBTSPPAppCfg(sub) {
    m_uuid = 0x1111;
    m_comPortNumber = 0;
}

// Object push client.
CBTOPPAppCfg::CBTOPPAppCfg(const char* sub) : CBTAppCfg(sub), m_oppType(0) {
    m_uuid = 0x1105;
}
CBTOPPAppCfg& CBTOPPAppCfg::operator=(const CBTOPPAppCfg& o) {
    CBTAppCfg::operator=(o);
    m_oppType = o.m_oppType;
    return *this;
}
void CBTOPPAppCfg::ReadValues(HKEY key) {
    CBTAppCfg::ReadValues(key);
    ReadDwordValue(key, "OPPType", m_oppType);
}
void CBTOPPAppCfg::WriteValues(HKEY key) {
    CBTAppCfg::WriteValues(key);
    WriteDwordValue(key, "OPPType", m_oppType);
}

// Synchronisation client.
CBTSYNCAppCfg::CBTSYNCAppCfg()
    : CBTAppCfg(nullptr),
      m_syncNotes(0),
      m_syncEmailMessages(0),
      m_syncCalendarItems(0),
      m_syncBusinessCards(0) {
    m_uuid = 0x1104;
}
CBTSYNCAppCfg& CBTSYNCAppCfg::operator=(const CBTSYNCAppCfg& o) {
    CBTAppCfg::operator=(o);
    m_syncNotes = o.m_syncNotes;
    m_syncEmailMessages = o.m_syncEmailMessages;
    m_syncCalendarItems = o.m_syncCalendarItems;
    m_syncBusinessCards = o.m_syncBusinessCards;
    return *this;
}
void CBTSYNCAppCfg::ReadValues(HKEY key) {
    CBTAppCfg::ReadValues(key);
    ReadDwordValue(key, "SyncBusinessCards", m_syncBusinessCards);
    ReadDwordValue(key, "SyncCalendarItems", m_syncCalendarItems);
    ReadDwordValue(key, "SyncEmailMessages", m_syncEmailMessages);
    ReadDwordValue(key, "SyncNotes", m_syncNotes);
}
void CBTSYNCAppCfg::WriteValues(HKEY key) {
    CBTAppCfg::WriteValues(key);
    WriteDwordValue(key, "SyncBusinessCards", m_syncBusinessCards);
    WriteDwordValue(key, "SyncCalendarItems", m_syncCalendarItems);
    WriteDwordValue(key, "SyncEmailMessages", m_syncEmailMessages);
    WriteDwordValue(key, "SyncNotes", m_syncNotes);
}

// Imaging client.
CBTBIPAppCfg::CBTBIPAppCfg(const char* sub) : CBTAppCfg(sub), m_putImageToPrinterTimeout(0) {
    m_uuid = 0x111B;
}
void CBTBIPAppCfg::ReadValues(HKEY key) {
    CBTAppCfg::ReadValues(key);
    ReadDwordValue(key, "PutImageToPrinterTimeout", m_putImageToPrinterTimeout);
}
void CBTBIPAppCfg::WriteValues(HKEY key) {
    CBTAppCfg::WriteValues(key);
    WriteDwordValue(key, "PutImageToPrinterTimeout", m_putImageToPrinterTimeout);
}

CBTAppCfg* CreateAppCfgByUuid(DWORD uuid) {
    CBTAppCfg* made = nullptr;
    switch (uuid) {
        case 0x1101:
            made = new (std::nothrow) CBTSPPAppCfg(nullptr);
            break;
        case 0x1102:
        case 0x1115:
        case 0x1116:
        case 0x1117:
            made = new (std::nothrow) CBTLAPAppCfg(nullptr);
            break;
        case 0x1103:
            made = new (std::nothrow) CBTDUNAppCfg(nullptr);
            break;
        case 0x1104:
        case 0x1107:
            made = new (std::nothrow) CBTSYNCAppCfg();
            break;
        case 0x1105:
            made = new (std::nothrow) CBTOPPAppCfg(nullptr);
            break;
        case 0x1111:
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
