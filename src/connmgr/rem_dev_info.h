// CBtRemDevInfo: the record of one remote device met since the radio came up (by inquiry, an ACL
// link, a pairing or a request), with its address, class, name, paired, inquired and connected
// flags, and its SDP service discovery: two discovery databases it owns, the search it starts
// when the stack allows one, the retries of a deferred or failed search on the BTU timer list,
// and the answer to whoever asked.
//
// Every record, the list and the databases are guarded by the manager's lock (CBtComIfLock);
// Find, First and Next expect their caller to hold it. Only one search runs in the process.
#pragma once

#include "common/bt_result.h"
#include "common/exchange_records.h"
#include "common/requester_callbacks.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_disc_db.h"
#include "win32/types.h"

inline constexpr DWORD kFullDbSize = 40000;
inline constexpr DWORD kSmallDbSize = 4000;
inline constexpr int kDiscoveredServices = 32;

enum DiscoveryState : BYTE {
    kDiscoveryNever = 0,
    kDiscoveryWaiting = 1,  // waiting to start (possibly on the deferral timer)
    kDiscoveryRunning = 2,
    kDiscoveryComplete = 3,
    kDiscoveryFailed = 4,
};

class CBtRemDevInfo;

// A timer-list entry with the record it belongs to; kind 1 is a record's deferral timer, kind 3
// the process's keep-awake timer.
struct RemDevTimer {
    TimerListEntry entry;
    WORD kind;
    CBtRemDevInfo* owner;
};

class CBtRemDevInfo {
  public:
    // Under the manager's lock. Appends the record to the list; an auto-discover record starts
    // its discovery at once.
    CBtRemDevInfo(const BYTE* addr, const BYTE* devClass, DWORD paired, DWORD autoDiscover,
                  DWORD inquired);
    ~CBtRemDevInfo();
    CBtRemDevInfo(const CBtRemDevInfo&) = delete;
    CBtRemDevInfo& operator=(const CBtRemDevInfo&) = delete;

    static CBtRemDevInfo* Find(const BYTE* addr);
    static CBtRemDevInfo* First();
    static CBtRemDevInfo* Next(const CBtRemDevInfo* record);

    // Whether a discovery of this record has someone waiting for its answer.
    bool HasRequester() const { return m_callback != nullptr; }

    // A name reported by the device; a name the user gave the device wins.
    void SetName(size_t length, const char* text);

    // Discovery of all services; a non-null context and callback replace the stored ones.
    void StartDiscovery(void* context, DiscoveryCallback cb, BOOL rebuild);
    // Discovery of one service class.
    void StartServiceDiscovery(const BYTE* uuid, void* context, DiscoveryCallback cb,
                               BOOL resetTries, BOOL attributeOnly);
    void RetryOrCompleteDiscovery(uint32_t ticks);
    static void OnTimer(TimerListEntry* entry);
    // Completion callback of the SDP search; goes to the running record.
    static void OnDiscoveryEvent(WORD status);

    // Discovery results.
    DWORD GetServiceRecords(DWORD count, BtServiceRecord* records, BOOL merge);
    BOOL OffersService(const BYTE* uuid);
    BYTE FindServiceScn(const BYTE* uuid, const char* name);
    const SdpDiscRecord* FindServiceRecord(const BYTE* uuid, const char* name);
    BOOL GetFirstServiceUuid(BYTE* uuid);
    DWORD GetAttributeValues(DWORD count, BYTE* buffer, WORD uuid16, WORD attrId);
    DWORD CountConfiguredServices();

    // BTM callbacks, on the BTM reader thread.
    static void OnAclChange(const BYTE* addr, const BYTE* devClass, const char* name,
                            const BYTE* features, BYTE up);
    static void OnDeviceInfo(const BYTE* addr, const BYTE* devClass, const char* name);
    static void KeepAwakeTick();
    static void StopKeepAwake();

    BYTE m_addr[6];
    BYTE m_class[3];
    char m_name[kPeerNameField];
    DWORD m_paired;
    DWORD m_inquired;
    DWORD m_connected;
    DWORD m_autoDiscover;
    BYTE m_state;  // DiscoveryState

  private:
    friend class RemDevDiscovery;
    void BuildDiscoveryUuidList();
    void StartSearch();
    void OnDiscoveryComplete(WORD status);
    void ResumeDiscovery();
    void InvalidateServiceRecord(const BYTE* uuid);
    void Answer(WORD found, BtResult result);
    void DetachDiscovery();
    void CacheDiscoveredServices(DWORD filled);
    SdpDiscoveryDb* FullDb() { return reinterpret_cast<SdpDiscoveryDb*>(m_fullDb); }
    SdpDiscoveryDb* SmallDb() { return reinterpret_cast<SdpDiscoveryDb*>(m_smallDb); }
    SdpDiscoveryDb* SearchDb() { return m_attributeOnly ? SmallDb() : FullDb(); }
    const SdpDiscoveryDb* ResultsDb() const;

    CBtRemDevInfo* m_next = nullptr;
    RemDevTimer m_deferral;
    void* m_context = nullptr;
    DiscoveryCallback m_callback = nullptr;
    DWORD m_tryLimit = 2;
    DWORD m_tries = 0;
    DWORD m_singleService = 0;
    DWORD m_attributeOnly = 0;
    BYTE m_serviceUuid[16] = {};
    SdpUuid m_uuidList[SDP_MAX_UUID_FILTERS];
    WORD m_uuidCount = 0;
    alignas(8) BYTE m_fullDb[kFullDbSize];
    alignas(8) BYTE m_smallDb[kSmallDbSize];
};

// Starts (or restarts) the keep-awake timer with 5 ticks.
void StartKeepAwake();
// The first service class of a discovered record (the second one when the first is 0x1201 or
// 0x1203 and a second exists), widened to GUID layout; FALSE when the record has none.
BOOL FirstServiceClass(const SdpDiscRecord* record, GUID* out);
// Once per process: the ACL-change and device-information callbacks with BTM.
void RegisterRemoteDeviceCallbacks();
// Deletes every record (the radio went down). Under the manager's lock.
void DeleteAllRemoteDevices();
// The configured local services as service records (at most `count`); returns the number filled.
DWORD GetLocalServiceRecords(DWORD count, BtServiceRecord* records);
// Today as a DOS date, the time stamp of device records.
WORD GetDosDateStamp();
// The discovered-services array that a completed discovery fills.
extern BtServiceRecord g_discoveredServices[kDiscoveredServices];
