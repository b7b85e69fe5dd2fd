#include "automation/gnw_api.h"

#include "automation/bt_hresult.h"
#include "automation/connection_args.h"
#include "automation/connection_events.h"
#include "automation/method_frame.h"

#include <cstring>

const CLSID CLSID_BTGNWApi = {
    0x6b1f7c50, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTGNWApi = {
    0x6b1f7c51, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTGNWApiEvents = {
    0x6b1f7c52, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTGNWApi.cpp";
}  // namespace

const com::ClassDesc& BTGNWApiClass() {
    using namespace com::arg;
    using K = com::EventArgKind;
    static const com::ClassDesc desc{
        .name = "BTGNWApi",
        .interfaceName = "IBTGNWApi",
        .clsid = CLSID_BTGNWApi,
        .iid = IID_IBTGNWApi,
        .eventsIid = DIID__IBTGNWApiEvents,
        .methods =
            {
                com::Method<&IBTGNWApi::GNWCreateConnection, Bytes<6>, Bytes<16>, Str, Long>(
                    "GNWCreateConnection", com::Lane::Serialized,
                    {"address", "serviceUuid", "serviceName", "server"}),
                com::Method<&IBTGNWApi::GNWRemoveConnection, Bytes<16>, Long>(
                    "GNWRemoveConnection", com::Lane::Serialized, {"serviceUuid", "value"}),
            },
        .events = {{DISPID_StateChange,
                    "StateChange",
                    {{K::Bytes, 6}, {K::Bytes, 3}, {K::Bytes, 248}, {K::Bytes, 16}, {K::I2}},
                    {"address", "deviceClass", "name", "serviceUuid", "state"}}},
    };
    return desc;
}

HRESULT CBTGNWApi::GNWCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) {
    return RunInMethodFrame(kSource, "CBTGNWApi::GNWCreateConnection", [&]() -> HRESULT {
        ConnectionTarget target;
        if (HRESULT hr = UnpackConnectionTarget(address, uuid, name, &target); FAILED(hr))
            return hr;
        return BtResultToHresult(
            g_btComIf.GNWCreateConnection(Requester(), &StateChangeCB, target.peer, target.uuid,
                                          target.name.c_str(), static_cast<DWORD>(server)));
    });
}

HRESULT CBTGNWApi::GNWRemoveConnection(VARIANT uuid, LONG value) {
    return RunInMethodFrame(kSource, "CBTGNWApi::GNWRemoveConnection", [&]() -> HRESULT {
        BYTE bytes[kGuidBytes];
        if (HRESULT hr = VariantToFixedBytes(uuid, kGuidBytes, bytes); FAILED(hr))
            return hr;
        GUID service;
        std::memcpy(&service, bytes, sizeof service);
        return BtResultToHresult(g_btComIf.GNWRemoveConnection(service, static_cast<DWORD>(value)));
    });
}

void CBTGNWApi::StateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                              const BYTE* uuid, DWORD state) {
    Broadcast(DISPID_StateChange, [&](EventArgs& args) {
        args.Peer(peer, devClass, name)
            .Bytes(uuid, kGuidBytes)
            .I2(static_cast<SHORT>(state & 0xFFFF));
    });
}
