#include "connmgr/accessibility.h"

#include "config/cfg_iterator.h"
#include "config/device_cfg.h"
#include "config/filter_cfg.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "connmgr/inquiry_app.h"
#include "stack/btm/btm_requests.h"
#include "win32/device.h"
#include "win32/handle.h"

#include <cstdio>
#include <vector>

CBtAccessibility g_btAccessibility;

namespace {

constexpr DWORD kUsbIdentify = 0x2222F8;
constexpr DWORD kUsbWakeState = 0x2222E0;
constexpr DWORD kUsbDeviceToUse = 0x8000;
constexpr int kUsbDevices = 10;
constexpr size_t kWakeupBlockLimit = 1024;
constexpr DWORD kOnlyListedConnect = 2;

// The USB radio device that answers as the one to use, or INVALID_HANDLE_VALUE.
HANDLE OpenUsbRadio() {
    for (int n = 0; n < kUsbDevices; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "\\\\.\\KrxUSB-%d", n);
        HANDLE h =
            CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        DWORD flags = 0;
        DWORD returned = 0;
        if (DeviceIoControl(h, kUsbIdentify, nullptr, 0, &flags, sizeof flags, &returned,
                            nullptr) &&
            returned >= sizeof flags && (flags & kUsbDeviceToUse))
            return h;
        CloseHandle(h);
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void CBtAccessibility::Apply() {
    // The settings copy is shared by the radio-up path and every caller that re-applies it.
    CBtComIfLock lock;
    m_connect.Read();
    const bool discoverable = m_connect.m_allowOthersToDiscover != 0;
    const bool connectable = m_connect.m_whoAllowedToConnect != 0;
    auto w = [](bool on, DWORD value, WORD otherwise) {
        return on ? static_cast<WORD>(value) : otherwise;
    };
    BTM_SetAccessibilityModes(w(discoverable, m_connect.m_inquiryScanMode, 0),
                              w(discoverable, m_connect.m_inquiryScanType, 1),
                              w(discoverable, m_connect.m_inquiryScanWindow, 0),
                              w(discoverable, m_connect.m_inquiryScanInterval, 0),
                              connectable ? 1 : 0, w(connectable, m_connect.m_pageScanType, 1),
                              w(connectable, m_connect.m_pageScanWindow, 0),
                              w(connectable, m_connect.m_pageScanInterval, 0));
    std::vector<CBTConnectFilterCfg> allowed;
    if (m_connect.m_whoAllowedToConnect == kOnlyListedConnect) {
        CBTConnectFilterCfgIterator it;
        char sub[kCfgPathSize];
        while (allowed.size() < kMaxInquiryFilters && it.Next(sub)) {
            allowed.emplace_back(sub);
            allowed.back().Read();
        }
    }
    std::vector<const BYTE*> addrs;
    for (const CBTConnectFilterCfg& f : allowed)
        addrs.push_back(f.m_bdAddr);
    const std::vector<BYTE> block = DeviceFilterBlock(addrs);
    BTM_SetConnectionFilters(block.data(), static_cast<DWORD>(block.size()));
}

void CBtAccessibility::SetWakeup() {
    HANDLE usb = OpenUsbRadio();
    if (usb == INVALID_HANDLE_VALUE)
        return;
    BYTE state[44] = {};
    DWORD returned = 0;
    const BOOL asked =
        DeviceIoControl(usb, kUsbWakeState, nullptr, 0, state, sizeof state, &returned, nullptr);
    CloseHandle(usb);
    if (!asked || returned < 8)
        return;
    const DWORD wakeEnabled = static_cast<DWORD>(state[4]) | static_cast<DWORD>(state[5]) << 8 |
                              static_cast<DWORD>(state[6]) << 16 |
                              static_cast<DWORD>(state[7]) << 24;
    if (!wakeEnabled) {
        APP_TRACE(4, "CBtAccessibility::SetWakeup, wakeup is disabled at USB");
        return;
    }
    std::vector<CBTDevCfg> wakers;
    CBTDevCfgIterator it;
    char sub[kCfgPathSize];
    while (it.Next(sub)) {
        if (4 + 7 * (wakers.size() + 1) >= kWakeupBlockLimit)
            break;
        CBTDevCfg dev(sub);
        if (dev.Read() != 0 || !dev.m_allowWakeup)
            continue;
        const BYTE* a = dev.m_bdAddr;
        APP_TRACE(4, "Adding [%02X:%02X:%02X:%02X:%02X:%02X] to wakeup filter", a[0], a[1], a[2],
                  a[3], a[4], a[5]);
        wakers.push_back(dev);
    }
    std::vector<const BYTE*> addrs;
    for (const CBTDevCfg& d : wakers)
        addrs.push_back(d.m_bdAddr);
    const std::vector<BYTE> block = DeviceFilterBlock(addrs);
    BTM_SetConnectionFilters(block.data(), static_cast<DWORD>(block.size()));
}
