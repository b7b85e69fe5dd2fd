// The delayed device table: the report of a newly connected device is held back for 2 seconds,
// so that a client hears of a connection only when it lasts.
#include "connmgr/bt_comif.h"
#include "common/comif_trace.h"
#include "connmgr/inquiry_app.h"
#include "connmgr/rem_dev_info.h"
#include "win32/clock.h"

#include <cstring>

namespace {

constexpr DWORD kReportDelayMs = 2000;

// The two numbers of the table's log lines: bytes 5 and 4, and bytes 3 to 0, little-endian.
WORD AddrHigh(const BYTE* a) {
    return static_cast<WORD>(a[4] | a[5] << 8);
}
DWORD AddrLow(const BYTE* a) {
    return static_cast<DWORD>(a[0]) | static_cast<DWORD>(a[1]) << 8 |
           static_cast<DWORD>(a[2]) << 16 | static_cast<DWORD>(a[3]) << 24;
}

int FindDelayed(const CBtComIf& m, const BYTE* addr) {
    for (DWORD i = 0; i < m.m_delayedCount; ++i)
        if (std::memcmp(m.m_delayedDevices[i].addr, addr, 6) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

BOOL CBtComIf::DelyedDeviceAdd(const BYTE* addr) {
    CBtComIfLock lock;
    const DWORD deadline = GetTickCount() + kReportDelayMs;
    const int at = FindDelayed(*this, addr);
    if (at >= 0) {
        APP_TRACE(4, "CBtComIf::DelyedDeviceAdd: updateing record. bda=%04x%08x", AddrHigh(addr),
                  AddrLow(addr));
        m_delayedDevices[at].deadline = deadline;
        return TRUE;
    }
    if (m_delayedCount >= kDelayedDeviceSlots) {
        APP_TRACE(1, "CBtComIf::DelyedDeviceAdd: no available space. bda=%04x%08x", AddrHigh(addr),
                  AddrLow(addr));
        return FALSE;
    }
    APP_TRACE(4, "CBtComIf::DelyedDeviceAdd: creating record. bda=%04x%08x", AddrHigh(addr),
              AddrLow(addr));
    DelayedDevice& d = m_delayedDevices[m_delayedCount++];
    std::memcpy(d.addr, addr, 6);
    d.deadline = deadline;
    return TRUE;
}

BOOL CBtComIf::DelyedDeviceRemove(const BYTE* addr) {
    BYTE a[6];
    std::memcpy(a, addr, 6);  // the caller's address may be the table entry itself
    BOOL pending = FALSE;
    DeviceFoundCallback found = nullptr;
    void* context = nullptr;
    BYTE devClass[3];
    char name[kPeerNameField];
    DWORD connected = 0;
    {
        CBtComIfLock lock;
        const int at = FindDelayed(*this, a);
        if (at >= 0) {
            APP_TRACE(4, "CBtComIf::DelyedDeviceRemove: found event for bda=%04x%08x", AddrHigh(a),
                      AddrLow(a));
            std::memmove(&m_delayedDevices[at], &m_delayedDevices[at + 1],
                         (m_delayedCount - static_cast<DWORD>(at) - 1) * sizeof(DelayedDevice));
            --m_delayedCount;
            pending = TRUE;
        } else {
            APP_TRACE(4, "CBtComIf::DelyedDeviceRemove: event isn't found for bda=%04x%08x",
                      AddrHigh(a), AddrLow(a));
        }
        const CBtRemDevInfo* rec = CBtRemDevInfo::Find(a);
        if (pending && m_deviceFound && rec) {
            found = m_deviceFound;
            context = g_btInquiryApp.m_callbacks.context;
            std::memcpy(devClass, rec->m_class, 3);
            std::memcpy(name, rec->m_name, sizeof name);
            connected = rec->m_connected;
        }
    }
    // Only a held-back report is sent here: a device with nothing pending is reported by the
    // caller, once.
    if (found)
        found(context, a, devClass, name, connected);
    return pending;
}

void CBtComIf::DelyedDeviceExpire() {
    for (;;) {
        BYTE due[6];
        bool any = false;
        {
            CBtComIfLock lock;
            const DWORD now = GetTickCount();
            for (DWORD i = 0; i < m_delayedCount && !any; ++i) {
                // Passed when now is at or beyond the deadline, across the counter's wrap.
                if (static_cast<int32_t>(now - m_delayedDevices[i].deadline) >= 0) {
                    std::memcpy(due, m_delayedDevices[i].addr, 6);
                    any = true;
                }
            }
        }
        if (!any)
            return;
        DelyedDeviceRemove(due);
    }
}

void CBtComIf::DelyedDeviceDevFoundCB(void* context, const BYTE* addr, const BYTE* devClass,
                                      const char* name, DWORD connected) {
    CBtComIf& m = g_btComIf;
    APP_TRACE(4, "CBtComIf::DelyedDeviceDevFoundCB: bConnected=%d bda=%04x%08x",
              static_cast<int>(connected), AddrHigh(addr), AddrLow(addr));
    if (connected) {
        m.DelyedDeviceAdd(addr);
        return;
    }
    const BOOL pending = m.DelyedDeviceRemove(addr);
    DeviceFoundCallback found;
    {
        CBtComIfLock lock;
        found = m.m_deviceFound;
    }
    if (!pending && found)
        found(context, addr, devClass, name, 0);
}
