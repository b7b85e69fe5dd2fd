#include "automation/lap_api.h"

#include "drivers/interface/service_class.h"
#include "automation/bt_hresult.h"
#include "automation/connection_args.h"
#include "automation/connection_events.h"
#include "automation/method_frame.h"
#include "platform/sdp_uuid.h"

#include <cstring>

const CLSID CLSID_BTLAPApi = {
    0x6b1f7c40, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTLAPApi = {
    0x6b1f7c41, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTLAPApiEvents = {
    0x6b1f7c42, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTLAPApi.cpp";
// The PAN roles: user, network access point, group network.
constexpr int kPanFirstRole = UUID_PANU;
constexpr int kPanLastRole = UUID_GN;
}  // namespace

const com::ClassDesc& BTLAPApiClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTLAPApi",
        .interfaceName = "IBTLAPApi",
        .clsid = CLSID_BTLAPApi,
        .iid = IID_IBTLAPApi,
        .eventsIid = DIID__IBTLAPApiEvents,
        .methods =
            {
                com::Method<&IBTLAPApi::LAPCreateConnection, Bytes<6>, Bytes<16>, Str, Long>(
                    "LAPCreateConnection", com::Lane::Serialized,
                    {"address", "serviceUuid", "serviceName", "server"}),
                com::Method<&IBTLAPApi::LAPRemoveConnection, Long, Short>(
                    "LAPRemoveConnection", com::Lane::Serialized, {"handle", "uuid16"}),
                com::Method<&IBTLAPApi::LAPDisconnect, Bytes<6>>(
                    "LAPDisconnect", com::Lane::Serialized, {"address"}),
            },
        .events = {SerialStateChangeEvent()},
    };
    return desc;
}

HRESULT CBTLAPApi::LAPCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) {
    return RunInMethodFrame(kSource, "CBTLAPApi::LAPCreateConnection", [&]() -> HRESULT {
        ConnectionTarget target;
        if (HRESULT hr = UnpackConnectionTarget(address, uuid, name, &target); FAILED(hr))
            return hr;
        GUID service;
        std::memcpy(&service, target.uuid, sizeof service);
        if (SdpUuidShortValue(service) == UUID_LAN_ACCESS)
            return BtResultToHresult(g_btComIf.LAPCreateConnection(
                Requester(), &LapStateChangeCB, target.peer, target.uuid, target.name.c_str(),
                static_cast<DWORD>(server)));
        return BtResultToHresult(
            g_btComIf.GNWCreateConnection(Requester(), &PanStateChangeCB, target.peer, target.uuid,
                                          target.name.c_str(), static_cast<DWORD>(server)));
    });
}

HRESULT CBTLAPApi::LAPRemoveConnection(LONG handle, SHORT uuid16) {
    return RunInMethodFrame(kSource, "CBTLAPApi::LAPRemoveConnection", [&]() -> HRESULT {
        const int role = uuid16;  // sign-extended, as the range test has it
        if (role >= kPanFirstRole && role <= kPanLastRole && handle == 0) {
            GUID service;
            MakeBaseUuid32(static_cast<uint32_t>(role), &service);
            return BtResultToHresult(
                g_btComIf.GNWRemoveConnection(service, static_cast<DWORD>(role)));
        }
        return BtResultToHresult(g_btComIf.LAPRemoveConnection(
            Requester(), static_cast<DWORD>(handle), static_cast<WORD>(uuid16)));
    });
}

HRESULT CBTLAPApi::LAPDisconnect(VARIANT address) {
    return PeerMethodFrame(kSource, "CBTLAPApi::LAPDisconnect", address,
                           [&](const BYTE* peer) { return g_btComIf.LAPDisconnect(peer); });
}

void CBTLAPApi::LapStateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                                 const BYTE* uuid, DWORD value, DWORD state) {
    Broadcast(DISPID_StateChange, [&](EventArgs& args) {
        SerialStateArgs(args, peer, devClass, name, uuid, static_cast<SHORT>(value),
                        static_cast<LONG>(state));
    });
}

void CBTLAPApi::PanStateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                                 const BYTE* uuid, DWORD state) {
    Broadcast(DISPID_StateChange, [&](EventArgs& args) {
        SerialStateArgs(args, peer, devClass, name, uuid, 0, static_cast<LONG>(state));
    });
}

void LapStateChangeCallback(void* requester, const BYTE* peer, const BYTE* devClass,
                            const char* name, const BYTE* uuid, DWORD value, DWORD state) {
    CBTLAPApi::LapStateChangeCB(requester, peer, devClass, name, uuid, value, state);
}
