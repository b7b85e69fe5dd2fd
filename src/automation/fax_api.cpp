#include "automation/fax_api.h"

#include "automation/connection_args.h"
#include "automation/connection_events.h"
#include "connmgr/bt_comif.h"

const CLSID CLSID_BTFaxApi = {
    0x6b1f7c20, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID IID_IBTFaxApi = {
    0x6b1f7c21, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};
const IID DIID__IBTFaxApiEvents = {
    0x6b1f7c22, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x23}};

namespace {
constexpr const char* kSource = "BTFaxApi.cpp";
}  // namespace

const com::ClassDesc& BTFaxApiClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTFaxApi",
        .interfaceName = "IBTFaxApi",
        .clsid = CLSID_BTFaxApi,
        .iid = IID_IBTFaxApi,
        .eventsIid = DIID__IBTFaxApiEvents,
        .aggregatable = false,
        .methods =
            {
                com::Method<&IBTFaxApi::FaxCreateConnection, Bytes<6>, Bytes<16>, Str, Long>(
                    "FaxCreateConnection", com::Lane::Serialized,
                    {"address", "serviceUuid", "serviceName", "server"}),
                com::Method<&IBTFaxApi::FaxRemoveConnection, Long, Byte>(
                    "FaxRemoveConnection", com::Lane::Serialized, {"server", "port"}),
            },
        .events = {SerialStateChangeEvent()},
    };
    return desc;
}

HRESULT CBTFaxApi::FaxCreateConnection(VARIANT address, VARIANT uuid, BSTR name, LONG server) {
    return SerialCreateConnection(kSource, "CBTFaxApi::FaxCreateConnection",
                                  &CBtComIf::FaxCreateConnection, Requester(), &StateChangeCB,
                                  address, uuid, name, server);
}

HRESULT CBTFaxApi::FaxRemoveConnection(LONG server, BYTE port) {
    return SerialRemoveConnection(kSource, "CBTFaxApi::FaxRemoveConnection",
                                  &CBtComIf::FaxRemoveConnection, Requester(), server, port);
}

void CBTFaxApi::StateChangeCB(void*, const BYTE* peer, const BYTE* devClass, const char* name,
                              const BYTE* uuid, BYTE value, DWORD status) {
    Broadcast(DISPID_StateChange, [&](EventArgs& args) {
        SerialStateArgs(args, peer, devClass, name, uuid, value, static_cast<LONG>(status));
    });
}
