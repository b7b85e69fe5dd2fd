#include "automation/hsp_api.h"

#include "automation/bt_hresult.h"
#include "automation/connection_args.h"
#include "automation/connection_events.h"

const CLSID CLSID_BTHSPApi = {
    0x6b1f7c90, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTHSPApi = {
    0x6b1f7c91, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTHSPApiEvents = {
    0x6b1f7c92, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTHSPApi.cpp";
}  // namespace

const com::ClassDesc& BTHSPApiClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTHSPApi",
        .interfaceName = "IBTHSPApi",
        .clsid = CLSID_BTHSPApi,
        .iid = IID_IBTHSPApi,
        .eventsIid = DIID__IBTHSPApiEvents,
        .aggregatable = true,
        .methods =
            {
                com::Method<&IBTHSPApi::HSPCreateServerConnection>("HSPCreateServerConnection"),
                com::Method<&IBTHSPApi::HSPRemoveServerConnection, Long>(
                    "HSPRemoveServerConnection", com::Lane::Serialized, {"unused"}),
                com::Method<&IBTHSPApi::HSPConnectGateway, Bytes<6>, Str>(
                    "HSPConnectGateway", com::Lane::Serialized, {"address", "name"}),
                com::Method<&IBTHSPApi::HSPDisconnectGateway, Bytes<6>, Long>(
                    "HSPDisconnectGateway", com::Lane::Serialized, {"address", "value"}),
                com::Method<&IBTHSPApi::HSPConnectConfirm, Bytes<>, Long>(
                    "HSPConnectConfirm", com::Lane::Serialized, {"address", "value"}),
            },
        .events = AudioEvents(),
    };
    return desc;
}

// The headset worker's result is not reported: clients see the hands-free unit service's.
HRESULT CBTHSPApi::HSPCreateServerConnection() {
    return RunInMethodFrame(kSource, "CBTHSPApi::HSPCreateServerConnection", [&]() -> HRESULT {
        g_btComIf.HSPCreateServerConnection(Requester(), &StateChangeCB);
        return BtResultToHresult(g_btComIf.HandsFreeCreateServer(Requester(), &StateChangeCB));
    });
}

HRESULT CBTHSPApi::HSPRemoveServerConnection(LONG) {
    return RunInMethodFrame(kSource, "CBTHSPApi::HSPRemoveServerConnection", [&]() -> HRESULT {
        g_btComIf.HSPRemoveServerConnection(Requester());
        return BtResultToHresult(g_btComIf.HandsFreeRemoveServer(Requester()));
    });
}

HRESULT CBTHSPApi::HSPConnectGateway(VARIANT address, BSTR name) {
    return PeerMethodFrame(kSource, "CBTHSPApi::HSPConnectGateway", address, [&](const BYTE* peer) {
        AudioName text(name);
        return g_btComIf.HSPConnectGateway(Requester(), &StateChangeCB, peer, text.get());
    });
}

HRESULT CBTHSPApi::HSPDisconnectGateway(VARIANT address, LONG value) {
    return PeerMethodFrame(
        kSource, "CBTHSPApi::HSPDisconnectGateway", address, [&](const BYTE* peer) {
            return g_btComIf.HSPDisconnectGateway(Requester(), peer, static_cast<DWORD>(value));
        });
}

HRESULT CBTHSPApi::HSPConnectConfirm(VARIANT address, LONG) {
    return ConfirmConnection(kSource, "CBTHSPApi::HSPConnectConfirm", address);
}

void CBTHSPApi::StateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                              DWORD value, DWORD result) {
    Broadcast(DISPID_StateChange,
              [&](EventArgs& args) { AudioStateArgs(args, peer, devClass, name, value, result); });
}

void CBTHSPApi::ConnectionRequestCB(void*, const BYTE* peer, const BYTE* devClass,
                                    const char* name) {
    Broadcast(DISPID_ConnectionRequest, [&](EventArgs& args) { args.Peer(peer, devClass, name); });
}
