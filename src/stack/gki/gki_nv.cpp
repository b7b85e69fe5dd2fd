// The stack's small non-volatile store: named binary values in the machine's registry.
#include <cstring>

#include "stack/gki/gki.h"
#include "win32/registry.h"

namespace {

constexpr char kNvKey[] = "SOFTWARE\\Quorin\\LM";
constexpr size_t kMaxNameLength = 255;  // the registry's longest value name

bool ValidName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strlen(name) <= kMaxNameLength;
}

}  // namespace

bool GKI_nv_write(const char* name, const void* data, uint16_t length) {
    if (!ValidName(name) || (data == nullptr && length != 0))
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kNvKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG written =
        RegSetValueExA(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), length);
    RegCloseKey(key);
    return written == ERROR_SUCCESS;
}

uint16_t GKI_nv_read(const char* name, void* buffer, uint16_t length) {
    if (!ValidName(name) || buffer == nullptr)
        return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kNvKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    DWORD size = length;
    const LONG read =
        RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // A value of another type, or longer than the buffer, is not read.
    if (read != ERROR_SUCCESS || type != REG_BINARY || size > length)
        return 0;
    return static_cast<uint16_t>(size);
}
