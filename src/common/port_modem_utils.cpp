#include "common/port_modem_utils.h"

#include "platform/dll_utils.h"
#include "platform/os_class.h"
#include "win32/registry.h"

#include <cstring>
#include <memory>

namespace {

using GetListFn = DWORD (*)(BYTE* entries, DWORD* count);

// How the hardware ids of the suite's virtual COM ports (serial ports and the modems on them)
// begin, under its bus enumerator and root-enumerated.
constexpr const char* kVirtualPortIds[] = {"KELKRX\\BT", "ROOT\\KELKRX"};
constexpr size_t kComDbBytes = 32;
constexpr size_t kComDbBitBytes = 16;  // COM1 to COM128

// Fills up to `room` entries through the device library's export; the count filled, or -1.
int LoadList(const char* exportName, BYTE* entries, DWORD room) {
    CDllUtils library("sorrin.dll", false, true);
    auto list = reinterpret_cast<GetListFn>(library.GetProcAddress(exportName));
    if (!list)
        return -1;
    DWORD count = room;
    if (list(entries, &count) != 0)
        return -1;
    return static_cast<int>(std::min(count, room));
}

bool IsVirtualPort(const char* hardwareId) {
    for (const char* id : kVirtualPortIds)
        if (std::strstr(hardwareId, id))
            return true;
    return false;
}

// Marks the numbers that the system's COM name database holds and no listed port has: ports
// that are not Bluetooth ports.
void MarkComDb(ComPortEntry* entries) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\COM Name Arbiter", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return;
    BYTE comDb[kComDbBytes] = {};
    DWORD size = sizeof comDb;
    DWORD type = 0;
    const LONG e = RegQueryValueExA(key, "ComDB", nullptr, &type, comDb, &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || type != REG_BINARY)
        return;
    for (size_t b = 0; b < kComDbBitBytes; ++b) {
        for (int j = 0; j < 8; ++j) {
            const DWORD n = static_cast<DWORD>(8 * b + j + 1);
            if (!(comDb[b] & (1u << j)) || n >= static_cast<DWORD>(kPortEntries) ||
                entries[n].port.comPort != 0)
                continue;
            entries[n].port.comPort = n;
            entries[n].bluetooth = 0;
        }
    }
}

}  // namespace

int CBtPortUtils::Refresh() {
    m_count = 0;
    std::memset(m_entries, 0, sizeof m_entries);
    auto listed = std::make_unique<DevicePortEntry[]>(kPortEntries);
    const int count =
        LoadList("SORRIN_GetPorts", reinterpret_cast<BYTE*>(listed.get()), kPortEntries);
    if (count < 0)
        return 1;
    for (int i = 0; i < count; ++i) {
        DevicePortEntry& p = listed[i];
        if (p.comPort < 1 || p.comPort >= static_cast<DWORD>(kPortEntries))
            continue;
        p.description[sizeof p.description - 1] = 0;
        p.hardwareId[sizeof p.hardwareId - 1] = 0;
        ComPortEntry& e = m_entries[p.comPort];
        e.port = p;
        e.bluetooth = IsVirtualPort(p.hardwareId) ? 1 : 0;
    }
    if (GetOsClass() >= 5)
        MarkComDb(m_entries);
    for (ComPortEntry& e : m_entries) {
        if (e.port.comPort != 0) {
            e.present = 1;
            ++m_count;
        }
    }
    return 0;
}

BOOL CBtPortUtils::IsFree(DWORD n) const {
    return n < static_cast<DWORD>(kPortEntries) && m_entries[n].port.comPort == 0;
}

BOOL CBtPortUtils::IsBluetooth(DWORD n) const {
    return n < static_cast<DWORD>(kPortEntries) && m_entries[n].bluetooth == 1;
}

DWORD CBtPortUtils::IsPresent(DWORD n) const {
    return n < static_cast<DWORD>(kPortEntries) ? m_entries[n].present : 0;
}

DWORD CBtPortUtils::FindFree(DWORD start) const {
    for (DWORD n = start; n < static_cast<DWORD>(kPortEntries); ++n)
        if (IsFree(n))
            return n;
    return 0;
}

DWORD CBtPortUtils::FindPort(DWORD start, DWORD bluetooth) const {
    for (DWORD n = start; n < static_cast<DWORD>(kPortEntries); ++n)
        if (m_entries[n].port.comPort != 0 && m_entries[n].bluetooth == bluetooth)
            return m_entries[n].port.comPort;
    return 0;
}

void CBtPortUtils::ClearPort(DWORD n) {
    if (n >= static_cast<DWORD>(kPortEntries))
        return;
    m_entries[n].port.comPort = 0;
    m_entries[n].bluetooth = 0;
}

int CBtModemUtils::Refresh() {
    m_count = 0;
    std::memset(m_entries, 0, sizeof m_entries);
    BYTE listed[kMaxModems][kDeviceEntrySize];
    const int count = LoadList("SORRIN_GetModems", &listed[0][0], kMaxModems);
    if (count < 0)
        return 1;
    for (int i = 0; i < count; ++i) {
        ModemEntry& e = m_entries[m_count++];
        std::memcpy(e.entry, listed[i], kDeviceEntrySize);
        e.entry[kDeviceEntrySize - 1] = 0;
        e.bluetooth = std::strstr(reinterpret_cast<const char*>(e.entry), "Bluetooth") ? 1 : 0;
    }
    return 0;
}

DWORD CBtModemUtils::FindModem(DWORD bluetooth, DWORD start) const {
    for (DWORD i = start; i < m_count; ++i)
        if (m_entries[i].bluetooth == bluetooth)
            return i;
    return kNoModem;
}

BOOL CBtModemUtils::IsBluetooth(DWORD index) const {
    return index < m_count && m_entries[index].bluetooth == 1;
}

const char* CBtModemUtils::Name(DWORD index) const {
    return index < m_count ? reinterpret_cast<const char*>(m_entries[index].entry) : "";
}
