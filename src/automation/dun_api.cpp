#include "automation/dun_api.h"

#include "automation/connection_args.h"
#include "automation/connection_events.h"
#include "connmgr/bt_comif.h"

const CLSID CLSID_BTDUNApi = {
    0x6b1f7c10, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTDUNApi = {
    0x6b1f7c11, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTDUNApiEvents = {
    0x6b1f7c12, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTDUNApi.cpp";
}  // namespace

const com::ClassDesc& BTDUNApiClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTDUNApi",
        .interfaceName = "IBTDUNApi",
        .clsid = CLSID_BTDUNApi,
        .iid = IID_IBTDUNApi,
        .eventsIid = DIID__IBTDUNApiEvents,
        .aggregatable = false,
        .methods =
            {
                com::Method<&IBTDUNApi::DUNCreateConnection, Bytes<6>, Bytes<16>, Str, Long>(
                    "DUNCreateConnection", com::Lane::Serialized,
                    {"address", "serviceUuid", "serviceName", "server"}),
                com::Method<&IBTDUNApi::DUNRemoveConnection, Long, Byte>(
                    "DUNRemoveConnection", com::Lane::Serialized, {"server", "port"}),
            },
        .events = {SerialStateChangeEvent()},
    };
    return desc;
}

HRESULT CBTDUNApi::DUNCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) {
    return SerialCreateConnection(kSource, "CBTDUNApi::DUNCreateConnection",
                                  &CBtComIf::DUNCreateConnection, Requester(), &StateChangeCB,
                                  address, uuid, name, server);
}

HRESULT CBTDUNApi::DUNRemoveConnection(LONG server, BYTE port) {
    return SerialRemoveConnection(kSource, "CBTDUNApi::DUNRemoveConnection",
                                  &CBtComIf::DUNRemoveConnection, Requester(), server, port);
}

void CBTDUNApi::StateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                              const BYTE* uuid, BYTE value, DWORD status) {
    Broadcast(DISPID_StateChange, [&](EventArgs& args) {
        SerialStateArgs(args, peer, devClass, name, uuid, value, static_cast<LONG>(status));
    });
}
