// The audio services' server forms: headset unit (with the audio sink), hands-free unit and
// audio gateway. Each runs once; a create while it runs makes a unit that was created for one
// outgoing connection a permanent server.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "config/app_srv_cfg.h"
#include "connmgr/comif_teardown.h"
#include "connmgr/service_class.h"
#include "profiles/profile_classes.h"

#include <cstring>
#include <new>

namespace {

bool AudioDeviceReady(int kind) {
    if (audio_device::IsBtAudioDevicePresent(kind))
        return true;
    InstallBluetoothAudioDevice(kind);
    return audio_device::IsBtAudioDevicePresent(kind) != FALSE;
}

template <typename Service>
BtResult CreateAudioServer(ServiceSlot<Service>& slot, WORD uuid16, void* requester,
                           AudioStateCallback cb) {
    if (!AudioDeviceReady(0))
        return BT_ERR_DEVICE_MISSING;
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (slot.object) {
        slot.object->m_bDeleteWhenDone = 0;
        return BT_ERR_BUSY;
    }
    BYTE uuid[16];
    SetShortServiceClass(uuid, uuid16);
    std::unique_ptr<Service> service(new (std::nothrow) Service(requester, cb, uuid));
    if (!service)
        return BT_ERR_NO_RESOURCES;
    service->m_bDeleteWhenDone = 0;
    const BtResult result = service->Start();
    if (result != BT_SUCCESS) {
        doomed.Add(std::move(service));
        return result;
    }
    slot.object = std::move(service);
    return BT_SUCCESS;
}

}  // namespace

BtResult CBtComIf::HandsFreeCreateServer(void* requester, AudioStateCallback cb) {
    return CreateAudioServer(m_handsFree, UUID_HANDSFREE, requester, cb);
}

BtResult CBtComIf::HAGCreateServerConnection(void* requester, AudioStateCallback cb) {
    return CreateAudioServer(m_audioGateway, UUID_HEADSET_GATEWAY, requester, cb);
}

BtResult CBtComIf::HSPCreateServerConnection(void* requester, AudioStateCallback cb) {
    if (!AudioDeviceReady(0))
        return BT_ERR_DEVICE_MISSING;
    const bool withSink = AudioDeviceReady(1);
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (m_headset.object) {
        m_headset.object->m_bDeleteWhenDone = 0;
        return BT_ERR_BUSY;
    }
    BYTE uuid[16];
    SetShortServiceClass(uuid, UUID_HEADSET);
    std::unique_ptr<CBtHeadsetService> headset(new (std::nothrow)
                                                   CBtHeadsetService(requester, cb, uuid));
    std::unique_ptr<CBtAvSnk> sink;
    if (withSink) {
        BYTE sinkUuid[16];
        SetShortServiceClass(sinkUuid, UUID_AUDIO_SINK);
        sink.reset(new (std::nothrow) CBtAvSnk(requester, cb, sinkUuid));
    }
    if (!headset || (withSink && !sink)) {
        doomed.Add(std::move(headset));
        doomed.Add(std::move(sink));
        return BT_ERR_NO_RESOURCES;
    }
    headset->m_bDeleteWhenDone = 0;
    BtResult result = headset->Start();
    if (result == BT_SUCCESS && sink)
        result = sink->Start();
    if (result != BT_SUCCESS) {
        doomed.Add(std::move(headset));
        doomed.Add(std::move(sink));
        return result;
    }
    m_headset.object = std::move(headset);
    DetachSlot(m_audioSink, doomed);
    m_audioSink = std::move(sink);
    return BT_SUCCESS;
}
