#include "host/port_device_change.h"

#include "host/startup_configuration.h"
#include "stack/driver/bt_stack.h"
#include "win32/device_broadcast.h"

#include <charconv>
#include <cstring>

namespace {

PortChangeHooks g_hooks;

void ConfigureServices() {
    if (g_hooks.configureServices)
        g_hooks.configureServices();
    else
        CallServiceConfiguration("CARVELL_ConfigureServices", true);
}

}  // namespace

void SetPortChangeHooks(const PortChangeHooks& hooks) {
    g_hooks = hooks;
}

bool ComPortOfRecord(LPARAM record, int* port) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_PORT ||
        header->dbch_size <= kDevBroadcastPortNameOffset)
        return false;
    // The name is read only within the size the record gives, and only when it ends there.
    const char* name = reinterpret_cast<const char*>(header) + kDevBroadcastPortNameOffset;
    const size_t room = header->dbch_size - kDevBroadcastPortNameOffset;
    if (!std::memchr(name, 0, room))
        return false;
    // In the ANSI code page (UTF-8) no byte of a multibyte character is an ASCII letter, so a
    // byte search is a character search.
    const char* com = std::strstr(name, "COM");
    if (!com)
        return false;
    const char* digits = com + 3;
    // A number too large for an int is no port number.
    const auto [end, error] = std::from_chars(digits, digits + std::strlen(digits), *port);
    return error == std::errc() && end != digits;
}

void OnPortDeviceChange(WPARAM event, LPARAM record) {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return;
    int port = 0;
    if (!ComPortOfRecord(record, &port))
        return;
    if (event == DBT_DEVICEARRIVAL) {
        ConfigureServices();
        (g_hooks.arrival ? g_hooks.arrival : &BtStack_OnComPortArrival)(port);
    } else {
        (g_hooks.removal ? g_hooks.removal : &BtStack_OnComPortRemoval)(port);
    }
}
