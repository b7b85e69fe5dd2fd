// Inquiries, the inquiry filters and the reports that inquiry results give.
#include "connmgr/inquiry_app.h"

#include "config/cfg_iterator.h"
#include "config/device_address.h"
#include "config/device_cfg.h"
#include "config/link_keys.h"
#include "connmgr/bt_config.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_hooks.h"
#include "connmgr/rem_dev_info.h"
#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"
#include "win32/library.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

CBtInquiryApp g_btInquiryApp;

namespace {

constexpr size_t kFilterEntrySize = 7;
constexpr BYTE kFilterByClass = 0x01;
constexpr BYTE kFilterByDevice = 0x02;
constexpr uint32_t kPeriodicRetryTicks = 10;

void PutCount(std::vector<BYTE>& block, DWORD n) {
    block.resize(4);
    for (int i = 0; i < 4; ++i)
        block[static_cast<size_t>(i)] = static_cast<BYTE>(n >> (8 * i));
}

void AppendDeviceEntry(std::vector<BYTE>& block, const BYTE* addr) {
    block.push_back(kFilterByDevice);
    block.insert(block.end(), addr, addr + 6);
}

void AppendClassEntry(std::vector<BYTE>& block, DWORD majorClass, DWORD minorClass) {
    const BYTE major = static_cast<BYTE>(majorClass);
    const BYTE minor = static_cast<BYTE>(minorClass);
    const BYTE entry[kFilterEntrySize] = {kFilterByClass,
                                          0x00,
                                          major,
                                          minor,
                                          0x00,
                                          static_cast<BYTE>(major ? 0x1F : 0x00),
                                          static_cast<BYTE>(minor ? 0xFC : 0x00)};
    block.insert(block.end(), entry, entry + kFilterEntrySize);
}

DWORD IsPairedWithLocal(const BYTE* addr) {
    BYTE local[6];
    if (!BTM_GetLocalDeviceAddr(local))
        return 0;
    return IsDevicePaired(addr, local) ? 1 : 0;
}

// One device report, copied under the lock and sent after it.
struct DeviceReport {
    BYTE addr[6];
    BYTE devClass[3];
    char name[kPeerNameField];
    DWORD connected;
    DeviceReport(const BYTE* a, const BYTE* c, const char* n, size_t nameSize, DWORD conn)
        : connected(conn) {
        std::memcpy(addr, a, 6);
        std::memcpy(devClass, c, 3);
        std::memset(name, 0, sizeof name);
        std::memcpy(name, n, std::min(nameSize, sizeof name - 1));
    }
};

void SendFound(DeviceFoundCallback cb, void* context, const DeviceReport& r) {
    CallAfterComIfLock([cb, context, r] { cb(context, r.addr, r.devClass, r.name, r.connected); });
}

void SendLost(DeviceLostCallback cb, void* context, const BYTE* addr) {
    std::array<BYTE, 6> a;
    std::memcpy(a.data(), addr, 6);
    CallAfterComIfLock([cb, context, a] { cb(context, a.data()); });
}

}  // namespace

std::vector<BYTE> DeviceFilterBlock(const std::vector<const BYTE*>& addrs) {
    std::vector<BYTE> block;
    PutCount(block, static_cast<DWORD>(addrs.size()));
    for (const BYTE* a : addrs)
        AppendDeviceEntry(block, a);
    return block;
}

CBtInquiryApp::CBtInquiryApp() {
    TimerList::InitEntry(&m_periodicTimer);
    BTU_SetTimerCallback(&m_periodicTimer, CBtInquiryApp::OnPeriodicTimer);
}

CBtInquiryApp::~CBtInquiryApp() = default;

void CBtInquiryApp::Register() {
    RemDevHooks hooks;
    hooks.inquiryRunning = [] { return g_btInquiryApp.IsRunning(); };
    hooks.stopInquiry = [] { g_btInquiryApp.StopInquiry(nullptr); };
    hooks.deviceFound = [](const BYTE* addr, const BYTE* devClass, const char* name,
                           DWORD connected) {
        g_btInquiryApp.ReportFound(addr, devClass, name, connected);
    };
    hooks.passesInquiryFilter = [](const BYTE* addr, const BYTE* devClass, const char* name) {
        return g_btInquiryApp.PassesInquiryFilter(addr, devClass, name) != FALSE;
    };
    hooks.deviceLost = [](const BYTE* addr) { g_btInquiryApp.ReportLost(addr); };
    hooks.updateSendTo = [] { CBtInquiryApp::UpdateSendTo(); };
    hooks.inquiryWithConnsUp = [] {
        CBtComIfLock lock;
        return g_btInquiryApp.m_cfg.m_inquirySupportedWithConnsUp;
    };
    hooks.maxSimultConnections = [] { return g_btConfig.MaxSimultConnections(); };
    hooks.unnamedDeviceName = [](char* name, size_t size) {
        g_btConfig.UnnamedDeviceName(name, size);
    };
    hooks.applicationState = [](const BYTE* peer, const BYTE* uuid, const char* name,
                                char* portText) {
        return g_btComIf.GetApplicationState(peer, uuid, name, portText);
    };
    hooks.serviceState = [](BYTE* peer, const BYTE* uuid, const char* name, char* portText) {
        return g_btComIf.GetServiceState(peer, uuid, name, portText);
    };
    SetRemDevHooks(hooks);
    // Refused with busy when a previous start registered it already; the slot then holds it.
    BTM_RegisterInqDbCallback(CBtInquiryApp::OnInquiryResult);
    CBtComIfLock lock;
    ReloadFilters();
}

void CBtInquiryApp::SetCallbacks(void* context, DeviceFoundCallback found,
                                 DeviceFoundCallback foundUnfiltered, DeviceLostCallback lost,
                                 LocalServiceStateCallback serviceState) {
    CBtComIfLock lock;
    m_callbacks.context = context;
    m_callbacks.found = found;
    m_callbacks.foundUnfiltered = foundUnfiltered;
    m_callbacks.lost = lost;
    m_callbacks.serviceState = serviceState;
}

bool CBtInquiryApp::IsRunning() {
    CBtComIfLock lock;
    return m_running != 0;
}

WORD CBtInquiryApp::StartInquiry(void* context, DWORD reportAll, InquiryCompleteCallback complete) {
    (void)context;  // reports go to the context the client registered
    CBtComIfLock lock;
    m_reportAll = reportAll;
    if (!reportAll)
        m_callbacks.foundUnfiltered = nullptr;
    if (m_running && CBtRemDevInfo::First()) {
        std::thread(InquiryResultThread, m_callbacks.context, m_callbacks.found,
                    m_callbacks.foundUnfiltered)
            .detach();
    }
    SetInquiryFilter();
    if (complete)
        m_callbacks.complete = complete;
    if (m_cfg.m_inquirySupportedWithConnsUp == 0 && BTM_GetNumAclLinks() != 0)
        return 2;
    if (m_running)
        return 0;
    m_running = 1;
    BtmInquiryParams params{};
    params.mode = static_cast<BYTE>(m_cfg.m_inquiryMode);
    params.duration = static_cast<BYTE>(m_cfg.m_inquiryDuration);
    params.maxResponses = static_cast<BYTE>(m_cfg.m_inquiryMaxResults);
    const WORD result = BTM_StartInquiry(&params, nullptr, CBtInquiryApp::OnInquiryComplete);
    if (result != 0 && result != 1) {
        APP_TRACE(1, "Inquiry Start Failed %d", result);
        m_running = 0;
    } else {
        APP_TRACE(4, "Inquiry Started");
    }
    return result;
}

void CBtInquiryApp::InquiryResultThread(void* context, DeviceFoundCallback found,
                                        DeviceFoundCallback foundUnfiltered) {
    CBtComIfLock lock;
    for (CBtRemDevInfo* rec = CBtRemDevInfo::First(); rec; rec = CBtRemDevInfo::Next(rec)) {
        const DeviceReport r(rec->m_addr, rec->m_class, rec->m_name, sizeof rec->m_name,
                             rec->m_connected);
        if (rec->m_inquired && foundUnfiltered)
            SendFound(foundUnfiltered, context, r);
        const bool shown = rec->m_connected || g_btInquiryApp.PassesInquiryFilter(
                                                   rec->m_addr, rec->m_class, rec->m_name);
        if (shown && (rec->m_inquired || rec->m_connected) && found)
            SendFound(found, context, r);
    }
}

void CBtInquiryApp::StopInquiry(void* context) {
    (void)context;
    bool updateSendTo = false;
    {
        CBtComIfLock lock;
        if (m_running) {
            BTM_CancelInquiry();
            m_running = 0;
            updateSendTo = true;
        }
        if (m_reportAll) {
            m_reportAll = 0;
            SetInquiryFilter();
        }
    }
    if (updateSendTo)
        UpdateSendTo();
}

void CBtInquiryApp::StartPeriodicTimer(uint32_t ticks) {
    BTU_TimerStart(&m_periodicTimer, BTU_TTYPE_CALLBACK, ticks);
}

void CBtInquiryApp::ApplyConfig() {
    CBtComIfLock lock;
    const DWORD periodicBefore = m_cfg.m_periodicInquiry;
    m_cfg.Read();
    if (m_cfg.m_periodicInquiry && m_cfg.m_periodicInquiryRetryTime)
        StartPeriodicTimer(m_cfg.m_periodicInquiryRetryTime);
    else if (periodicBefore && !m_cfg.m_periodicInquiry)
        BTU_TimerStop(&m_periodicTimer);
    ReloadFilters();
    SetInquiryFilter();
}

void CBtInquiryApp::ReloadFilters() {
    CBTInquiryCfg cfg;
    cfg.Read();
    if (cfg.m_useInquiryFilters == 0)
        return;
    m_callbacks.filters.clear();
    CBTInquiryFilterCfgIterator it;
    char sub[kCfgPathSize];
    while (m_callbacks.filters.size() < kMaxInquiryFilters && it.Next(sub)) {
        CBTInquiryFilterCfg filter(sub);
        filter.Read();
        m_callbacks.filters.push_back(filter);
    }
}

void CBtInquiryApp::SetInquiryFilter() {
    CBtComIfLock lock;
    CBTInquiryCfg cfg;
    cfg.Read();
    std::vector<BYTE> block;
    PutCount(block, 0);
    if (!m_reportAll && cfg.m_useInquiryFilters) {
        CBTInquiryFilterCfgIterator it;
        char sub[kCfgPathSize];
        DWORD n = 0;
        for (; n < kMaxInquiryFilters && it.Next(sub); ++n) {
            CBTInquiryFilterCfg filter(sub);
            filter.Read();
            if (filter.m_type != CBTInquiryFilterCfg::kByClass)
                AppendDeviceEntry(block, filter.m_bdAddr);
            else
                AppendClassEntry(block, filter.m_majorClass, filter.m_minorClass);
        }
        std::vector<BYTE> counted;
        PutCount(counted, n);
        std::copy(counted.begin(), counted.end(), block.begin());
    }
    BTM_SetInquiryFilters(block.data(), static_cast<DWORD>(block.size()));
}

BOOL CBtInquiryApp::PassesInquiryFilter(const BYTE* addr, const BYTE* devClass, const char* name) {
    if (IsPairedWithLocal(addr))
        return TRUE;
    CBTInquiryCfg cfg;
    cfg.Read();
    if ((!name || !name[0]) && cfg.m_reportNotNamedDevices == 0)
        return FALSE;
    if (cfg.m_useInquiryFilters == 0)
        return TRUE;
    const BYTE major = devClass[1] & 0x1F;
    const BYTE minor = devClass[2] & 0xFC;
    CBtComIfLock lock;
    for (const CBTInquiryFilterCfg& f : m_callbacks.filters) {
        if (f.m_type == CBTInquiryFilterCfg::kByDevice && std::memcmp(f.m_bdAddr, addr, 6) == 0)
            return TRUE;
        const BYTE fMinor = static_cast<BYTE>(f.m_minorClass);
        if (static_cast<BYTE>(f.m_majorClass) == major && (fMinor == 0 || fMinor == minor))
            return TRUE;
    }
    APP_TRACE(4, "Device [%02X:%02X:%02X:%02X:%02X:%02X] filtered out", addr[0], addr[1], addr[2],
              addr[3], addr[4], addr[5]);
    APP_TRACE(4, "    Class [%02X,%02X]", devClass[1], devClass[2]);
    return FALSE;
}

void CBtInquiryApp::DeviceDown() {
    CBtComIfLock lock;
    DeleteAllRemoteDevices();
    m_running = 0;
}

void CBtInquiryApp::UpdateSendTo() {
    HMODULE lib = LoadLibraryA("pelmont.dll");
    if (!lib)
        return;
    using UpdateFn = void (*)();
    if (auto fn = reinterpret_cast<UpdateFn>(GetProcAddress(lib, "BluetoothUpdateSendTo")))
        fn();
    FreeLibrary(lib);
}

void CBtInquiryApp::ReportFound(const BYTE* addr, const BYTE* devClass, const char* name,
                                DWORD connected) {
    DeviceFoundCallback cb;
    void* context;
    {
        CBtComIfLock lock;
        cb = m_callbacks.found;
        context = m_callbacks.context;
    }
    if (cb)
        cb(context, addr, devClass, name, connected);
}

void CBtInquiryApp::ReportLost(const BYTE* addr) {
    DeviceLostCallback cb;
    void* context;
    {
        CBtComIfLock lock;
        cb = m_callbacks.lost;
        context = m_callbacks.context;
    }
    if (cb)
        cb(context, addr);
}

void CBtInquiryApp::OnInquiryResult(const BtmInqDbRecord* record, BYTE added) {
    if (added && record->nameState != 2)
        return;
    CBtInquiryApp& app = g_btInquiryApp;
    BtmInqDbRecord entry = *record;
    // The name length comes from the driver: never beyond the name field.
    size_t nameLength = std::min<size_t>(entry.nameLength, BD_NAME_LEN);
    char* entryName = reinterpret_cast<char*>(entry.name);
    entry.name[BD_NAME_LEN - 1] = 0;
    CBtComIfLock lock;
    CBtRemDevInfo* rec = CBtRemDevInfo::Find(entry.addr);
    if (added) {
        if (rec) {
            rec->m_inquired = 1;
        } else {
            const BYTE* a = entry.addr;
            APP_TRACE(4, "Inq DB Changed - New CBtRemDevInfo BD: %02x-%02x-%02x-%02x-%02x-%02x",
                      a[0], a[1], a[2], a[3], a[4], a[5]);
            rec = new (std::nothrow)
                CBtRemDevInfo(entry.addr, entry.devClass, IsPairedWithLocal(entry.addr),
                              app.m_cfg.m_autoDiscovery, 1);
        }
        if (nameLength == 0 || entryName[0] == '\0') {
            char unnamed[kPeerNameField] = {};
            RemDevUnnamedDeviceName(unnamed, sizeof unnamed);
            std::memset(entry.name, 0, BD_NAME_LEN);
            CopyTextField(entryName, BD_NAME_LEN, unnamed);
            nameLength = std::strlen(entryName) + 1;
        }
        if (rec && std::strncmp(rec->m_name, entryName, nameLength) != 0)
            rec->SetName(nameLength, entryName);
        char text[kDeviceAddressTextSize];
        DeviceAddressToText(entry.addr, text);
        CBTDevCfg dev(text);
        dev.Read();
        const DWORD today = GetDosDateStamp();
        if (dev.m_timeStamp != today || std::strncmp(dev.m_name, entryName, sizeof dev.m_name)) {
            dev.SetRemoteName(entryName);
            std::memcpy(dev.m_devClass, entry.devClass, 3);
            dev.m_timeStamp = today;
            dev.Write();
        }
    }
    const bool named = entryName[0] != '\0';
    const DeviceReport fromRecord =
        rec ? DeviceReport(rec->m_addr, rec->m_class, rec->m_name, sizeof rec->m_name,
                           rec->m_connected)
            : DeviceReport(entry.addr, entry.devClass, entryName, BD_NAME_LEN, 0);
    if (added && (named || app.m_cfg.m_reportNotNamedDevices) && app.m_callbacks.foundUnfiltered) {
        DeviceReport unfiltered = fromRecord;
        unfiltered.connected = 0;
        SendFound(app.m_callbacks.foundUnfiltered, app.m_callbacks.context, unfiltered);
    }
    if (added && app.PassesInquiryFilter(entry.addr, entry.devClass, entryName)) {
        if (app.m_callbacks.found)
            SendFound(app.m_callbacks.found, app.m_callbacks.context, fromRecord);
    } else if (!rec || !rec->m_connected) {
        if (app.m_callbacks.lost)
            SendLost(app.m_callbacks.lost, app.m_callbacks.context, entry.addr);
        if (rec)
            rec->m_inquired = 0;
    }
}

void CBtInquiryApp::OnInquiryComplete(const BtmInquiryComplete* record) {
    CBtInquiryApp& app = g_btInquiryApp;
    APP_TRACE(4, "Inquiry Complete");
    InquiryCompleteCallback complete;
    void* context;
    {
        CBtComIfLock lock;
        app.m_running = 0;
        complete = app.m_callbacks.complete;
        context = app.m_callbacks.context;
        if (app.m_cfg.m_periodicInquiry && app.m_cfg.m_periodicInquiryRetryTime)
            app.StartPeriodicTimer(app.m_cfg.m_periodicInquiryRetryTime);
    }
    UpdateSendTo();
    if (record && complete)
        complete(context, record->status, static_cast<WORD>(record->responses));
}

void CBtInquiryApp::OnPeriodicTimer(TimerListEntry*) {
    CBtInquiryApp& app = g_btInquiryApp;
    {
        CBtComIfLock lock;
        if (!app.m_cfg.m_periodicInquiry || !app.m_cfg.m_periodicInquiryRetryTime)
            return;
    }
    app.StartInquiry(nullptr, 0, nullptr);
    CBtComIfLock lock;
    if (!app.m_running)
        app.StartPeriodicTimer(kPeriodicRetryTicks);
}
