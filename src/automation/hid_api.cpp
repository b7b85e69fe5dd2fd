#include "automation/hid_api.h"

#include "automation/connection_args.h"
#include "automation/connection_events.h"

const CLSID CLSID_BTHidApi = {
    0x6b1f7c70, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTHidApi = {
    0x6b1f7c71, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTHidApiEvents = {
    0x6b1f7c72, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTHidApi.cpp";
}  // namespace

const com::ClassDesc& BTHidApiClass() {
    using namespace com::arg;
    using K = com::EventArgKind;
    static const com::ClassDesc desc{
        .name = "BTHidApi",
        .interfaceName = "IBTHidApi",
        .clsid = CLSID_BTHidApi,
        .iid = IID_IBTHidApi,
        .eventsIid = DIID__IBTHidApiEvents,
        .aggregatable = true,
        .methods =
            {
                com::Method<&IBTHidApi::HidConnect, Bytes<6>, Long>(
                    "HidConnect", com::Lane::Serialized, {"address", "value"}),
                com::Method<&IBTHidApi::HidDisconnect, Bytes<6>, Long>(
                    "HidDisconnect", com::Lane::Serialized, {"address", "value"}),
            },
        .events = {{DISPID_StateChange,
                    "StateChange",
                    {{K::Bytes, 6}, {K::I4}, {K::I4}},
                    {"address", "value", "result"}}},
    };
    return desc;
}

HRESULT CBTHidApi::HidConnect(VARIANT address, LONG value) {
    return PeerMethodFrame(kSource, "CBTHidApi::HidConnect", address, [&](const BYTE* peer) {
        return g_btComIf.HidConnect(Requester(), &StateChangeCB, peer, static_cast<DWORD>(value));
    });
}

HRESULT CBTHidApi::HidDisconnect(VARIANT address, LONG value) {
    return PeerMethodFrame(kSource, "CBTHidApi::HidDisconnect", address, [&](const BYTE* peer) {
        return g_btComIf.HidDisconnect(Requester(), peer, static_cast<DWORD>(value));
    });
}

void CBTHidApi::StateChangeCB(void*, const BYTE* peer, DWORD value, DWORD result) {
    Broadcast(DISPID_StateChange, [&](EventArgs& args) {
        args.Bytes(peer, kBdAddrBytes).I4(static_cast<LONG>(value)).I4(static_cast<LONG>(result));
    });
}
