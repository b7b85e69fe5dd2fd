#include "automation/spp_api.h"

#include "automation/connection_args.h"
#include "automation/connection_events.h"
#include "connmgr/bt_comif.h"

const CLSID CLSID_BTSPPApi = {
    0x6b1f7c30, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTSPPApi = {
    0x6b1f7c31, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTSPPApiEvents = {
    0x6b1f7c32, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTSPPApi.cpp";
}  // namespace

const com::ClassDesc& BTSPPApiClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTSPPApi",
        .interfaceName = "IBTSPPApi",
        .clsid = CLSID_BTSPPApi,
        .iid = IID_IBTSPPApi,
        .eventsIid = DIID__IBTSPPApiEvents,
        .aggregatable = true,
        .methods =
            {
                com::Method<&IBTSPPApi::SPPCreateConnection, Bytes<6>, Bytes<16>, Str, Long>(
                    "SPPCreateConnection", com::Lane::Serialized,
                    {"address", "serviceUuid", "serviceName", "server"}),
                com::Method<&IBTSPPApi::SPPRemoveConnection, Long, Byte>(
                    "SPPRemoveConnection", com::Lane::Serialized, {"server", "port"}),
            },
        .events = {SerialStateChangeEvent()},
    };
    return desc;
}

HRESULT CBTSPPApi::SPPCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) {
    return SerialCreateConnection(kSource, "CBTSPPApi::SPPCreateConnection",
                                  &CBtComIf::SPPCreateConnection, Requester(), &StateChangeCB,
                                  address, uuid, name, server);
}

HRESULT CBTSPPApi::SPPRemoveConnection(LONG server, BYTE port) {
    return SerialRemoveConnection(kSource, "CBTSPPApi::SPPRemoveConnection",
                                  &CBtComIf::SPPRemoveConnection, Requester(), server, port);
}

void CBTSPPApi::StateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                              const BYTE* uuid, BYTE value, DWORD status) {
    Broadcast(DISPID_StateChange, [&](EventArgs& args) {
        SerialStateArgs(args, peer, devClass, name, uuid, value, static_cast<LONG>(status));
    });
}
