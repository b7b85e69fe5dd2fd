#include "automation/gap_api.h"

#include "automation/bt_hresult.h"
#include "automation/byte_arrays.h"
#include "automation/connection_args.h"
#include "automation/gap_sink_map.h"
#include "automation/method_frame.h"
#include "config/app_srv_cfg.h"
#include "config/service_cache_cfg.h"
#include "connmgr/bt_comif.h"
#include "platform/code_page.h"
#include "platform/quenlit_utils.h"
#include "platform/sdp_uuid.h"
#include "platform/trace.h"
#include "win32/codepage.h"
#include "win32/dbus/call_context.h"
#include "win32/windows.h"

#include <cstring>
#include <vector>

const CLSID CLSID_BTGAPApi = {
    0x6b1f7ca0, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTGAPApi = {
    0x6b1f7ca1, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTGAPEvents = {
    0x6b1f7ca2, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {

constexpr const char* kSource = "BTGAPApi.cpp";
constexpr size_t kPinBytes = 16;
constexpr HRESULT kInquiryFailureBits = static_cast<HRESULT>(0x81000020);

const char* EventName(DISPID id) {
    const com::EventDesc* event = BTGAPApiClass().FindEvent(id);
    return event ? event->name.c_str() : "?";
}

// Builds the event's arguments and sends it to every registered sink; nothing is sent when an
// argument cannot be built.
template <class Build>
void SendGapEvent(DISPID id, Build&& build) {
    EventArgs args;
    if (!BuildEventArgs(args, kSource, EventName(id), build))
        return;
    GapSinks().Fire(id, args);
}

// A client's maximum as a record count: negative is refused, more than the bound is the bound.
HRESULT BoundedMaximum(LONG maximum, DWORD* out) {
    if (maximum < 0)
        return E_INVALIDARG;
    *out = static_cast<DWORD>(maximum < kMaxQueryRecords ? maximum : kMaxQueryRecords);
    return S_OK;
}

GUID ToGuid(const BYTE* bytes) {
    GUID guid;
    std::memcpy(&guid, bytes, sizeof guid);
    return guid;
}

DWORD ShortValue(const BYTE* uuid) {
    return SdpUuidShortValue(ToGuid(uuid));
}

// Replaces a discovered service's UTF-8 name by the name the service cache keeps for it.
void UseNativeName(const BYTE* peer, const BYTE* uuid, char* field, size_t size) {
    char native[kCfgTextSize] = {};
    FindCachedServiceNativeName(peer, ShortValue(uuid), field, native);
    CopyTextField(field, size, native);
}

// `count` records of `Record` as a byte array in `out` (cleared first).
template <class Record>
void PackRecords(const std::vector<Record>& records, DWORD count, VARIANT* out) {
    VariantClear(out);
    BytesToVariant(records.data(), static_cast<size_t>(count) * sizeof(Record), out);
}

template <class Record>
HRESULT ListQuery(const char* method, LONG* count, LONG maximum, VARIANT* records,
                  BtResult (CBtComIf::*query)(DWORD*, DWORD, Record*), bool packAll,
                  void (*adjust)(Record&) = nullptr) {
    return RunInMethodFrame(kSource, method, [&]() -> HRESULT {
        if (!count || !records)
            return E_POINTER;
        DWORD bound = 0;
        if (HRESULT hr = BoundedMaximum(maximum, &bound); FAILED(hr))
            return hr;
        std::vector<Record> list(bound);  // zeroed: records beyond the count are blank
        DWORD found = 0;
        BtResult result = (g_btComIf.*query)(&found, bound, list.data());
        if (found > bound)
            found = bound;
        if (adjust)
            for (DWORD i = 0; i < found; ++i)
                adjust(list[i]);
        PackRecords(list, packAll ? bound : found, records);
        *count = static_cast<LONG>(found);
        return BtResultToHresult(result);
    });
}

struct StateQuery {
    BYTE peer[kBdAddrBytes];
    BYTE uuid[kGuidBytes];
    std::string name;
};

HRESULT UnpackStateQuery(const VARIANT* address, const VARIANT& uuid, BSTR name, StateQuery* out) {
    if (!address)
        return E_POINTER;
    HRESULT hr = VariantToFixedBytes(*address, kBdAddrBytes, out->peer);
    if (SUCCEEDED(hr))
        hr = VariantToFixedBytes(uuid, kGuidBytes, out->uuid);
    if (SUCCEEDED(hr))
        out->name = AnsiName(name);
    return hr;
}

// The service cache's UTF-8 name of a peer's service, from the native name a client knows.
std::string CachedServiceName(const BYTE* peer, const BYTE* uuid, const std::string& native) {
    char utf8[kCfgTextSize] = {};
    FindCachedServiceName(peer, ShortValue(uuid), native.c_str(), utf8);
    return utf8;
}

}  // namespace

BYTE MakeBondPin(const BYTE* given, size_t size, LONG flag, BYTE out[kPinBytes]) {
    std::memset(out, 0, kPinBytes);
    char text[kPinBytes + 1] = {};
    if (size)
        std::memcpy(text, given, size < kPinBytes ? size : kPinBytes);
    if (text[0] == 0 && flag == 1)
        return 1;  // one zero byte
    char utf8[kPinBytes * 3 + 1] = {};
    ConvertString(text, CP_ACP, utf8, CP_UTF8, sizeof utf8);
    BYTE length = static_cast<BYTE>(strnlen(utf8, kPinBytes));
    std::memcpy(out, utf8, length);
    SecureZeroMemory(utf8, sizeof utf8);
    SecureZeroMemory(text, sizeof text);
    return length;
}

const com::ClassDesc& BTGAPApiClass() {
    using namespace com::arg;
    using K = com::EventArgKind;
    static const com::ClassDesc desc{
        .name = "BTGAPApi",
        .interfaceName = "IBTGAPApi",
        .clsid = CLSID_BTGAPApi,
        .iid = IID_IBTGAPApi,
        .eventsIid = DIID__IBTGAPEvents,
        .aggregatable = true,
        .methods =
            {
                com::Method<&IBTGAPApi::GAPBond, Bytes<6>, Long, Bytes<>, Long, Long>(
                    "GAPBond", com::Lane::Serialized,
                    {"address", "flag", "pin", "maskLow", "maskHigh"}),
                com::Method<&IBTGAPApi::GAPStopInquiry>("GAPStopInquiry"),
                com::Method<&IBTGAPApi::GAPStartDiscovery, Bytes<6>, Long>(
                    "GAPStartDiscovery", com::Lane::Serialized, {"address", "refresh"}),
                com::Method<&IBTGAPApi::GAPGetAvailableServices, Bytes<6>, OutLong, Long, OutBytes>(
                    "GAPGetAvailableServices", com::Lane::Serialized,
                    {"address", "count", "maximum", "records"}),
                com::Method<&IBTGAPApi::GAPStartServiceDiscovery, Bytes<6>, Bytes<16>, Long>(
                    "GAPStartServiceDiscovery", com::Lane::Serialized,
                    {"address", "serviceUuid", "refresh"}),
                com::Method<&IBTGAPApi::RegisterSink, Long>("RegisterSink", com::Lane::Serialized,
                                                            {"sink"}),
                com::Method<&IBTGAPApi::StartInquiry, Long>("StartInquiry", com::Lane::Serialized,
                                                            {"argument"}),
                com::Method<&IBTGAPApi::GAPGetLocalServices, OutLong, Long, OutBytes>(
                    "GAPGetLocalServices", com::Lane::Serialized, {"count", "maximum", "records"}),
                com::Method<&IBTGAPApi::UnregisterSink, Long>("UnregisterSink",
                                                              com::Lane::Serialized, {"sink"}),
                com::Method<&IBTGAPApi::GAPNotSupported, Long, Long, Long, Long, Long, Long, Long>(
                    "GAPNotSupported", com::Lane::Free, {"a1", "a2", "a3", "a4", "a5", "a6", "a7"}),
                com::Method<&IBTGAPApi::GAPGetConnectionStats, Bytes<6>, Bytes<16>, Str, Long,
                            OutBytes>("GAPGetConnectionStats", com::Lane::Serialized,
                                      {"address", "serviceUuid", "serviceName", "local",
                                       "statistics"}),
                com::Method<&IBTGAPApi::GAPGetActiveConnections, OutLong, Long, OutBytes>(
                    "GAPGetActiveConnections", com::Lane::Serialized,
                    {"count", "maximum", "records"}),
                com::Method<&IBTGAPApi::GAPGetServiceState, InOutBytes<6>, Bytes<16>, Str, OutLong,
                            OutLong>("GAPGetServiceState", com::Lane::Serialized,
                                     {"address", "serviceUuid", "serviceName", "state", "extra"}),
                com::Method<&IBTGAPApi::GAPGetApplicationState, InOutBytes<6>, Bytes<16>, Str,
                            OutLong, OutLong>("GAPGetApplicationState", com::Lane::Serialized,
                                              {"address", "serviceUuid", "serviceName", "state",
                                               "extra"}),
                com::Method<&IBTGAPApi::GAPGetInquiredDevices, OutLong, Long, OutBytes>(
                    "GAPGetInquiredDevices", com::Lane::Serialized,
                    {"count", "maximum", "records"}),
            },
        .events =
            {
                {DISPID_DiscoveryEvent,
                 "DiscoveryEvent",
                 {{K::Bytes, 6}, {K::I2}, {K::I4}},
                 {"address", "found", "result"}},
                {DISPID_DeviceFound,
                 "DeviceFound",
                 {{K::Bytes, 6}, {K::Bytes, 3}, {K::Bytes, 248}, {K::I4}},
                 {"address", "deviceClass", "name", "value"}},
                {DISPID_DeviceLost, "DeviceLost", {{K::Bytes, 6}}, {"address"}},
                {DISPID_DeviceFoundNoFilters,
                 "DeviceFoundNoFilters",
                 {{K::Bytes, 6}, {K::Bytes, 3}, {K::Bytes, 248}, {K::I4}},
                 {"address", "deviceClass", "name", "value"}},
                {DISPID_InquiryComplete,
                 "InquiryComplete",
                 {{K::I4}, {K::I2}},
                 {"status", "responses"}},
                {DISPID_LocalServiceStateChange,
                 "LocalServiceStateChange",
                 {{K::Bytes, sizeof(BtServiceRecord)}},
                 {"record"}},
            },
    };
    return desc;
}

CBTGAPApi::CBTGAPApi()
    : events_(static_cast<IBTGAPApi*>(this), static_cast<IConnectionPointContainer*>(this),
              DIID__IBTGAPEvents) {
    CQuenlitUtils resources;
    g_btComIf.GAPRegisterCallbacks(this, &DeviceFoundCB, &DeviceFoundNoFiltersCB, &DeviceLostCB,
                                   &LocalServiceStateChangeCB);
}

void CBTGAPApi::FinalRelease() {
    events_.UnadviseAll();
}

void* CBTGAPApi::InternalQueryInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IBTGAPApi)
        return static_cast<IBTGAPApi*>(this);
    if (riid == IID_IConnectionPointContainer)
        return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
}

HRESULT CBTGAPApi::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (riid != DIID__IBTGAPEvents)
        return CONNECT_E_NOCONNECTION;
    *point = &events_;
    events_.AddRef();
    return S_OK;
}

HRESULT CBTGAPApi::GAPBond(VARIANT address, LONG flag, VARIANT pin, LONG maskLow, LONG maskHigh) {
    return RunInMethodFrame(kSource, "CBTGAPApi::GAPBond", [&]() -> HRESULT {
        BYTE peer[kBdAddrBytes];
        if (HRESULT hr = VariantToFixedBytes(address, kBdAddrBytes, peer); FAILED(hr))
            return hr;
        std::vector<BYTE> given;
        VariantToBytes(pin, &given);
        BYTE sent[kPinBytes] = {};
        BYTE length = MakeBondPin(given.data(), given.size(), flag, sent);
        SecureZeroMemory(given.data(), given.size());
        const DWORD mask[2] = {static_cast<DWORD>(maskLow), static_cast<DWORD>(maskHigh)};
        BtResult result = g_btComIf.GAPBond(peer, length, sent, mask);
        SecureZeroMemory(sent, sizeof sent);
        return BtResultToHresultFailingNegative(result);
    });
}

HRESULT CBTGAPApi::GAPStopInquiry() {
    return RunInMethodFrame(kSource, "CBTGAPApi::GAPStopInquiry", [&]() -> HRESULT {
        BtResult result = g_btComIf.GAPStopInquiry(this);
        return BtResultToHresultFailingNegative(result);
    });
}

HRESULT CBTGAPApi::GAPStartDiscovery(VARIANT address, LONG refresh) {
    return PeerMethodFrame(kSource, "CBTGAPApi::GAPStartDiscovery", address, [&](const BYTE* peer) {
        return g_btComIf.GAPStartDiscovery(peer, static_cast<DWORD>(refresh), this,
                                           &DiscoveryEventCB);
    });
}

HRESULT CBTGAPApi::GAPGetAvailableServices(VARIANT address, LONG* count, LONG maximum,
                                           VARIANT* records) {
    return RunInMethodFrame(kSource, "CBTGAPApi::GAPGetAvailableServices", [&]() -> HRESULT {
        if (!count || !records)
            return E_POINTER;
        BYTE peer[kBdAddrBytes];
        if (HRESULT hr = VariantToFixedBytes(address, kBdAddrBytes, peer); FAILED(hr))
            return hr;
        DWORD bound = 0;
        if (HRESULT hr = BoundedMaximum(maximum, &bound); FAILED(hr))
            return hr;
        std::vector<BtServiceRecord> list(bound);
        for (BtServiceRecord& record : list)
            InitServiceRecord(&record);
        DWORD found = 0;
        BtResult result = g_btComIf.GAPGetAvailableServices(peer, &found, bound, list.data());
        if (found > bound)
            found = bound;
        for (DWORD i = 0; i < found; ++i)
            UseNativeName(peer, list[i].uuid, list[i].serviceName, sizeof list[i].serviceName);
        PackRecords(list, found, records);
        *count = static_cast<LONG>(found);
        return BtResultToHresult(result);
    });
}

HRESULT CBTGAPApi::GAPStartServiceDiscovery(VARIANT address, VARIANT uuid, LONG refresh) {
    return RunInMethodFrame(kSource, "CBTGAPApi::GAPStartServiceDiscovery", [&]() -> HRESULT {
        ConnectionTarget target;
        if (HRESULT hr = UnpackConnectionTarget(address, uuid, nullptr, &target); FAILED(hr))
            return hr;
        return BtResultToHresult(g_btComIf.GAPStartServiceDiscovery(
            target.peer, ToGuid(target.uuid), static_cast<DWORD>(refresh), this,
            &DiscoveryEventCB));
    });
}

HRESULT CBTGAPApi::RegisterSink(LONG dispatch) {
    return RunInMethodFrame(kSource, "CBTGAPApi::RegisterSink", [&]() -> HRESULT {
        // The value stands for the caller's own sink: a pointer of another process means
        // nothing here, so the entry is a sink addressed to the calling client.
        IDispatch* sink = nullptr;
        if (HRESULT hr = dbus::CreateCallerSink(&sink); FAILED(hr))
            return hr;
        HRESULT registered = GapSinks().Register(dbus::CallerName(), dispatch, sink);
        sink->Release();
        return registered;
    });
}

HRESULT CBTGAPApi::StartInquiry(LONG argument) {
    return RunInMethodFrame(kSource, "CBTGAPApi::StartInquiry", [&]() -> HRESULT {
        BtResult result =
            g_btComIf.StartInquiry(this, static_cast<DWORD>(argument), &InquiryCompleteCB);
        if (result == 0 || result == 1)
            return S_OK;
        return BtResultToHresult(result) | kInquiryFailureBits;
    });
}

HRESULT CBTGAPApi::GAPGetLocalServices(LONG* count, LONG maximum, VARIANT* records) {
    return ListQuery<BtServiceRecord>("CBTGAPApi::GAPGetLocalServices", count, maximum, records,
                                      &CBtComIf::GAPGetLocalServices, true);
}

HRESULT CBTGAPApi::UnregisterSink(LONG dispatch) {
    return RunInMethodFrame(kSource, "CBTGAPApi::UnregisterSink", [&]() -> HRESULT {
        GapSinks().Unregister(dbus::CallerName(), dispatch);
        return S_OK;
    });
}

HRESULT CBTGAPApi::GAPNotSupported(LONG, LONG, LONG, LONG, LONG, LONG, LONG) {
    return CO_E_NOT_SUPPORTED;
}

HRESULT CBTGAPApi::GAPGetConnectionStats(VARIANT address, VARIANT uuid, BSTR name, LONG local,
                                         VARIANT* statistics) {
    return RunInMethodFrame(kSource, "CBTGAPApi::GAPGetConnectionStats", [&]() -> HRESULT {
        if (!statistics)
            return E_POINTER;
        ConnectionTarget target;
        if (HRESULT hr = UnpackConnectionTarget(address, uuid, name, &target); FAILED(hr))
            return hr;
        std::string serviceName =
            local ? target.name : CachedServiceName(target.peer, target.uuid, target.name);
        std::vector<BtConnectionStats> stats(1);
        BtResult result =
            g_btComIf.GAPGetConnectionStats(target.peer, ToGuid(target.uuid), serviceName.c_str(),
                                            static_cast<DWORD>(local), stats.data());
        PackRecords(stats, 1, statistics);
        return BtResultToHresult(result);
    });
}

HRESULT CBTGAPApi::GAPGetActiveConnections(LONG* count, LONG maximum, VARIANT* records) {
    return ListQuery<BtConnectionRecord>(
        "CBTGAPApi::GAPGetActiveConnections", count, maximum, records,
        &CBtComIf::GAPGetActiveConnections, false, [](BtConnectionRecord& record) {
            if (record.server == 0)
                UseNativeName(record.peerAddr, record.uuid, record.serviceName,
                              sizeof record.serviceName);
        });
}

HRESULT CBTGAPApi::GAPGetServiceState(VARIANT* address, VARIANT uuid, BSTR name, LONG* state,
                                      LONG* extra) {
    return RunInMethodFrame(kSource, "CBTGAPApi::GAPGetServiceState", [&]() -> HRESULT {
        if (!state || !extra)
            return E_POINTER;
        StateQuery query;
        if (HRESULT hr = UnpackStateQuery(address, uuid, name, &query); FAILED(hr))
            return hr;
        DWORD s = 0, e = 0;
        BtResult result = g_btComIf.GAPGetServiceState(query.peer, ToGuid(query.uuid),
                                                       query.name.c_str(), &s, &e);
        // An all-FF address asked for any peer and comes back as the connected one.
        VariantClear(address);
        BdAddrToSafeArray(query.peer, address);
        *state = static_cast<LONG>(s);
        *extra = static_cast<LONG>(e);
        return BtResultToHresult(result);
    });
}

HRESULT CBTGAPApi::GAPGetApplicationState(VARIANT* address, VARIANT uuid, BSTR name, LONG* state,
                                          LONG* extra) {
    return RunInMethodFrame(kSource, "CBTGAPApi::GAPGetApplicationState", [&]() -> HRESULT {
        if (!state || !extra)
            return E_POINTER;
        StateQuery query;
        if (HRESULT hr = UnpackStateQuery(address, uuid, name, &query); FAILED(hr))
            return hr;
        std::string serviceName = CachedServiceName(query.peer, query.uuid, query.name);
        DWORD s = 0, e = 0;
        BtResult result = g_btComIf.GAPGetApplicationState(query.peer, ToGuid(query.uuid),
                                                           serviceName.c_str(), &s, &e);
        VariantClear(address);
        BdAddrToSafeArray(query.peer, address);
        *state = static_cast<LONG>(s);
        *extra = static_cast<LONG>(e);
        return BtResultToHresult(result);
    });
}

HRESULT CBTGAPApi::GAPGetInquiredDevices(LONG* count, LONG maximum, VARIANT* records) {
    return ListQuery<BtInquiredDeviceRecord>("CBTGAPApi::GAPGetInquiredDevices", count, maximum,
                                             records, &CBtComIf::GAPGetInquiredDevices, false);
}

void CBTGAPApi::DiscoveryEventCB(void*, const BYTE* peer, WORD found, BtResult result) {
    SendGapEvent(DISPID_DiscoveryEvent, [&](EventArgs& args) {
        args.Bytes(peer, kBdAddrBytes).I2(static_cast<SHORT>(found)).I4(static_cast<LONG>(result));
    });
}

void CBTGAPApi::DeviceFoundCB(void*, const BYTE* addr, const BYTE* devClass, const char* name,
                              DWORD value) {
    SendGapEvent(DISPID_DeviceFound, [&](EventArgs& args) {
        args.Peer(addr, devClass, name).I4(static_cast<LONG>(value));
    });
}

void CBTGAPApi::DeviceFoundNoFiltersCB(void*, const BYTE* addr, const BYTE* devClass,
                                       const char* name, DWORD value) {
    SendGapEvent(DISPID_DeviceFoundNoFilters, [&](EventArgs& args) {
        args.Peer(addr, devClass, name).I4(static_cast<LONG>(value));
    });
}

void CBTGAPApi::DeviceLostCB(void*, const BYTE* addr) {
    SendGapEvent(DISPID_DeviceLost, [&](EventArgs& args) { args.Bytes(addr, kBdAddrBytes); });
}

void CBTGAPApi::InquiryCompleteCB(void*, DWORD status, WORD responses) {
    SendGapEvent(DISPID_InquiryComplete, [&](EventArgs& args) {
        args.I4(static_cast<LONG>(status)).I2(static_cast<SHORT>(responses));
    });
}

void CBTGAPApi::LocalServiceStateChangeCB(void*, const BtServiceRecord* record) {
    SendGapEvent(DISPID_LocalServiceStateChange,
                 [&](EventArgs& args) { args.Bytes(record, sizeof(BtServiceRecord)); });
}
