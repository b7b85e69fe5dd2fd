#include "config/cfg_iterator.h"

#include "config/reg_values.h"

#include <cstdio>

CBTCfgIterator::CBTCfgIterator(const char* root)
    : m_root{}, m_index(0), m_hive(HKEY_CURRENT_USER) {
    CopyText(m_root, sizeof m_root, root);
}

CBTCfgIterator::~CBTCfgIterator() = default;

bool CBTCfgIterator::OpenRoot() {
    if (m_key.IsOpen())
        return true;
    return RegOpenKeyExA(m_hive, m_root, 0, KEY_READ, m_key.Receive()) == ERROR_SUCCESS;
}

int CBTCfgIterator::Next(char* sub) {
    if (!OpenRoot())
        return 0;
    DWORD len = kCfgPathSize;
    LONG e = RegEnumKeyExA(m_key, m_index, sub, &len, nullptr, nullptr, nullptr, nullptr);
    ++m_index;
    return e == ERROR_SUCCESS ? 1 : 0;
}

int CBTCfgIterator::NextNumber(int* number) {
    char name[kCfgPathSize];
    if (!Next(name))
        return 0;
    int parsed = 0;
    if (std::sscanf(name, "%d", &parsed) == 1 && number != nullptr)
        *number = parsed;
    return 1;
}

DWORD CBTCfgIterator::Count() {
    if (!OpenRoot())
        return 0;
    DWORD count = 0;
    if (RegQueryInfoKeyA(m_key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return count;
}

CBTServiceCacheCfgIterator::CBTServiceCacheCfgIterator(const BYTE a[6])
    : CBTCfgIterator(kDevicesRoot) {
    m_hive = HKEY_LOCAL_MACHINE;
    char root[kCfgPathSize];
    std::snprintf(root, sizeof root, "%s\\%02x:%02x:%02x:%02x:%02x:%02x", kDevicesRoot, a[0], a[1],
                  a[2], a[3], a[4], a[5]);
    CopyText(m_root, sizeof m_root, root);
}
