#include "profiles/serial/fax_port_store.h"

#include "common/comif_trace.h"
#include "win32/registry.h"

#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr char kFaxModemName[] = "Bluetooth FAX Modem";
constexpr char kNullModemName[] = "Bluetooth Null Modem";
constexpr char kModemName[] = "Bluetooth Modem";

struct FaxPort {
    std::string key;
    std::string deviceName;
    DWORD flags = 0;
    DWORD priority = 0;
};

DWORD ReadDword(HKEY key, const char* name) {
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}

std::vector<FaxPort> ReadPorts(HKEY root) {
    std::vector<FaxPort> ports;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        FaxPort port;
        port.key = name;
        char device[261] = {};
        DWORD size = sizeof device - 1, type = 0;
        if (RegQueryValueExA(key, "DeviceName", nullptr, &type, reinterpret_cast<BYTE*>(device),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            port.deviceName = device;
        port.flags = ReadDword(key, "Flags");
        port.priority = ReadDword(key, "Priority");
        RegCloseKey(key);
        ports.push_back(port);
    }
    return ports;
}

void WritePort(HKEY root, const FaxPort& port) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, port.key.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port.flags),
                   sizeof port.flags);
    RegSetValueExA(key, "Priority", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port.priority),
                   sizeof port.priority);
    RegCloseKey(key);
}

bool Named(const FaxPort& port, const char* name) {
    return strcasecmp(port.deviceName.c_str(), name) == 0;
}

}  // namespace

BOOL ConfigureFaxPorts() {
    HKEY root = nullptr;
    const LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFaxPortsRoot, 0, KEY_READ, &root);
    if (e != ERROR_SUCCESS) {
        APP_TRACE(1, "[ConfigureFaxManager] Failed to connect to local FAX server err:%d", e);
        return FALSE;
    }
    std::vector<FaxPort> ports = ReadPorts(root);
    for (FaxPort& port : ports) {
        if (Named(port, kModemName) || Named(port, kNullModemName)) {
            if (!(port.flags & (kFaxPortSend | kFaxPortReceive)))
                continue;
            if (port.flags & kFaxPortSend) {
                for (FaxPort& other : ports) {
                    if (&other != &port && other.priority > port.priority) {
                        --other.priority;
                        WritePort(root, other);
                    }
                }
                port.priority = static_cast<DWORD>(ports.size());
            }
            port.flags &= ~(kFaxPortSend | kFaxPortReceive);
            WritePort(root, port);
        } else if (Named(port, kFaxModemName) && (port.flags & kFaxPortReceive)) {
            port.flags &= ~kFaxPortReceive;
            WritePort(root, port);
        }
    }
    RegCloseKey(root);
    return TRUE;
}
