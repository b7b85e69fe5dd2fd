#include "platform/com_port_pool.h"

#include "drivers/interface/service_class.h"
#include "platform/installer_client.h"
#include "platform/os_class.h"

#include "config/app_cfg.h"
#include "config/cfg_iterator.h"
#include "config/service_cfg.h"

#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/registry.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr char kComNameArbiterKey[] = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter";

// Ports handed out by this process: port -> tick until which it stays taken.
std::mutex g_poolLock;
std::map<int, uint64_t> g_heldPorts;

bool IsNtFamily() {
    return GetOsClass() >= kOsNt4;
}

void Hold(int port) {
    g_heldPorts[port] = GetTickCount64() + kComPortHoldMs;
}

// Marks the ports this process holds for callers, forgetting those held long enough.
void MarkHeld(int* used) {
    uint64_t now = GetTickCount64();
    for (auto it = g_heldPorts.begin(); it != g_heldPorts.end();) {
        if (it->second <= now) {
            it = g_heldPorts.erase(it);
            continue;
        }
        used[it->first] = 1;
        ++it;
    }
}

template <typename Record, typename Iterator>
void MarkRecordPorts(int* table) {
    Iterator records;
    char sub[kCfgPathSize];
    while (records.Next(sub)) {
        Record record(sub);
        if (record.Read() != 0)
            continue;
        if (record.m_comPortNumber != 0 && record.m_comPortNumber < kComPortTableSize)
            table[record.m_comPortNumber] = 1;
    }
}

bool IsFree(const ComPortTables& tables, int port, const BYTE* avoid) {
    if (!tables.installed[port] || tables.used[port])
        return false;
    return !avoid || !(avoid[(port - 1) / 8] & (1 << ((port - 1) % 8)));
}

// Takes the lowest free port and holds it, under the lock so that no other thread takes it
// too; the tables were read before (reading them calls the library and the registry).
BYTE TakeLowestFree(ComPortTables& tables, const BYTE* avoid) {
    std::lock_guard<std::mutex> hold(g_poolLock);
    MarkHeld(tables.used);
    for (int port = kFirstPoolPort; port <= kLastPoolPort; ++port)
        if (IsFree(tables, port, avoid)) {
            Hold(port);
            return static_cast<BYTE>(port);
        }
    return 0;
}

// The configuration manager's device tree of the 95/98/Me family has no counterpart here:
// without its library no port carries a "PrivatePort" mark.
int SetComPortPrivate(int port, bool remove) {
    (void)remove;
    (void)port;
    return 0;
}

BYTE Allocate(BYTE hint, BOOL reserve, BOOL* askedForPorts, const BYTE* avoid) {
    if (askedForPorts)
        *askedForPorts = FALSE;
    if (hint != 0) {
        std::lock_guard<std::mutex> hold(g_poolLock);
        if (hint < kComPortTableSize)
            Hold(hint);
        return hint;
    }
    ComPortTables tables = RefreshComPortTables();
    BYTE port = TakeLowestFree(tables, avoid);
    if (port == 0) {
        if (IsNtFamily()) {
            if (avoid)
                MergeComDb(avoid);
            else
                InstallerRequest(kInstallerMorePorts, 0);
            if (askedForPorts)
                *askedForPorts = TRUE;
        }
        tables = RefreshComPortTables();
        port = TakeLowestFree(tables, avoid);
        if (port == 0)
            return 0;
    }
    if (reserve) {
        if (IsNtFamily())
            InstallerRequest(kInstallerReservePort, port);
        else
            SetComPortPrivate(port, false);
    }
    return port;
}

// A client whose port the installer makes (and writes into the record): 1 when the record is
// missing or has a port, else whether it has one after the request.
template <typename Record>
int EnsureModemPort(BYTE request) {
    Record app;
    if (app.Read() != 0 || app.m_comPortNumber != 0)
        return 1;
    InstallerRequest(request, 0);
    Record again;
    return again.Read() == 0 && again.m_comPortNumber != 0 ? 1 : 0;
}

template <typename Wanted>
void ListPorts(BYTE* ports, int* count, Wanted wanted) {
    ComPortTables tables = RefreshComPortTables();
    int n = 0;
    for (int port = kFirstPoolPort; port <= kLastPoolPort; ++port)
        if (wanted(tables, port))
            ports[n++] = static_cast<BYTE>(port);
    *count = n;
}

}  // namespace

bool EnumInstalledComPorts(int* table) {
    std::memset(table, 0, kComPortTableSize * sizeof(int));
    return IsNtFamily() && InstallerListInstalledPorts(table);
}

void EnumUsedComPorts(int* table) {
    std::memset(table, 0, kComPortTableSize * sizeof(int));
    MarkRecordPorts<CBTSPPAppCfg, CBTAppsCfgIterator>(table);
    MarkRecordPorts<CBTSPPServiceCfg, CBTServiceCfgIterator>(table);
}

ComPortTables RefreshComPortTables() {
    ComPortTables tables;
    EnumInstalledComPorts(tables.installed);
    EnumUsedComPorts(tables.used);
    std::lock_guard<std::mutex> hold(g_poolLock);
    MarkHeld(tables.used);
    return tables;
}

BYTE AllocateComPort(BYTE hint, BOOL reserve, BOOL* askedForPorts) {
    return Allocate(hint, reserve, askedForPorts, nullptr);
}

BYTE AllocateComPortAvoiding(const BYTE bitmap[kComDbSize], BOOL reserve) {
    return Allocate(0, reserve, nullptr, bitmap);
}

void ReleaseComPort(BYTE port, BOOL unreserve) {
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        g_heldPorts.erase(port);
    }
    if (!unreserve)
        return;
    if (IsNtFamily())
        InstallerRequest(kInstallerReleasePort, port);
    else
        SetComPortPrivate(port, true);
}

int EnsureAppComPort(DWORD serviceClass) {
    if (serviceClass == UUID_SERIAL_PORT) {
        CBTSPPAppCfg app;
        if (app.ReadByName(nullptr) != 0 || app.m_comPortNumber != 0)
            return 1;
        BYTE port = AllocateComPort(0, FALSE, nullptr);
        if (port == 0)
            return 0;
        app.m_comPortNumber = port;
        app.Write();
        return 1;
    }
    switch (serviceClass) {
        case UUID_LAN_ACCESS:
            return EnsureModemPort<CBTLAPAppCfg>(kInstallerNullModem);
        case UUID_DIALUP:
            return EnsureModemPort<CBTDUNAppCfg>(kInstallerDialupModem);
        case UUID_FAX:
            return EnsureModemPort<CBTFAXAppCfg>(kInstallerFaxModem);
        default:
            return 1;
    }
}

int CountFreeComPorts() {
    BYTE ports[kComPortTableSize];
    int count = 0;
    ListFreeComPorts(ports, &count);
    return count;
}

void ListFreeComPorts(BYTE* ports, int* count) {
    ListPorts(ports, count,
              [](const ComPortTables& t, int port) { return t.installed[port] && !t.used[port]; });
}

void ListInstalledComPorts(BYTE* ports, int* count) {
    ListPorts(ports, count,
              [](const ComPortTables& t, int port) { return t.installed[port] != 0; });
}

void MergeComDb(const BYTE bitmap[kComDbSize]) {
    HKEY key;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kComNameArbiterKey, 0,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (error != 0) {
        SetLastError(static_cast<DWORD>(error));
        InstallerRequest(kInstallerMorePorts, 0);
        return;
    }
    BYTE first[kComDbSize] = {}, written[kComDbSize], reread[kComDbSize] = {};
    DWORD size = sizeof first;
    error = RegQueryValueExA(key, "ComDB", nullptr, nullptr, first, &size);
    for (size_t i = 0; i < kComDbSize; ++i)
        written[i] = first[i] | bitmap[i];
    LONG writeError = RegSetValueExA(key, "ComDB", 0, REG_BINARY, written, sizeof written);
    if (writeError != 0)
        error = writeError;
    InstallerRequest(kInstallerMorePorts, 0);
    size = sizeof reread;
    LONG readError = RegQueryValueExA(key, "ComDB", nullptr, nullptr, reread, &size);
    if (readError != 0)
        error = readError;
    BYTE merged[kComDbSize];
    for (size_t i = 0; i < kComDbSize; ++i)
        merged[i] = first[i] | (written[i] ^ reread[i]);
    writeError = RegSetValueExA(key, "ComDB", 0, REG_BINARY, merged, sizeof merged);
    if (writeError != 0)
        error = writeError;
    RegCloseKey(key);
    SetLastError(static_cast<DWORD>(error));
}
