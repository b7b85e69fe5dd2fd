#include "platform/registry_tree.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kMaxRetries = 3;

LONG CopyValues(HKEY source, HKEY target, DWORD maxNameLength, DWORD maxDataSize) {
    LONG firstError = 0;
    int retries = 0;
    std::vector<char> name(maxNameLength + 1);
    std::vector<BYTE> data(maxDataSize > 0 ? maxDataSize : 1);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG error = RegEnumValueA(source, index, name.data(), &nameLength, nullptr, &type,
                                   data.data(), &dataSize);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        if (error == ERROR_MORE_DATA && retries++ < kMaxRetries) {
            // The value grew since the key was asked: make room and read it again.
            DWORD values = 0;
            RegQueryInfoKeyA(source, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             &maxNameLength, &maxDataSize, nullptr, nullptr);
            name.resize(std::max<size_t>(name.size(), maxNameLength + 1));
            data.resize(std::max<size_t>({data.size(), maxDataSize, dataSize}));
            --index;
            continue;
        }
        retries = 0;
        if (error != 0 && error != ERROR_MORE_DATA) {
            firstError = firstError ? firstError : error;
            break;  // the key itself went away
        }
        if (error == 0)
            error = RegSetValueExA(target, name.data(), 0, type, data.data(), dataSize);
        if (error != 0 && firstError == 0)
            firstError = error;
    }
    return firstError;
}

}  // namespace

LONG CopyRegistryTree(HKEY source, HKEY target) {
    DWORD subKeys = 0, maxSubKeyLength = 0, values = 0, maxValueNameLength = 0, maxDataSize = 0;
    LONG error = RegQueryInfoKeyA(source, nullptr, nullptr, nullptr, &subKeys, &maxSubKeyLength,
                                  nullptr, &values, &maxValueNameLength, &maxDataSize, nullptr,
                                  nullptr);
    if (error != 0)
        return error;
    LONG firstError = CopyValues(source, target, maxValueNameLength, maxDataSize);
    std::vector<char> name(maxSubKeyLength + 1 > kMaxRegKeyNameLength + 1
                               ? maxSubKeyLength + 1
                               : kMaxRegKeyNameLength + 1);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        error = RegEnumKeyExA(source, index, name.data(), &nameLength, nullptr, nullptr, nullptr,
                              nullptr);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        if (error != 0) {
            firstError = firstError ? firstError : error;
            break;
        }
        HKEY sourceChild = nullptr, targetChild = nullptr;
        error = RegCreateKeyExA(target, name.data(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &targetChild, nullptr);
        if (error == 0)
            error = RegOpenKeyExA(source, name.data(), 0, KEY_READ, &sourceChild);
        if (error == 0)
            error = CopyRegistryTree(sourceChild, targetChild);
        if (sourceChild)
            RegCloseKey(sourceChild);
        if (targetChild)
            RegCloseKey(targetChild);
        if (error != 0 && firstError == 0)
            firstError = error;
    }
    return firstError;
}
