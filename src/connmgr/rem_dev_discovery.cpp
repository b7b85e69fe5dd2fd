// A remote device's SDP service discovery: starting a search when the stack allows one,
// deferring and retrying on the BTU timer list, and answering the requester once.
#include "connmgr/rem_dev_info.h"

#include "drivers/interface/service_class.h"
#include "config/cfg_iterator.h"
#include "config/service_cache_cfg.h"
#include "connmgr/bt_comif.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_hooks.h"
#include "stack/btm/btm_requests.h"

#include <cstring>

bool IsKeepAwakeTimer(const TimerListEntry* entry);

BtServiceRecord g_discoveredServices[kDiscoveredServices];

namespace {

// The record whose search runs; at most one in the process.
CBtRemDevInfo* g_running = nullptr;

constexpr int kMaxUuids = SDP_MAX_UUID_FILTERS;

SdpUuid Uuid16(WORD value) {
    SdpUuid u{};
    u.len = 2;
    std::memcpy(u.value, &value, sizeof value);
    return u;
}

struct UuidList {
    SdpUuid* uuids;
    WORD count = 0;
    bool Add(WORD value) {
        if (count >= kMaxUuids)
            return false;
        uuids[count++] = Uuid16(value);
        return true;
    }
};

// The SDP status of a failed search as the requester sees it.
BtResult DiscoveryFailure(WORD status) {
    switch (status) {
        case SDP_SEARCH_PAGE_FAILED:
            return BT_ERR_DISCOVERY_PAGE;
        case SDP_SEARCH_LINK_LOST:
            return BT_ERR_DISCOVERY_LINK_LOST;
        case SDP_SEARCH_PARTIAL:
        case 0xFFF5:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            return BT_ERR_DISCOVERY_RESPONSE;
        default:
            return BT_ERR_DISCOVERY_FAILED;
    }
}

}  // namespace

void CBtRemDevInfo::DetachDiscovery() {
    if (g_running == this) {
        // The search may still be copying records: once detached, its reader no longer
        // writes into this record's databases, which are about to be freed.
        g_running = nullptr;
        SDP_DetachDb(FullDb());
        SDP_DetachDb(SmallDb());
    }
    BTU_TimerStop(&m_deferral.entry);
}

void CBtRemDevInfo::BuildDiscoveryUuidList() {
    UuidList list{m_uuidList};
    list.Add(0x1002);
    CBTAppsCfgIterator apps;
    char sub[kCfgPathSize];
    while (list.count < kMaxUuids && apps.Next(sub)) {
        const WORD uuid = static_cast<WORD>(ReadCfgUuid(sub, kApplicationsRoot));
        list.Add(uuid);
        switch (uuid) {
            case UUID_HEADSET:
                list.Add(UUID_AUDIO_SINK);
                list.Add(UUID_AV_REMOTE);
                break;
            case UUID_LAN_ACCESS:
                list.Add(UUID_NAP);
                list.Add(UUID_GN);
                list.Add(UUID_PANU);
                break;
            case UUID_HID:
                list.Add(0x1200);
                break;
            case UUID_HEADSET_GATEWAY:
                list.Add(UUID_HANDSFREE_GATEWAY);
                break;
            default:
                break;
        }
    }
    m_uuidCount = list.count;
}

void CBtRemDevInfo::StartDiscovery(void* context, DiscoveryCallback cb, BOOL rebuild) {
    CBtComIfLock lock;
    if (context && cb) {
        m_context = context;
        m_callback = cb;
    }
    if (m_state == kDiscoveryRunning)
        return;
    if (rebuild) {
        BuildDiscoveryUuidList();
        SDP_DbInit(FullDb(), kFullDbSize, m_uuidCount, m_uuidList, 0, nullptr);
        SDP_DbInit(SmallDb(), kSmallDbSize, 0, nullptr, 0, nullptr);
        m_tries = 0;
    }
    m_singleService = 0;
    m_attributeOnly = 0;
    m_state = kDiscoveryWaiting;
    StartSearch();
}

void CBtRemDevInfo::StartServiceDiscovery(const BYTE* uuid, void* context, DiscoveryCallback cb,
                                          BOOL resetTries, BOOL attributeOnly) {
    CBtComIfLock lock;
    if (context && cb) {
        m_context = context;
        m_callback = cb;
    }
    if (m_state == kDiscoveryRunning)
        return;
    std::memmove(m_serviceUuid, uuid, 16);
    m_attributeOnly = attributeOnly ? 1 : 0;
    SdpDiscoveryDb* db = SearchDb();
    if (attributeOnly) {
        SDP_DbInit(db, kSmallDbSize, 0, nullptr, 0, nullptr);
    } else {
        InvalidateServiceRecord(uuid);
    }
    GUID guid;
    std::memcpy(&guid, m_serviceUuid, sizeof guid);
    SdpUuid filter;
    UuidToSdpUuid(guid, &filter);
    SdpUuid* filters = db->uuidFilters;
    filters[0] = filter;
    WORD count = 1;
    switch (SdpUuidShortValue(guid)) {
        case UUID_HID:
            filters[count++] = Uuid16(0x1200);
            break;
        case UUID_HEADSET_GATEWAY:
            filters[count++] = Uuid16(UUID_HANDSFREE_GATEWAY);
            break;
        case UUID_HEADSET:
            filters[count++] = Uuid16(UUID_AUDIO_SINK);
            filters[count++] = Uuid16(UUID_AV_REMOTE_TARGET);
            filters[count++] = Uuid16(UUID_AV_REMOTE);
            break;
        default:
            break;
    }
    db->numUuidFilters = count;
    m_state = kDiscoveryWaiting;
    m_singleService = 1;
    if (resetTries)
        m_tries = 0;
    StartSearch();
}

void CBtRemDevInfo::InvalidateServiceRecord(const BYTE* uuid) {
    GUID guid;
    std::memcpy(&guid, uuid, sizeof guid);
    SdpUuid wanted;
    UuidToSdpUuid(guid, &wanted);
    for (const SdpDiscRecord* r = FullDb()->FirstRecord(); r; r = r->Next()) {
        const SdpDiscAttr* list = SDP_DbFindAttribute(r, SDP_ATTR_SERVICE_CLASS_ID_LIST);
        const SdpDiscAttr* first = list ? list->FirstChild() : nullptr;
        if (first && first->Type() == SDP_DE_UUID && SdpUuidMatches(&wanted, first)) {
            auto* stale = const_cast<SdpDiscAttr*>(first);
            std::memset(stale->value.bytes, 0, std::min<size_t>(stale->Size(), 4));
            if (stale->Size() > 4)
                std::memset(stale->value.bytes + 4, 0, stale->Size() - 4u);
            return;
        }
    }
}

void CBtRemDevInfo::StartSearch() {
    if (btm_is_remname_active()) {
        // The stack is busy with a name request: wait a tick without counting a try.
        RetryOrCompleteDiscovery(1);
        return;
    }
    const bool inquiryBlocks = RemDevInquiryRunning() && RemDevInquiryWithConnsUp() == 0;
    const bool otherRuns = g_running != nullptr && g_running != this;
    const bool linksFull =
        BTM_GetNumAclLinks() >= RemDevMaxSimultConnections() && !BTM_IsAclConnectionUp(m_addr);
    if (inquiryBlocks || otherRuns || linksFull) {
        ++m_tries;
        RetryOrCompleteDiscovery(2);
        return;
    }
    if (SDP_StartServiceSearch(m_addr, SearchDb(), CBtRemDevInfo::OnDiscoveryEvent)) {
        m_state = kDiscoveryRunning;
        g_running = this;
        return;
    }
    ++m_tries;
    RetryOrCompleteDiscovery(2);
}

void CBtRemDevInfo::RetryOrCompleteDiscovery(uint32_t ticks) {
    if (m_tries < m_tryLimit) {
        BTU_TimerStart(&m_deferral.entry, BTU_TTYPE_CALLBACK, ticks);
        return;
    }
    // No search could run (deferred or refused every time): that is a failed discovery, not
    // one that found nothing.
    m_state = kDiscoveryFailed;
    if (m_callback)
        APP_TRACE(4, "Sending Dicovery Complete: result:%d", static_cast<int>(BT_ERR_DISCOVERY_FAILED));
    Answer(0, BT_ERR_DISCOVERY_FAILED);
}

void CBtRemDevInfo::Answer(WORD found, BtResult result) {
    DiscoveryCallback cb = m_callback;
    void* context = m_context;
    m_callback = nullptr;
    m_context = nullptr;
    m_attributeOnly = 0;
    if (!cb)
        return;
    BYTE addr[6];
    std::memcpy(addr, m_addr, sizeof addr);
    CallAfterComIfLock([cb, context, addr, found, result] { cb(context, addr, found, result); });
}

void CBtRemDevInfo::OnTimer(TimerListEntry* entry) {
    if (IsKeepAwakeTimer(entry)) {
        KeepAwakeTick();
        return;
    }
    CBtComIfLock lock;
    // The record may have gone since its timer fired: only a listed record is resumed.
    for (CBtRemDevInfo* r = First(); r; r = Next(r)) {
        if (&r->m_deferral.entry == entry) {
            r->ResumeDiscovery();
            return;
        }
    }
}

void CBtRemDevInfo::ResumeDiscovery() {
    if (m_state != kDiscoveryWaiting)
        return;
    if (m_singleService) {
        BYTE uuid[16];
        std::memcpy(uuid, m_serviceUuid, sizeof uuid);
        StartServiceDiscovery(uuid, m_context, m_callback, FALSE, m_attributeOnly);
    } else {
        StartDiscovery(nullptr, nullptr, FALSE);
    }
}

void CBtRemDevInfo::OnDiscoveryEvent(WORD status) {
    CBtComIfLock lock;
    CBtRemDevInfo* running = g_running;
    if (running)
        running->OnDiscoveryComplete(status);
}

void CBtRemDevInfo::OnDiscoveryComplete(WORD status) {
    g_running = nullptr;
    RemDevUpdateSendTo();
    if (status == SDP_SEARCH_OK || status == SDP_SEARCH_NO_RECORDS) {
        m_state = kDiscoveryComplete;
        WORD found;
        if (m_singleService) {
            found = status == SDP_SEARCH_OK ? 1 : 0;
        } else {
            found = static_cast<WORD>(CountConfiguredServices());
            DeleteServiceCache(m_addr);
        }
        const DWORD filled = GetServiceRecords(kDiscoveredServices, g_discoveredServices, TRUE);
        CacheDiscoveredServices(filled);
        if (m_callback)
            APP_TRACE(4, "Sending Dicovery Complete: found:%d", found);
        Answer(found, BT_SUCCESS);
        return;
    }
    ++m_tries;
    if (m_tries < m_tryLimit && status != SDP_SEARCH_PAGE_FAILED &&
        status != SDP_SEARCH_LINK_LOST) {
        m_state = kDiscoveryWaiting;
        RetryOrCompleteDiscovery(2);
        return;
    }
    m_state = kDiscoveryFailed;
    const BtResult code = DiscoveryFailure(status);
    if (m_callback)
        APP_TRACE(4, "Sending Dicovery Complete: result:%d", static_cast<int>(code));
    Answer(0, code);
}

DWORD CBtRemDevInfo::CountConfiguredServices() {
    if (m_state != kDiscoveryComplete)
        return 0;
    DWORD count = 0;
    CBTAppCfg probe(nullptr);
    for (const SdpDiscRecord* r = FullDb()->FirstRecord(); r; r = r->Next()) {
        GUID guid;
        if (!FirstServiceClass(r, &guid))
            continue;
        char sub[kCfgPathSize];
        if (probe.FindSubkeyByGuid(sub, kApplicationsRoot, guid, nullptr))
            ++count;
    }
    return count;
}
