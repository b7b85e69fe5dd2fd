// The audio services' server forms: headset unit (with the audio sink), hands-free unit and
// audio gateway. Each runs once; a create while it runs makes a unit that was created for one
// outgoing connection a permanent server.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "config/app_srv_cfg.h"
#include "connmgr/comif_teardown.h"
#include "connmgr/profile_factory.h"
#include "common/service_class.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace {

bool AudioDeviceReady(int kind) {
    if (audio_device::IsBtAudioDevicePresent(kind))
        return true;
    InstallBluetoothAudioDevice(kind);
    return audio_device::IsBtAudioDevicePresent(kind) != FALSE;
}

template <typename Service>
BtResult CreateAudioServer(ServiceSlot<Service>& slot, ServiceClass serviceClass, void* requester,
                           AudioStateCallback cb) {
    if (!AudioDeviceReady(0))
        return BT_ERR_DEVICE_MISSING;
    DoomedObjects doomed;
    CBtComIfLock lock;
    if (slot.object) {
        slot.object->m_bDeleteWhenDone = 0;
        return BT_ERR_BUSY;
    }
    std::unique_ptr<Service> service = NewAudioService<Service>(serviceClass, requester, cb);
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
    std::unique_ptr<CBtHeadsetService> headset =
        NewAudioService<CBtHeadsetService>(UUID_HEADSET, requester, cb);
    std::unique_ptr<CBtAvSnk> sink;
    if (withSink)
        sink = NewAudioService<CBtAvSnk>(UUID_AUDIO_SINK, requester, cb);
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
