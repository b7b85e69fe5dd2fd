// STAND-IN: see standin_audio.h.
#include "profiles/audio/standin_audio.h"

#include <cstring>

using profile_standin::Record;

void CBtAudioLinkService::Disconnect(DWORD a, DWORD b) {
    Record("disconnect " + m_className + " " + std::to_string(a) + " " + std::to_string(b));
    m_bConnected = 0;
    m_outgoing = 0;
}

namespace {
BtResult AudioConnect(CBtService& service, const std::string& className, const BYTE* peer) {
    std::memcpy(service.m_BdAddr, peer, sizeof service.m_BdAddr);
    Record("connect " + className);
    return profile_standin::StartResult(className + "::Connect");
}
}  // namespace

CBtHandsFreeService::CBtHandsFreeService(void* owner, AudioStateCallback, const BYTE* uuid)
    : CBtAudioLinkService("CBtHandsFreeService", owner, uuid) {}
BtResult CBtHandsFreeService::Connect(void*, AudioStateCallback, const BYTE* peer, const BYTE*,
                                      const char*) {
    return AudioConnect(*this, m_className, peer);
}
CBtHeadsetService::CBtHeadsetService(void* owner, AudioStateCallback, const BYTE* uuid)
    : CBtAudioLinkService("CBtHeadsetService", owner, uuid) {}
BtResult CBtHeadsetService::Connect(void*, AudioStateCallback, const BYTE* peer, const BYTE*,
                                    const char*) {
    return AudioConnect(*this, m_className, peer);
}
CBtHeadsetAGService::CBtHeadsetAGService(void* owner, AudioStateCallback, const BYTE* uuid)
    : CBtAudioLinkService("CBtHeadsetAGService", owner, uuid) {}
BtResult CBtHeadsetAGService::Connect(void*, AudioStateCallback, const BYTE* peer, const BYTE*,
                                      const char*) {
    return AudioConnect(*this, m_className, peer);
}
void CBtHeadsetAGService::HangUp() {
    Record("hangup " + m_className);
}
BOOL IsBtAudioDevicePresent(int) {
    return TRUE;
}
void InstallBluetoothAudioDevice(int) {}
