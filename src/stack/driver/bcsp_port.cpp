#include "stack/driver/bcsp_port.h"

#include "stack/driver/stack_records.h"
#include "win32/windows.h"

#include <cstring>
#include <memory>

namespace {

using SorrinGetPortsFn = DWORD (*)(SorrinPortEntry* entries, DWORD* count);

// The "DeviceDesc" text, NUL-terminated; false when the key or the value is missing.
bool ReadDeviceDesc(char (&desc)[MAX_PATH + 1]) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvorn\\BTConfig\\LocalDevice", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    DWORD size = MAX_PATH;
    DWORD type = 0;
    LONG rc =
        RegQueryValueExA(key, "DeviceDesc", nullptr, &type, reinterpret_cast<BYTE*>(desc), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return false;
    desc[size < MAX_PATH ? size : MAX_PATH] = '\0';
    return true;
}

// Walks the port list; `wanted` < 0 takes the first matching entry, else only port `wanted`.
int FindPort(int wanted) {
    char desc[MAX_PATH + 1] = {};
    if (!ReadDeviceDesc(desc))
        return -1;
    HMODULE library = LoadLibraryA("sorrin.dll");
    if (library == nullptr)
        return -1;
    int found = -1;
    auto getPorts = reinterpret_cast<SorrinGetPortsFn>(GetProcAddress(library, "SORRIN_GetPorts"));
    if (getPorts != nullptr) {
        auto entries = std::make_unique<SorrinPortEntry[]>(SORRIN_MAX_PORTS);
        DWORD count = SORRIN_MAX_PORTS;
        if (getPorts(entries.get(), &count) == 0) {
            if (count > SORRIN_MAX_PORTS)
                count = SORRIN_MAX_PORTS;
            for (DWORD i = 0; i < count && found < 0; ++i) {
                SorrinPortEntry& entry = entries[i];
                entry.description[sizeof entry.description - 1] = '\0';
                if (wanted >= 0 && entry.comPort != static_cast<DWORD>(wanted))
                    continue;
                if (std::strstr(entry.description, desc) != nullptr)
                    found = static_cast<int>(entry.comPort);
            }
        }
    }
    FreeLibrary(library);
    return found;
}

}  // namespace

int BtStack_FindBcspPort() {
    return FindPort(-1);
}

bool BtStack_IsBcspPort(int port) {
    return port >= 0 && FindPort(port) == port;
}
