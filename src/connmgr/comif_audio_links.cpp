// Audio links: connecting a headset or a gateway through the connect machinery, dropping them,
// and removing the audio servers.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "connmgr/comif_teardown.h"
#include "connmgr/connect_request.h"
#include "common/service_class.h"
#include "profiles/profile_classes.h"

#include <cstring>

namespace {

// An audio service with a link being set up or up.
bool Busy(const CBtAudioLinkService* s) {
    return s && (s->m_bOutgoing || s->m_bConnected);
}

// One audio link at a time, and none while a request pends.
bool AudioBusy(const CBtComIf& m) {
    return g_pendingRequest.busy || Busy(m.m_audioGateway.object.get()) ||
           Busy(m.m_headset.object.get()) || Busy(m.m_handsFree.object.get());
}

// Drops the link of a connected server and removes it.
template <typename Service>
void DisconnectAndRemove(ServiceSlot<Service>& slot, DoomedObjects& doomed) {
    if (slot.object && slot.object->m_bConnected)
        slot.object->Disconnect(0, 0);
    DetachSlot(slot, doomed);
}

// A connected unit's link goes down; a unit made for that one connection goes with it.
template <typename Service>
void DisconnectUnit(ServiceSlot<Service>& slot, DoomedObjects& doomed) {
    if (!slot.object || !slot.object->m_bConnected)
        return;
    slot.object->Disconnect(0, 1);
    if (slot.object->m_bDeleteWhenDone)
        DetachSlot(slot, doomed);
}

}  // namespace

BtResult CBtComIf::HSPConnectGateway(void* requester, AudioStateCallback cb, const BYTE* peer,
                                     const char* name) {
    CBtComIfLock lock;
    if (AudioBusy(*this))
        return BT_ERR_BUSY;
    g_pendingRequest.hspCallback = cb;
    BYTE gateway[16];
    SetShortServiceClass(gateway, UUID_HEADSET_GATEWAY);
    return RecordConnectRequest(kRequestGateway, peer, name, requester, gateway);
}

BtResult CBtComIf::HAGConnectHeadset(void* requester, AudioStateCallback cb, const BYTE* peer,
                                     const char* name, WORD uuid16) {
    CBtComIfLock lock;
    if (AudioBusy(*this) || CBtAvApp::GetConnectionState(peer) == 2)
        return BT_ERR_BUSY;
    if (uuid16 != 0 && uuid16 != UUID_HEADSET && uuid16 != UUID_AUDIO_SINK)
        return BT_ERR_SERVICE_NOT_OFFERED;
    g_pendingRequest.hagCallback = cb;
    BYTE headset[16];
    SetShortServiceClass(headset, UUID_HEADSET);
    const BtResult result = RecordConnectRequest(kRequestHeadset, peer, name, requester, headset);
    // The headset is what was searched; the completion takes the wanted link from the short
    // value, 0 meaning the choice is the peer's records'.
    const DWORD wanted = uuid16;
    std::memcpy(g_pendingRequest.uuid, &wanted, sizeof wanted);
    return result;
}

BtResult CBtComIf::HandsFreeConnect(void* requester, AudioStateCallback cb, const BYTE* peer,
                                    const char* name) {
    // The phone's audio plays beside the PC's own output: both wave devices must be there.
    if (!audio_device::IsBtAudioDevicePresent(0) || audio_device::GetNumberWaveOutDevices() < 2)
        return BT_ERR_DEVICE_MISSING;
    CBtComIfLock lock;
    if (AudioBusy(*this))
        return BT_ERR_BUSY;
    g_pendingRequest.hagCallback = cb;
    BYTE gateway[16];
    SetShortServiceClass(gateway, UUID_HANDSFREE_GATEWAY);
    return RecordConnectRequest(kRequestHandsFree, peer, name, requester, gateway);
}

BtResult CBtComIf::HandsFreeDisconnect(void*) {
    CBtComIfLock lock;
    if (m_handsFree.object && m_handsFree.object->m_bConnected)
        m_handsFree.object->Disconnect(0, 1);
    return BT_SUCCESS;
}

BtResult CBtComIf::HSPDisconnectGateway(void*, const BYTE*, DWORD) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    DisconnectUnit(m_headset, doomed);
    DisconnectUnit(m_handsFree, doomed);
    if (m_audioSink.get() && m_audioSink->m_bConnected)
        m_audioSink->DisconnectDevice(m_audioSink->m_BdAddr);
    return BT_SUCCESS;
}

BtResult CBtComIf::HAGDisconnectHeadset(void*, const BYTE* peer, DWORD) {
    CBtComIfLock lock;
    if (m_audioGateway.object && m_audioGateway.object->m_bConnected)
        m_audioGateway.object->HangUp();
    else if (CBtAvApp::GetConnectionState(peer) == 2)
        CBtAvApp::DisconnectDevice(peer);
    return BT_SUCCESS;
}

BtResult CBtComIf::HSPRemoveServerConnection(void*) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    DisconnectAndRemove(m_headset, doomed);
    if (m_audioSink.get() && m_audioSink->m_bConnected)
        m_audioSink->DisconnectDevice(m_audioSink->m_BdAddr);
    DetachSlot(m_audioSink, doomed);
    return BT_SUCCESS;
}

BtResult CBtComIf::HandsFreeRemoveServer(void*) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    DisconnectAndRemove(m_handsFree, doomed);
    return BT_SUCCESS;
}

BtResult CBtComIf::HAGRemoveServerConnection(void*) {
    DoomedObjects doomed;
    CBtComIfLock lock;
    DisconnectAndRemove(m_audioGateway, doomed);
    return BT_SUCCESS;
}
