// What a remote device's discovery found: service records for clients, the service cache, and
// the lookups of one service's record, RFCOMM channel and attribute values.
#include "common/rem_dev_info.h"

#include "drivers/interface/service_class.h"
#include "config/cfg_iterator.h"
#include "config/device_address.h"
#include "config/device_cfg.h"
#include "config/service_cache_cfg.h"
#include "config/service_cfg.h"
#include "common/comif_lock.h"
#include "common/rem_dev_hooks.h"
#include "common/service_class.h"
#include "common/sdp_attr_encoding.h"
#include "stack/btm/btm_requests.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr WORD kAttrImagingCapabilities = 0x0311;
constexpr WORD kAttrPnpVendor = 0x8001;
constexpr WORD kAttrPnpVersion = 0x8002;
constexpr int kServiceNameMatchMax = 260;

WORD ShortClass(const BYTE* uuid) {
    GUID guid;
    std::memcpy(&guid, uuid, sizeof guid);
    return static_cast<WORD>(IsBaseUuid(guid) && guid.Data1 <= 0xFFFF ? guid.Data1 : 0);
}

void SetShortClass(BYTE* uuid, WORD value) {
    GUID guid;
    MakeBaseUuid16(value, &guid);
    std::memcpy(uuid, &guid, sizeof guid);
}

SdpUuid AttrUuid(const SdpDiscAttr* attr) {
    SdpUuid u{};
    u.len = static_cast<uint16_t>(std::min<size_t>(attr->Size(), sizeof u.value));
    std::memcpy(u.value, attr->value.bytes, u.len);
    return u;
}

// The record's service name attribute matches `name` (with its NUL); a record without a name
// matches any name.
bool NameMatches(const SdpDiscRecord* r, const char* name) {
    if (!name)
        return true;
    const SdpDiscAttr* attr = SDP_DbFindAttribute(r, SDP_ATTR_SERVICE_NAME);
    if (!attr || attr->IsList())
        return true;
    const size_t size = std::min<size_t>(attr->Size(), kServiceNameMatchMax);
    const size_t wanted = strnlen(name, kServiceNameMatchMax) + 1;
    return size == wanted && std::memcmp(attr->value.bytes, name, wanted) == 0;
}

bool ListHoldsUuid(const SdpDiscRecord* r, const BYTE* uuid) {
    const SdpDiscAttr* list = SDP_DbFindAttribute(r, SDP_ATTR_SERVICE_CLASS_ID_LIST);
    for (const SdpDiscAttr* e = list ? list->FirstChild() : nullptr; e; e = e->Next()) {
        if (e->Type() != SDP_DE_UUID)
            continue;
        GUID guid;
        SdpUuidToUuid(AttrUuid(e), &guid);
        if (SameServiceClass(reinterpret_cast<const BYTE*>(&guid), uuid))
            return true;
    }
    return false;
}

// Removes entry i by moving the last one into its place.
void RemoveEntry(BtServiceRecord* records, DWORD& count, DWORD i) {
    if (i != count - 1)
        std::memcpy(&records[i], &records[count - 1], sizeof records[i]);
    --count;
}

DWORD MergedState(DWORD a, DWORD b) {
    if (a == 2 || b == 2)
        return 2;
    return (a == 1 || b == 1) ? 1 : a;
}

int FindShort(const BtServiceRecord* records, DWORD count, WORD value) {
    for (DWORD i = 0; i < count; ++i)
        if (ShortClass(records[i].uuid) == value)
            return static_cast<int>(i);
    return -1;
}

// Folds `from` entries into `into` entries (name and state), or relabels a lone `from` entry.
void MergePair(BtServiceRecord* records, DWORD& count, WORD from, WORD into, bool headset) {
    const int f = FindShort(records, count, from);
    if (f < 0)
        return;
    const int t = FindShort(records, count, into);
    if (t < 0) {
        SetShortClass(records[f].uuid, into);
        if (headset)
            records[f].value = 1;
        return;
    }
    records[t].state = MergedState(records[t].state, records[f].state);
    CopyTextField(records[t].serviceName, kServiceNameField, records[f].serviceName);
    if (headset)
        records[t].value = 2;
    RemoveEntry(records, count, static_cast<DWORD>(f));
}

}  // namespace

BOOL FirstServiceClass(const SdpDiscRecord* record, GUID* out) {
    const SdpDiscAttr* list = SDP_DbFindAttribute(record, SDP_ATTR_SERVICE_CLASS_ID_LIST);
    const SdpDiscAttr* first = list ? list->FirstChild() : nullptr;
    if (!first || first->Type() != SDP_DE_UUID)
        return FALSE;
    const SdpDiscAttr* chosen = first;
    if (first->Size() == 2 && (first->Number() == 0x1201 || first->Number() == 0x1203) &&
        first->Next() && first->Next()->Type() == SDP_DE_UUID)
        chosen = first->Next();
    SdpUuidToUuid(AttrUuid(chosen), out);
    return TRUE;
}

const SdpDiscoveryDb* CBtRemDevInfo::ResultsDb() const {
    auto* self = const_cast<CBtRemDevInfo*>(this);
    return self->FullDb()->FirstRecord() ? self->FullDb() : self->SmallDb();
}

DWORD CBtRemDevInfo::GetServiceRecords(DWORD count, BtServiceRecord* records, BOOL merge) {
    CBtComIfLock lock;
    DWORD filled = 0;
    const bool linksFull =
        BTM_GetNumAclLinks() >= RemDevMaxSimultConnections() && !BTM_IsAclConnectionUp(m_addr);
    for (const SdpDiscRecord* r = ResultsDb()->FirstRecord(); r && filled < count; r = r->Next()) {
        BtServiceRecord& e = records[filled];
        InitServiceRecord(&e);
        e.value = 0;
        ReadDiscoveredServiceName(r, e.serviceName);
        GUID guid{};
        FirstServiceClass(r, &guid);
        std::memcpy(e.uuid, &guid, sizeof e.uuid);
        DWORD state = RemDevApplicationState(m_addr, e.uuid, e.serviceName, e.portText);
        if (state == 0)
            state = 1;
        bool available = true;
        if (const SdpDiscAttr* avail = SDP_DbFindAttribute(r, SDP_ATTR_SERVICE_AVAILABILITY)) {
            if (state == 2)
                const_cast<SdpDiscAttr*>(avail)->value.bytes[0] = 0xFF;
            else
                available = avail->Number() != 0;
        }
        if (state != 2 && linksFull)
            available = false;
        e.state = available ? state : 1;
        EncodeSdpAttributes(r, reinterpret_cast<BYTE*>(&e.attrLength));
        const WORD shortClass = ShortClass(e.uuid);
        if (shortClass == UUID_IMAGING_RESPONDER) {
            if (const SdpDiscAttr* a = SDP_DbFindAttribute(r, kAttrImagingCapabilities))
                e.value = a->Number() & 0xFFFF;
        } else if (shortClass == 0x1200) {
            if (const SdpDiscAttr* a = SDP_DbFindAttribute(r, kAttrPnpVendor))
                e.value = a->Number() & 0xFFFF;
            CopyTextField(e.portText, sizeof e.portText, "-1");
            const SdpDiscAttr* v = SDP_DbFindAttribute(r, kAttrPnpVersion);
            if (v && v->Type() == SDP_DE_UINT && v->Size() == 4)
                std::snprintf(e.portText, sizeof e.portText, "%04u",
                              static_cast<unsigned>(v->Number()));
        }
        ++filled;
    }
    if (merge) {
        MergePair(records, filled, UUID_HANDSFREE_GATEWAY, UUID_HEADSET_GATEWAY, false);
        MergePair(records, filled, UUID_AUDIO_SINK, UUID_HEADSET, true);
    }
    return filled;
}

void CBtRemDevInfo::CacheDiscoveredServices(DWORD filled) {
    for (DWORD i = 0; i < filled; ++i) {
        const BtServiceRecord& e = g_discoveredServices[i];
        const WORD shortClass = ShortClass(e.uuid);
        CBTServiceCacheCfg cache(m_addr, e.serviceName, shortClass);
        if (shortClass == UUID_IMAGING_RESPONDER || shortClass == UUID_HEADSET)
            cache.m_sdpAttr = e.value;
        cache.Write();
        if (shortClass == 0x1200 && e.value != 0) {
            char text[kDeviceAddressTextSize];
            DeviceAddressToText(m_addr, text);
            CBTDevCfg dev(text);
            dev.Read();
            dev.m_halvStack = e.value;
            CopyTextField(dev.m_code, sizeof dev.m_code, e.portText);
            dev.Write();
        }
    }
}

BOOL CBtRemDevInfo::OffersService(const BYTE* uuid) {
    CBtComIfLock lock;
    std::vector<BtServiceRecord> records(kDiscoveredServices);
    const DWORD n = GetServiceRecords(kDiscoveredServices, records.data(), FALSE);
    for (DWORD i = 0; i < n; ++i)
        if (SameServiceClass(records[i].uuid, uuid))
            return TRUE;
    return FALSE;
}

BYTE CBtRemDevInfo::FindServiceScn(const BYTE* uuid, const char* name) {
    CBtComIfLock lock;
    if (m_state != kDiscoveryComplete)
        return 0;
    for (const SdpDiscRecord* r = SmallDb()->FirstRecord(); r; r = r->Next()) {
        if (!ListHoldsUuid(r, uuid) || !NameMatches(r, name))
            continue;
        SdpProtocolElem elem{};
        if (SDP_DbFindProtocolListElem(r, 0x0003, &elem))
            return static_cast<BYTE>(elem.param);
        return 0;
    }
    return 0;
}

const SdpDiscRecord* CBtRemDevInfo::FindServiceRecord(const BYTE* uuid, const char* name) {
    CBtComIfLock lock;
    if (m_state != kDiscoveryComplete)
        return nullptr;
    for (const SdpDiscRecord* r = SmallDb()->FirstRecord(); r; r = r->Next()) {
        GUID guid;
        if (FirstServiceClass(r, &guid) &&
            SameServiceClass(reinterpret_cast<const BYTE*>(&guid), uuid) &&
            NameMatches(r, name))
            return r;
    }
    return nullptr;
}

BOOL CBtRemDevInfo::GetFirstServiceUuid(BYTE* uuid) {
    CBtComIfLock lock;
    const SdpDiscRecord* r = SmallDb()->FirstRecord();
    const SdpDiscAttr* list = r ? SDP_DbFindAttribute(r, SDP_ATTR_SERVICE_CLASS_ID_LIST) : nullptr;
    const SdpDiscAttr* first = list ? list->FirstChild() : nullptr;
    if (!first || first->Type() != SDP_DE_UUID)
        return FALSE;
    GUID guid;
    SdpUuidToUuid(AttrUuid(first), &guid);
    std::memcpy(uuid, &guid, sizeof guid);
    return TRUE;
}

DWORD CBtRemDevInfo::GetAttributeValues(DWORD count, BYTE* buffer, WORD uuid16, WORD attrId) {
    CBtComIfLock lock;
    if (m_state != kDiscoveryComplete)
        return 0;
    const SdpDiscRecord* r = SDP_DbFindServiceUuid16(SmallDb(), uuid16, nullptr);
    const SdpDiscAttr* attr = r ? SDP_DbFindAttribute(r, attrId) : nullptr;
    if (!attr || attr->Type() != SDP_DE_SEQUENCE)
        return 0;
    DWORD stored = 0;
    for (const SdpDiscAttr* e = attr->FirstChild(); e; e = e->Next()) {
        if (e->Type() != SDP_DE_UINT)
            return 0;
        const WORD size = e->Size();
        if ((size == 1 || size == 2 || size == 4) && stored < count)
            buffer[stored++] = e->value.bytes[0];
    }
    return stored;
}

DWORD GetLocalServiceRecords(DWORD count, BtServiceRecord* records) {
    CBtComIfLock lock;
    CBTServiceCfgIterator services;
    char sub[kCfgPathSize];
    DWORD filled = 0;
    while (filled < count && services.Next(sub)) {
        CBTServiceCfg cfg(sub);
        if (cfg.Read() != 0)
            continue;
        BtServiceRecord& e = records[filled];
        InitServiceRecord(&e);
        std::memcpy(e.uuid, &cfg.m_guid, sizeof e.uuid);
        CopyTextField(e.serviceName, kServiceNameField, cfg.m_name);
        e.value = cfg.m_auto;
        std::memset(e.peerName, 0, sizeof e.peerName);
        e.state = RemDevServiceState(e.peerAddr, e.uuid, cfg.m_name, e.portText);
        if (e.state == 2)
            if (CBtRemDevInfo* peer = CBtRemDevInfo::Find(e.peerAddr))
                CopyTextField(e.peerName, sizeof e.peerName, peer->m_name);
        ++filled;
    }
    return filled;
}
