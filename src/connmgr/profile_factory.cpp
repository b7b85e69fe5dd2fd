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

CBtApp* ObjectPushClient(const ProfileArgs& a) {
    return new (std::nothrow) CBtOppApp(a.requester, a.oppResult, a.oppProgress, a.peer, a.uuid,
                                        a.name, a.folder, a.saveMode);
}
CBtApp* SyncClient(const ProfileArgs& a) {
    return new (std::nothrow) CBtSyncApp(a.requester, a.syncResult, a.syncProgress, a.peer, a.uuid,
                                         a.name, a.syncDataTypes);
}
CBtApp* FileTransferClient(const ProfileArgs& a) {
    return new (std::nothrow) CBtFtpApp(a.ftpHandle, a.ftpSink, a.peer, a.uuid, a.name);
}
CBtApp* HidClient(const ProfileArgs& a) {
    return new (std::nothrow) CBtHidApp(a.requester, a.hidCallback, a.peer, a.slot);
}
// The A/V source's link to a peer's audio sink.
CBtApp* AudioSinkClient(const ProfileArgs& a) {
    return new (std::nothrow) CBtAvApp(a.requester, a.audioCallback, a.peer, a.slot);
}

struct ProfileRow {
    ServiceClass serviceClass;
    ServiceMaker server;  // null: no server form
    ClientMaker client;   // null: no client form
};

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
    {UUID_AUDIO_SINK, AudioService<CBtAvSnk>, AudioSinkClient},
    {UUID_OBJECT_PUSH, ObexService<CBtOppService>, ObjectPushClient},
    {UUID_IRMC_SYNC, ObexService<CBtSyncService>, SyncClient},
    {UUID_FILE_TRANSFER, ObexService<CBtFtpService>, FileTransferClient},
    {UUID_IMAGING_RESPONDER, ImagingService, nullptr},
    {UUID_BASIC_PRINTING, PrintingService, nullptr},
    {UUID_HCRP, HcrpService, nullptr},
    {UUID_HID, nullptr, HidClient},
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
