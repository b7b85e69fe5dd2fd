#include "platform/startup_config.h"

#include "platform/com_port_pool.h"
#include "platform/installer_client.h"
#include "platform/os_class.h"

#include "config/auto_connect.h"
#include "config/cfg_iterator.h"
#include "config/device_cfg.h"
#include "config/general_cfg.h"

#include "win32/clock.h"
#include "win32/library.h"
#include "win32/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kDefaultInactivityDays = 60;
constexpr BYTE kMajorClassPeripheral = 5;

// One old HID device met during the aging.
struct CDevObj {
    BYTE address[kDeviceAddressSize];
    BYTE devClass[kDevClassSize];
    DWORD timeStamp;
};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long DaysFromCivil(int year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

// 1899-12-30, day 0 of automation dates, counted from 1970-01-01.
constexpr long kAutomationEpoch = -25569;

// Deletes the user's automatic connections to the device; a port that is not installed as a
// free pool port (so one still reserved for the connection) is released with its reservation.
void RemoveAutoConnections(const BYTE* address) {
    int installed[kComPortTableSize];
    EnumInstalledComPorts(installed);
    std::vector<std::string> matches;
    {
        CBTAutoConnectIterator entries;
        char sub[kCfgPathSize];
        while (entries.Next(sub)) {
            int number = std::atoi(sub);
            CBTAutoConnect entry(number);
            if (entry.Read() == 0 && std::memcmp(entry.m_bdAddr, address, kDeviceAddressSize) == 0)
                matches.push_back(sub);
        }
    }
    for (const std::string& sub : matches) {
        RegDeleteTreeA(HKEY_CURRENT_USER, (std::string(kAutoConnectRoot) + "\\" + sub).c_str());
        int port = std::atoi(sub.c_str());
        if (port > 0 && port < kComPortTableSize && !installed[port])
            ReleaseComPort(static_cast<BYTE>(port), TRUE);
    }
}

void DeleteUselessSendToLinks() {
    HMODULE sendTo = LoadLibraryA("pelmont.dll");
    if (!sendTo)
        return;
    if (auto clean = reinterpret_cast<int (*)(int, int)>(
            GetProcAddress(sendTo, "SENDTO_DeleteUselessLinks")))
        clean(0, 4);
    FreeLibrary(sendTo);
}

void RemoveHidDevice(const BYTE* address) {
    if (GetOsClass() >= kOsWin2000) {
        InstallerRequestForDevice(kInstallerRemoveHid, address);
        return;
    }
    HMODULE devices = LoadLibraryA("sorrin.dll");
    if (!devices)
        return;
    if (auto remove = reinterpret_cast<void (*)(const BYTE*, DWORD*)>(
            GetProcAddress(devices, "SORRIN_RemoveHIDbyBdAddr"))) {
        DWORD ignored = 0;
        remove(address, &ignored);
    }
    FreeLibrary(devices);
}

}  // namespace

WORD DosDateOf(const SYSTEMTIME& time) {
    return static_cast<WORD>(((time.wYear - 1980) << 9) | (time.wMonth << 5) | time.wDay);
}

double AutomationDateOf(const SYSTEMTIME& time) {
    const long days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) - kAutomationEpoch;
    const double fraction =
        (time.wHour * 3600.0 + time.wMinute * 60.0 + time.wSecond + time.wMilliseconds / 1000.0) /
        86400.0;
    return static_cast<double>(days) + fraction;
}

double AutomationDateOfDosDate(WORD dosDate) {
    const int year = 1980 + (dosDate >> 9);
    const unsigned month = (dosDate >> 5) & 0x0F;
    const unsigned day = dosDate & 0x1F;
    return static_cast<double>(DaysFromCivil(year, month, day) - kAutomationEpoch);
}

void AgeDeviceList() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    const WORD today = DosDateOf(now);
    const double nowDate = AutomationDateOf(now);
    CBTGeneralCfg user;
    user.Read();
    const DWORD limit = user.m_deviceInactivityDuration;

    {
        HKEY devices;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevicesRoot, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &devices) != 0)
            return;
        DWORD stamp = 0, size = sizeof stamp;
        if (RegQueryValueExA(devices, "TimeStamp", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&stamp), &size) != 0 ||
            size != sizeof stamp)
            stamp = 0;
        if (stamp == today && limit == 0) {
            RegCloseKey(devices);
            return;
        }
        const DWORD todayValue = today;
        RegSetValueExA(devices, "TimeStamp", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&todayValue), sizeof todayValue);
        RegCloseKey(devices);
    }

    std::vector<std::string> names;
    {
        CBTDevCfgIterator records;
        char sub[kCfgPathSize];
        while (records.Next(sub))
            names.push_back(sub);
    }
    std::vector<CDevObj> oldHid;  // oldest first; equal stamps keep their order of meeting
    bool removedDevice = false;
    for (const std::string& name : names) {
        CBTDevCfg device(name.c_str());
        if (device.Read() != 0)
            continue;
        if (device.m_timeStamp == 0) {
            device.m_timeStamp = today;
            device.Write();
        }
        const double age = nowDate - AutomationDateOfDosDate(static_cast<WORD>(device.m_timeStamp));
        if (limit != 0 && age <= limit)
            continue;
        RemoveAutoConnections(device.m_bdAddr);
        if ((device.m_devClass[1] & 0x1F) == kMajorClassPeripheral) {
            CDevObj old;
            std::memcpy(old.address, device.m_bdAddr, sizeof old.address);
            std::memcpy(old.devClass, device.m_devClass, sizeof old.devClass);
            old.timeStamp = device.m_timeStamp;
            auto at = std::upper_bound(
                oldHid.begin(), oldHid.end(), old,
                [](const CDevObj& a, const CDevObj& b) { return a.timeStamp < b.timeStamp; });
            oldHid.insert(at, old);
            continue;
        }
        DeleteDeviceRecord(device.m_bdAddr);
        removedDevice = true;
    }
    if (removedDevice)
        DeleteUselessSendToLinks();

    const size_t keep = user.m_hidInactiveThreshold;
    if (oldHid.size() > keep || limit == 0) {
        const size_t remove = limit == 0 ? oldHid.size() : oldHid.size() - keep;
        for (size_t i = 0; i < remove; ++i) {
            RemoveHidDevice(oldHid[i].address);
            DeleteDeviceRecord(oldHid[i].address);
        }
    }
    oldHid.clear();

    if (limit == 0) {
        CBTGeneralCfg machine;
        machine.SetHive(HKEY_LOCAL_MACHINE);
        machine.Read();
        user.m_deviceInactivityDuration =
            machine.m_deviceInactivityDuration ? machine.m_deviceInactivityDuration
                                               : kDefaultInactivityDays;
        user.Write();
    }
}
