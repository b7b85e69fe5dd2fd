// The list of remote-device records, their names and the BTM link and device reports.
#include "connmgr/rem_dev_info.h"

#include "config/device_address.h"
#include "config/device_cfg.h"
#include "config/link_keys.h"
#include "connmgr/bt_comif.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_hooks.h"
#include "profiles/serial/ext_app.h"
#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"
#include "win32/clock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

CBtRemDevInfo* g_first = nullptr;
std::atomic<bool> g_callbacksRegistered{false};

// The device's configuration record, read.
struct DevCfgOf {
    explicit DevCfgOf(const BYTE* addr) : cfg(Text(addr)) { readOk = cfg.Read() == 0; }
    static const char* Text(const BYTE* addr) {
        static thread_local char text[kDeviceAddressTextSize];
        DeviceAddressToText(addr, text);
        return text;
    }
    CBTDevCfg cfg;
    bool readOk;
};

bool AnyByteSet(const BYTE* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i])
            return true;
    return false;
}

// Class, features and time stamp of a report into the device's record; writes it when changed.
void UpdateDeviceRecord(CBtRemDevInfo& rec, CBTDevCfg& cfg, const BYTE* devClass,
                        const BYTE* features, bool dirty) {
    if (devClass && AnyByteSet(devClass, 3)) {
        std::memcpy(rec.m_class, devClass, 3);
        if (std::memcmp(cfg.m_devClass, devClass, 3) != 0) {
            std::memcpy(cfg.m_devClass, devClass, 3);
            dirty = true;
        }
    }
    if (features && std::memcmp(cfg.m_features, features, kDevFeaturesSize) != 0) {
        std::memcpy(cfg.m_features, features, kDevFeaturesSize);
        dirty = true;
    }
    const DWORD today = GetDosDateStamp();
    if (cfg.m_timeStamp != today) {
        cfg.m_timeStamp = today;
        dirty = true;
    }
    if (dirty)
        cfg.Write();
}

// Whether the local adapter and the device are paired; not paired when the local address
// cannot be read.
DWORD PairedWithLocal(const BYTE* addr) {
    BYTE local[6];
    if (!BTM_GetLocalDeviceAddr(local))
        return 0;
    return IsDevicePaired(addr, local) ? 1 : 0;
}

// A report of the device to the inquiry application, made after the lock is left.
struct FoundReport {
    bool due = false;
    bool lost = false;
    BYTE addr[6];
    BYTE devClass[3];
    char name[kPeerNameField];
    DWORD connected;
    void Take(const CBtRemDevInfo& rec, DWORD isConnected) {
        due = true;
        std::memcpy(addr, rec.m_addr, 6);
        std::memcpy(devClass, rec.m_class, 3);
        std::memcpy(name, rec.m_name, sizeof name);
        connected = isConnected;
    }
    void Send() const {
        if (lost)
            RemDevReportLost(addr);
        else if (due)
            RemDevReportFound(addr, devClass, name, connected);
    }
};

}  // namespace

WORD GetDosDateStamp() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
}

CBtRemDevInfo::CBtRemDevInfo(const BYTE* addr, const BYTE* devClass, DWORD paired,
                             DWORD autoDiscover, DWORD inquired)
    : m_paired(paired),
      m_inquired(inquired),
      m_connected(0),
      m_autoDiscover(autoDiscover),
      m_state(kDiscoveryNever) {
    CBtComIfLock lock;
    std::memcpy(m_addr, addr, 6);
    if (devClass)
        std::memcpy(m_class, devClass, 3);
    else
        std::memset(m_class, 0, 3);
    std::memset(m_name, 0, sizeof m_name);
    if (!inquired) {
        DevCfgOf dev(addr);
        if (dev.readOk) {
            std::memcpy(m_class, dev.cfg.m_devClass, 3);
            CopyTextField(m_name, sizeof m_name, dev.cfg.m_name);
        }
    }
    m_deferral.entry = TimerListEntry{};
    TimerList::InitEntry(&m_deferral.entry);
    BTU_SetTimerCallback(&m_deferral.entry, CBtRemDevInfo::OnTimer);
    m_deferral.kind = 1;
    m_deferral.owner = this;
    BuildDiscoveryUuidList();
    SDP_DbInit(FullDb(), kFullDbSize, m_uuidCount, m_uuidList, 0, nullptr);
    SDP_DbInit(SmallDb(), kSmallDbSize, 0, nullptr, 0, nullptr);
    CBtRemDevInfo** tail = &g_first;
    while (*tail)
        tail = &(*tail)->m_next;
    *tail = this;
    if (autoDiscover) {
        m_tryLimit = 10;
        StartDiscovery(nullptr, nullptr, FALSE);
    } else {
        m_tryLimit = 2;
    }
    if (!g_callbacksRegistered)
        RegisterRemoteDeviceCallbacks();
}

CBtRemDevInfo::~CBtRemDevInfo() {
    CBtComIfLock lock;
    for (CBtRemDevInfo** link = &g_first; *link; link = &(*link)->m_next) {
        if (*link == this) {
            *link = m_next;
            break;
        }
    }
    DetachDiscovery();
    if (!g_first)
        StopKeepAwake();
}

CBtRemDevInfo* CBtRemDevInfo::Find(const BYTE* addr) {
    for (CBtRemDevInfo* r = g_first; r; r = r->m_next)
        if (std::memcmp(r->m_addr, addr, 6) == 0)
            return r;
    return nullptr;
}

CBtRemDevInfo* CBtRemDevInfo::First() {
    return g_first;
}

CBtRemDevInfo* CBtRemDevInfo::Next(const CBtRemDevInfo* record) {
    return record ? record->m_next : nullptr;
}

void CBtRemDevInfo::SetName(size_t length, const char* text) {
    DevCfgOf dev(m_addr);
    if (dev.readOk && dev.cfg.m_remoteName[0] != '\0') {
        CopyTextField(m_name, sizeof m_name, dev.cfg.m_name);
        return;
    }
    const size_t n = std::min({length, strnlen(text, kDevNameCopyChars), kDevNameCopyChars});
    std::memcpy(m_name, text, n);
    m_name[n] = '\0';
}

void RegisterRemoteDeviceCallbacks() {
    g_callbacksRegistered = true;
    BTM_RegisterAclChangeCallback(CBtRemDevInfo::OnAclChange);
    BTM_RegisterDeviceInfoCallback(CBtRemDevInfo::OnDeviceInfo);
}

void DeleteAllRemoteDevices() {
    CBtComIfLock lock;
    while (g_first)
        delete g_first;
}

void CBtRemDevInfo::OnAclChange(const BYTE* addr, const BYTE* devClass, const char* name,
                                const BYTE* features, BYTE up) {
    FoundReport report;
    bool anyConnected = false;
    {
        CBtComIfLock lock;
        CBtRemDevInfo* rec = Find(addr);
        if (up) {
            if (!rec) {
                rec = new (std::nothrow) CBtRemDevInfo(addr, nullptr, PairedWithLocal(addr), 0, 0);
                if (rec) {
                    char unnamed[kPeerNameField] = {};
                    if (!name || !name[0])
                        RemDevUnnamedDeviceName(unnamed, sizeof unnamed);
                    const char* given = name && name[0] ? name : unnamed;
                    rec->SetName(strlen(given), given);
                }
            }
            if (rec) {
                rec->m_connected = 1;
                DevCfgOf dev(addr);
                bool dirty = false;
                if (name && name[0]) {
                    rec->SetName(strlen(name), name);
                    dirty = dev.cfg.SetRemoteName(name) != 0;
                }
                UpdateDeviceRecord(*rec, dev.cfg, devClass, features, dirty);
                report.Take(*rec, 1);
            }
        } else if (rec) {
            rec->m_connected = 0;
            if (!rec->m_inquired) {
                report.Take(*rec, 0);
                report.lost = true;
            } else if (RemDevPassesInquiryFilter(rec->m_addr, rec->m_class, rec->m_name)) {
                report.Take(*rec, 0);
            }
        }
        for (CBtRemDevInfo* r = g_first; r; r = r->m_next)
            if (r->m_connected && (r->m_class[1] & 0x1F) != 5)
                anyConnected = true;
        // Links outside programs reported end with their peer's connection.
        CBtExtApp::DeleteAllDisconnectedObjects();
    }
    if (anyConnected) {
        StartKeepAwake();
    } else {
        GKI_post_event(BTU_TASK_ID, BTU_EVT_KEEP_AWAKE_END);
        StopKeepAwake();
    }
    report.Send();
}

void CBtRemDevInfo::OnDeviceInfo(const BYTE* addr, const BYTE* devClass, const char* name) {
    FoundReport report;
    {
        CBtComIfLock lock;
        CBtRemDevInfo* rec = Find(addr);
        if (!rec)
            return;
        DevCfgOf dev(addr);
        bool dirty = false;
        if (name && name[0]) {
            rec->SetName(strlen(name), name);
            dirty = dev.cfg.SetRemoteName(name) != 0;
        } else {
            RemDevUnnamedDeviceName(rec->m_name, sizeof rec->m_name);
        }
        UpdateDeviceRecord(*rec, dev.cfg, devClass, nullptr, dirty);
        if (RemDevPassesInquiryFilter(rec->m_addr, rec->m_class, rec->m_name))
            report.Take(*rec, rec->m_connected);
    }
    report.Send();
}
