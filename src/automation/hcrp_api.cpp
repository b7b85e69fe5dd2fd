#include "automation/hcrp_api.h"

#include "automation/bt_hresult.h"
#include "automation/connection_args.h"
#include "automation/connection_events.h"
#include "automation/method_frame.h"

const CLSID CLSID_BTHCRPApi = {
    0x6b1f7c60, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTHCRPApi = {
    0x6b1f7c61, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTHCRPApiEvents = {
    0x6b1f7c62, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTHCRPApi.cpp";
}  // namespace

const com::ClassDesc& BTHCRPApiClass() {
    using namespace com::arg;
    using K = com::EventArgKind;
    static const com::ClassDesc desc{
        .name = "BTHCRPApi",
        .interfaceName = "IBTHCRPApi",
        .clsid = CLSID_BTHCRPApi,
        .iid = IID_IBTHCRPApi,
        .eventsIid = DIID__IBTHCRPApiEvents,
        .methods =
            {
                com::Method<&IBTHCRPApi::HCRPCreateConnection, Bytes<6>, Bytes<16>, Str>(
                    "HCRPCreateConnection", com::Lane::Serialized,
                    {"address", "serviceUuid", "serviceName"}),
                com::Method<&IBTHCRPApi::HCRPRemoveConnection>("HCRPRemoveConnection"),
            },
        .events = {{DISPID_StateChange,
                    "StateChange",
                    {{K::Bytes, 6}, {K::Bytes, 3}, {K::Bytes, 248}, {K::Bytes, 16}, {K::I4}},
                    {"address", "deviceClass", "name", "serviceUuid", "value"}}},
    };
    return desc;
}

HRESULT CBTHCRPApi::HCRPCreateConnection(VARIANT address, VARIANT uuid, BSTR name) {
    return RunInMethodFrame(kSource, "CBTHCRPApi::HCRPCreateConnection", [&]() -> HRESULT {
        ConnectionTarget target;
        if (HRESULT hr = UnpackConnectionTarget(address, uuid, name, &target); FAILED(hr))
            return hr;
        return BtResultToHresult(g_btComIf.HCRPCreateConnection(
            Requester(), &StateChangeCB, target.peer, target.uuid, target.name.c_str()));
    });
}

HRESULT CBTHCRPApi::HCRPRemoveConnection() {
    return RunInMethodFrame(kSource, "CBTHCRPApi::HCRPRemoveConnection", [&]() -> HRESULT {
        return BtResultToHresult(g_btComIf.HCRPRemoveConnection(Requester()));
    });
}

void CBTHCRPApi::StateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                               const BYTE* uuid, DWORD value) {
    Broadcast(DISPID_StateChange, [&](EventArgs& args) {
        args.Peer(peer, devClass, name).Bytes(uuid, kGuidBytes).I4(static_cast<LONG>(value));
    });
}
