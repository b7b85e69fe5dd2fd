#include "automation/hag_api.h"

#include "automation/bt_hresult.h"
#include "automation/connection_args.h"
#include "automation/connection_events.h"

const CLSID CLSID_BTHAGApi = {
    0x6b1f7c80, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTHAGApi = {
    0x6b1f7c81, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTHAGApiEvents = {
    0x6b1f7c82, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTHAGApi.cpp";
}  // namespace

const com::ClassDesc& BTHAGApiClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTHAGApi",
        .interfaceName = "IBTHAGApi",
        .clsid = CLSID_BTHAGApi,
        .iid = IID_IBTHAGApi,
        .eventsIid = DIID__IBTHAGApiEvents,
        .aggregatable = true,
        .methods =
            {
                com::Method<&IBTHAGApi::HAGCreateServerConnection>("HAGCreateServerConnection"),
                com::Method<&IBTHAGApi::HAGRemoveServerConnection, Long>(
                    "HAGRemoveServerConnection", com::Lane::Serialized, {"unused"}),
                com::Method<&IBTHAGApi::HAGConnectHeadset, Bytes<6>, Str>(
                    "HAGConnectHeadset", com::Lane::Serialized, {"address", "name"}),
                com::Method<&IBTHAGApi::HAGDisconnectHeadset, Bytes<6>, Long>(
                    "HAGDisconnectHeadset", com::Lane::Serialized, {"address", "value"}),
                com::Method<&IBTHAGApi::HAGConnectConfirm, Bytes<>, Long>(
                    "HAGConnectConfirm", com::Lane::Serialized, {"address", "value"}),
                com::Method<&IBTHAGApi::HAGConnectHeadsetUuid, Bytes<6>, Str, Short>(
                    "HAGConnectHeadsetUuid", com::Lane::Serialized, {"address", "name", "uuid16"}),
            },
        .events = AudioEvents(),
    };
    return desc;
}

HRESULT CBTHAGApi::HAGCreateServerConnection() {
    return RunInMethodFrame(kSource, "CBTHAGApi::HAGCreateServerConnection", [&]() -> HRESULT {
        return BtResultToHresult(g_btComIf.HAGCreateServerConnection(Requester(), &StateChangeCB));
    });
}

HRESULT CBTHAGApi::HAGRemoveServerConnection(LONG) {
    return RunInMethodFrame(kSource, "CBTHAGApi::HAGRemoveServerConnection", [&]() -> HRESULT {
        return BtResultToHresult(g_btComIf.HAGRemoveServerConnection(Requester()));
    });
}

HRESULT CBTHAGApi::HAGConnectHeadset(VARIANT address, BSTR name) {
    // The connection manager takes UUID 0 as "headset or hands-free, whichever the peer has".
    return HAGConnectHeadsetUuid(address, name, 0);
}

HRESULT CBTHAGApi::HAGDisconnectHeadset(VARIANT address, LONG value) {
    return PeerMethodFrame(
        kSource, "CBTHAGApi::HAGDisconnectHeadset", address, [&](const BYTE* peer) {
            return g_btComIf.HAGDisconnectHeadset(Requester(), peer, static_cast<DWORD>(value));
        });
}

HRESULT CBTHAGApi::HAGConnectConfirm(VARIANT address, LONG) {
    return ConfirmConnection(kSource, "CBTHAGApi::HAGConnectConfirm", address);
}

HRESULT CBTHAGApi::HAGConnectHeadsetUuid(VARIANT address, BSTR name, SHORT uuid16) {
    return PeerMethodFrame(
        kSource, "CBTHAGApi::HAGConnectHeadsetUuid", address, [&](const BYTE* peer) {
            AudioName text(name);
            return g_btComIf.HAGConnectHeadset(Requester(), &StateChangeCB, peer, text.get(),
                                               static_cast<WORD>(uuid16));
        });
}

void CBTHAGApi::StateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                              DWORD value, DWORD result) {
    Broadcast(DISPID_StateChange,
              [&](EventArgs& args) { AudioStateArgs(args, peer, devClass, name, value, result); });
}

void CBTHAGApi::ConnectionRequestCB(void*, const BYTE* peer, const BYTE* devClass,
                                    const char* name) {
    Broadcast(DISPID_ConnectionRequest, [&](EventArgs& args) { args.Peer(peer, devClass, name); });
}
