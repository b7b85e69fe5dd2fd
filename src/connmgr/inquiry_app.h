// CBtInquiryApp: inquiries for clients and for the periodic inquiry, the inquiry filters (in the
// driver and in memory), the remote-device records and reports that inquiry results give, and
// the end of an inquiry. The device callbacks of the registered client live beside it.
//
// Every operation that touches the running flag, the callbacks or the remote-device records
// holds the manager's lock; the callbacks themselves are called after it is left.
#pragma once

#include "config/filter_cfg.h"
#include "config/inquiry_cfg.h"
#include "connmgr/bt_comif.h"
#include "stack/btm/btm_records.h"
#include "stack/btu/btu.h"

#include <vector>

inline constexpr int kMaxInquiryFilters = 16;

// The registered client's device callbacks and the in-memory inquiry filters.
struct InquiryCallbacks {
    DeviceFoundCallback found = nullptr;
    DeviceFoundCallback foundUnfiltered = nullptr;
    DeviceLostCallback lost = nullptr;
    void* context = nullptr;
    InquiryCompleteCallback complete = nullptr;
    LocalServiceStateCallback serviceState = nullptr;
    std::vector<CBTInquiryFilterCfg> filters;
};

class CBtInquiryApp {
  public:
    CBtInquiryApp();
    virtual ~CBtInquiryApp();
    CBtInquiryApp(const CBtInquiryApp&) = delete;
    CBtInquiryApp& operator=(const CBtInquiryApp&) = delete;

    // At the manager's start: the inquiry-database callback with BTM, the remote-device hooks,
    // and the filter list loaded from the configuration.
    void Register();

    void SetCallbacks(void* context, DeviceFoundCallback found, DeviceFoundCallback foundUnfiltered,
                      DeviceLostCallback lost, LocalServiceStateCallback serviceState);
    // 0 or 1 started (or running already), 2 refused because links are up, else the stack's
    // failure.
    WORD StartInquiry(void* context, DWORD reportAll, InquiryCompleteCallback complete);
    void StopInquiry(void* context);
    // Re-reads the inquiry settings, rearms or stops the periodic inquiry, reloads and resends
    // the filters.
    void ApplyConfig();
    void SetInquiryFilter();
    BOOL PassesInquiryFilter(const BYTE* addr, const BYTE* devClass, const char* name);
    // Radio down: every remote-device record goes, no inquiry runs.
    void DeviceDown();
    bool IsRunning();
    static void UpdateSendTo();

    static void OnInquiryResult(const BtmInqDbRecord* entry, BYTE added);
    static void OnInquiryComplete(const BtmInquiryComplete* record);
    static void OnPeriodicTimer(TimerListEntry* entry);

    // The filtered device-found and the device-lost reports with the stored context; called
    // outside the manager's lock.
    void ReportFound(const BYTE* addr, const BYTE* devClass, const char* name, DWORD connected);
    void ReportLost(const BYTE* addr);

    InquiryCallbacks m_callbacks;

  private:
    static void InquiryResultThread(void* context, DeviceFoundCallback found,
                                    DeviceFoundCallback foundUnfiltered);
    void ReloadFilters();
    void StartPeriodicTimer(uint32_t ticks);

    DWORD m_running = 0;
    CBTInquiryCfg m_cfg;
    TimerListEntry m_periodicTimer{};
    DWORD m_reportAll = 0;
};

// Builds a filter block (u32 count, then 7-byte entries) of by-device entries.
std::vector<BYTE> DeviceFilterBlock(const std::vector<const BYTE*>& addrs);

extern CBtInquiryApp g_btInquiryApp;
