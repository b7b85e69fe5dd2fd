#include "profiles/serial/modem_devices.h"

#include "common/port_modem_utils.h"
#include "platform/installer_client.h"
#include "profiles/serial/com_port_path.h"

#include <cstring>

namespace {

DevicePortEntry EntryOf(const CBtModemUtils& modems, DWORD index) {
    DevicePortEntry entry;
    std::memcpy(&entry, modems.m_entries[index].entry, sizeof entry);
    entry.hardwareId[sizeof entry.hardwareId - 1] = 0;
    return entry;
}

}  // namespace

DWORD FindSuiteModemPort(const CBtModemUtils& modems, const SuiteModem& modem) {
    DWORD port = 0;
    for (DWORD i = 0; i < modems.m_count; ++i) {
        const DevicePortEntry entry = EntryOf(modems, i);
        if (std::strcmp(entry.hardwareId, modem.hardwareId) == 0)
            port = entry.comPort;
    }
    return port;
}

DWORD EnsureSuiteModemPort(const SuiteModem& modem, bool* installedNow) {
    if (installedNow)
        *installedNow = false;
    CBtModemUtils modems;
    if (DWORD port = FindSuiteModemPort(modems, modem))
        return port;
    InstallerRequest(modem.installerCode, 0);
    modems.Refresh();
    const DWORD port = FindSuiteModemPort(modems, modem);
    if (installedNow)
        *installedNow = port != 0;
    return port;
}

DWORD ModemPortOfDevice(const std::string& device) {
    CBtModemUtils modems;
    for (DWORD i = 0; i < modems.m_count; ++i) {
        const DWORD port = EntryOf(modems, i).comPort;
        if (port && ComPortLinkPath(port) == device)
            return port;
    }
    return 0;
}
