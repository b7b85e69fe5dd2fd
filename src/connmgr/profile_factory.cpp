#include "connmgr/profile_factory.h"

#include "profiles/profile_classes.h"

#include <new>

namespace {

using ServiceMaker = CBtService* (*)(const ProfileArgs&);
using ClientMaker = CBtApp* (*)(const ProfileArgs&);

// The constructor shapes the table's rows share.
template <typename Service>
CBtService* AudioService(const ProfileArgs& a) {
    return new (std::nothrow) Service(a.requester, a.audioCallback, a.uuid);
}
template <typename Service>
CBtService* SerialLineService(const ProfileArgs& a) {
    return new (std::nothrow) Service(a.requester, a.serialCallback, a.uuid);
}
template <typename Service>
CBtService* ObexService(const ProfileArgs& a) {
    return new (std::nothrow) Service(a.uuid);
}
// A client application on a COM port, with the callback member its class takes.
template <typename App, auto callback>
CBtApp* PortClient(const ProfileArgs& a) {
    return new (std::nothrow) App(a.requester, a.*callback, a.peer, a.uuid, a.name);
}

CBtService* SerialPortService(const ProfileArgs& a) {
    return new (std::nothrow) CBtSerialService(a.requester, a.serialCallback, a.uuid, a.name);
}
CBtService* LanAccessService(const ProfileArgs& a) {
    return new (std::nothrow) CBtLanAccessService(a.requester, a.lapCallback, a.uuid);
}
CBtService* HcrpService(const ProfileArgs& a) {
    return new (std::nothrow) CBtHcrpService(a.requester, a.uuid);
}
CBtService* ImagingService(const ProfileArgs& a) {
    return new (std::nothrow) CBtBipService(a.uuid, a.printMode);
}
CBtService* PrintingService(const ProfileArgs&) {
    return new (std::nothrow) CBtBppService();
}

struct ProfileRow {
    ServiceClass serviceClass;
    ServiceMaker server;  // null: no server form
    ClientMaker client;   // null: not built from this table
};

// The object push, synchronisation, file transfer, HID and A/V source clients take per-request
// state of their own (folders, data types, handles, sinks, slots) and are built where their
// request completes.
constexpr ProfileRow kProfiles[] = {
    {UUID_SERIAL_PORT, SerialPortService, PortClient<CBtSerialApp, &ProfileArgs::serialCallback>},
    {UUID_DIALUP, SerialLineService<CBtDialupService>,
     PortClient<CBtDialupApp, &ProfileArgs::serialCallback>},
    {UUID_FAX, SerialLineService<CBtFaxService>,
     PortClient<CBtFaxApp, &ProfileArgs::serialCallback>},
    {UUID_LAN_ACCESS, LanAccessService, PortClient<CBtLanAccessApp, &ProfileArgs::lapCallback>},
    {UUID_NAP, LanAccessService, nullptr},
    {UUID_HEADSET, AudioService<CBtHeadsetService>, nullptr},
    {UUID_HEADSET_GATEWAY, AudioService<CBtHeadsetAGService>, nullptr},
    {UUID_HANDSFREE, AudioService<CBtHandsFreeService>, nullptr},
    {UUID_HANDSFREE_GATEWAY, AudioService<CBtHandsFreeService>, nullptr},
    {UUID_AUDIO_SINK, AudioService<CBtAvSnk>, nullptr},
    {UUID_OBJECT_PUSH, ObexService<CBtOppService>, nullptr},
    {UUID_IRMC_SYNC, ObexService<CBtSyncService>, nullptr},
    {UUID_FILE_TRANSFER, ObexService<CBtFtpService>, nullptr},
    {UUID_IMAGING_RESPONDER, ImagingService, nullptr},
    {UUID_BASIC_PRINTING, PrintingService, nullptr},
    {UUID_HCRP, HcrpService, nullptr},
};

const ProfileRow* RowOf(ServiceClass serviceClass) {
    for (const ProfileRow& row : kProfiles) {
        if (row.serviceClass == serviceClass)
            return &row;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<CBtService> NewService(ServiceClass serviceClass, const ProfileArgs& args) {
    const ProfileRow* row = RowOf(serviceClass);
    return std::unique_ptr<CBtService>(row && row->server ? row->server(args) : nullptr);
}

std::unique_ptr<CBtApp> NewClient(ServiceClass serviceClass, const ProfileArgs& args) {
    const ProfileRow* row = RowOf(serviceClass);
    return std::unique_ptr<CBtApp>(row && row->client ? row->client(args) : nullptr);
}
