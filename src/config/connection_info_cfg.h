// CBTConnectionInfoCfg: a named, per-user shortcut to one service of one remote device
// (HKCU Software\Kelvorn\Connections\<name>). The connection's own values and those of the
// application record it owns (made by CreateAppCfgByUuid for the service class) lie in the same
// key.
#pragma once

#include "config/app_srv_cfg.h"
#include "config/device_address.h"

#include <memory>

inline constexpr size_t kConnectionDeviceNameSize = 248;
inline constexpr size_t kConnectionNameMax = 99;  // a renamed connection's name is cut to this

class CBTConnectionInfoCfg : public CBTCfg {
  public:
    explicit CBTConnectionInfoCfg(const char* name = nullptr);
    // A new connection to the service `serviceGuid` (a service class on the Bluetooth base UUID)
    // of a device: makes the application record of that class, named serviceName.
    CBTConnectionInfoCfg(const char* name, const char* serviceName, const GUID& serviceGuid,
                         const BYTE* address, const BYTE* devClass, const char* deviceName,
                         DWORD defaultConnection);
    // The application record is owned: a connection is not copied, only assigned.
    CBTConnectionInfoCfg(const CBTConnectionInfoCfg&) = delete;
    ~CBTConnectionInfoCfg() override;

    // Without an application record yet, makes one for the key's "UUID" (0 when missing);
    // then the application's values and the connection's own.
    void ReadValues(HKEY key) override;
    void WriteValues(HKEY key) override;
    // The application records compared and assigned as application records, the base record,
    // address, device name (all 248 bytes), class, default connection and flags.
    BT_CFG_GROUP(CBTConnectionInfoCfg, CBTCfg)

    CBTAppCfg* App() const { return m_app.get(); }

    BYTE m_bdAddr[kDeviceAddressSize];
    BYTE m_devClass[3];
    char m_bdName[kConnectionDeviceNameSize];
    DWORD m_defaultConnection;
    DWORD m_flags;  // bit 0 is tested by the connect request

  private:
    std::unique_ptr<CBTAppCfg> m_app;
};

// Deletes the first readable connection named `name` (letter case ignored); 1 when one was
// deleted, 0 when none matched or the deletion failed.
int DeleteConnection(const char* name);

// Renames a connection: its key, values and subkeys move to the new name (cut to 99 bytes).
// 1 on success; 0 when the names are the same ignoring case, the old one does not exist, the
// new one is taken (it is never written over) or the registry fails.
int RenameConnection(const char* oldName, const char* newName);

// 1 when no readable connection has that name, letter case ignored.
int IsConnectionNameFree(const char* name);

// "<device> <service>", or the first free "<device> <service>(n)" from n = 1, with the device
// name converted from UTF-8 first when deviceNameIsUtf8 and cut to 63 bytes, the service name
// cut to 31. `out` holds kCfgTextSize bytes.
void MakeUniqueConnectionName(const char* deviceName, const char* serviceName, char* out,
                              BOOL deviceNameIsUtf8);

// Creates and writes a connection to a device's service, its application part filled from the
// current user's application record of that service class. A taken name is replaced by a
// unique one. Returns the result of writing the record.
LONG CreateConnection(const char* name, const char* serviceName, DWORD serviceClass,
                      const BYTE* address, const BYTE* devClass, const char* utf8DeviceName,
                      DWORD defaultConnection, DWORD number);

// 1 when a readable connection of the device has an application named serviceName (an object
// push application must also have `number` as its own number).
int ConnectionExistsForService(const BYTE* address, const char* serviceName, DWORD number);

// Writes the class and device name into every readable connection of the device; returns 1.
int UpdateConnectionDeviceInfo(const BYTE* address, const BYTE* devClass, const char* deviceName);
