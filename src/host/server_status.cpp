#include "host/server_status.h"

#include "win32/windows.h"

void WriteServerStatus(DWORD status, DWORD serverId) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BtConfig\\General", 0, KEY_ALL_ACCESS,
                      &key) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "ServerStatus", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&status),
                   sizeof status);
    RegSetValueExA(key, "ServerId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&serverId),
                   sizeof serverId);
    RegCloseKey(key);
}
