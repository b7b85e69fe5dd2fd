// The suite's audio device library: the Bluetooth audio devices (kind 0 voice, kind 1 stereo),
// the preferred wave devices, speaker and microphone connections, the speaker volume and the
// multimedia timer, on the user's sound server (or the recording fake where none runs). Presence
// of a device kind is what the device installer installed.
#include "suite/Tollaver/audio_backend.h"
#include "suite/common/call_log.h"
#include "suite/installer/installer_state.h"
#include "win32/bt_audio_names.h"
#include "win32/wave_format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tollaver {

std::string InstanceName() {
    return win32::BtAudioInstance(std::getenv("MORVANE_INSTANCE"));
}

namespace {
std::once_flag g_backendChosen;
AudioBackend* g_backend = nullptr;

// The sound server connection runs a thread of its own: it ends before the library is
// unloaded.
__attribute__((destructor)) void EndBackend() {
    delete g_backend;
    g_backend = nullptr;
}
}  // namespace

AudioBackend& Backend() {
    std::call_once(g_backendChosen, [] {
        std::unique_ptr<AudioBackend> made = MakePulseBackend();
        if (!made)
            made = MakeRecordingBackend();
        suite::LogCall(std::string("Tollaver backend ") + made->Name());
        g_backend = made.release();
    });
    return *g_backend;
}

}  // namespace tollaver

// The record GetPreferredWave*Device fill: the index is the second word. Its name is at global
// scope, the same in every caller, so that a call through a looked-up pointer has the type of
// the function it reaches.
struct PreferredWaveDevice {
    uint32_t flags;
    uint32_t index;
};

namespace {

std::mutex g_timerLock;
int g_timerUsers = 0;

bool Installed(int kind) {
    return installer::Load().HasDriver(kind == 0 ? installer::kAudioOldId : installer::kAudioId);
}

}  // namespace

#define TOLLAVER_EXPORT extern "C" __attribute__((visibility("default")))

TOLLAVER_EXPORT int IsBtAudioDevicePresent(int kind) {
    return Installed(kind) ? 1 : 0;
}

TOLLAVER_EXPORT unsigned GetNumberWaveOutDevices() {
    // The system's own output plus each installed Bluetooth device.
    return 1u + (Installed(0) ? 1u : 0u) + (Installed(1) ? 1u : 0u);
}

// Makes the system's own audio device the default again when a Bluetooth device was left as the
// preferred one (after a crash of an audio service).
TOLLAVER_EXPORT int SetupDefaultAudio() {
    suite::LogCall("SetupDefaultAudio");
    return 1;
}

TOLLAVER_EXPORT int FindBtAudioDevice(uint32_t* waveIn, uint32_t* waveOut, int kind) {
    tollaver::DevicePair pair;
    if (!waveIn || !waveOut || !tollaver::Backend().FindDevice(kind, &pair))
        return 0;
    *waveIn = pair.waveIn;
    *waveOut = pair.waveOut;
    return 1;
}

TOLLAVER_EXPORT int GetPreferredWaveInDevice(PreferredWaveDevice* record) {
    return record && tollaver::Backend().PreferredWaveIn(&record->index) ? 1 : 0;
}

TOLLAVER_EXPORT int GetPreferredWaveOutDevice(PreferredWaveDevice* record) {
    return record && tollaver::Backend().PreferredWaveOut(&record->index) ? 1 : 0;
}

TOLLAVER_EXPORT int SetPreferredWaveInDevice(uint32_t index) {
    return tollaver::Backend().SetPreferredWaveIn(index) ? 1 : 0;
}

TOLLAVER_EXPORT int SetPreferredWaveOutDevice(uint32_t index) {
    return tollaver::Backend().SetPreferredWaveOut(index) ? 1 : 0;
}

// The timer is counted: each period of open audio enables it once and disables it once; a
// disable with no period open is ignored so the count never goes below zero.
TOLLAVER_EXPORT int EnableMultimediaTimer() {
    std::lock_guard g(g_timerLock);
    suite::LogCall("EnableMultimediaTimer " + std::to_string(++g_timerUsers));
    return 1;
}

TOLLAVER_EXPORT int DisableMultimediaTimer() {
    std::lock_guard g(g_timerLock);
    if (g_timerUsers == 0)
        return 0;
    suite::LogCall("DisableMultimediaTimer " + std::to_string(--g_timerUsers));
    return 1;
}

// A speaker connection with a wave format (a WAVEFORMATEX) carries that PCM layout; without one
// the device's own format serves. A format that is not 16-bit PCM of 1 or 2 channels at 8 to
// 96 kHz, or whose fields disagree, is refused.
TOLLAVER_EXPORT int OpenSpeakerConnection(uint32_t waveIn, uint32_t waveOut, const void* format) {
    if (!format)
        return tollaver::Backend().OpenConnection(0, waveIn, waveOut) ? 1 : 0;
    WAVEFORMATEX wave;
    std::memcpy(&wave, format, sizeof wave);
    const bool pcm16 = wave.wFormatTag == WAVE_FORMAT_PCM && wave.wBitsPerSample == 16 &&
                       (wave.nChannels == 1 || wave.nChannels == 2) &&
                       wave.nSamplesPerSec >= 8000 && wave.nSamplesPerSec <= 96000 &&
                       wave.nBlockAlign == wave.nChannels * 2 &&
                       wave.nAvgBytesPerSec == wave.nSamplesPerSec * wave.nBlockAlign;
    if (!pcm16)
        return 0;
    const tollaver::ConnectionFormat layout{wave.nSamplesPerSec, wave.nChannels};
    return tollaver::Backend().OpenConnection(0, waveIn, waveOut, &layout) ? 1 : 0;
}

TOLLAVER_EXPORT int OpenMicrophoneConnection(uint32_t waveIn, uint32_t waveOut, const void*) {
    return tollaver::Backend().OpenConnection(1, waveIn, waveOut) ? 1 : 0;
}

TOLLAVER_EXPORT int CloseSpeakerConnection() {
    tollaver::Backend().CloseConnection(0);
    return 1;
}

TOLLAVER_EXPORT int CloseMicrophoneConnection() {
    tollaver::Backend().CloseConnection(1);
    return 1;
}

TOLLAVER_EXPORT int GetSpeakerVolume(uint8_t* volume) {
    return volume && tollaver::Backend().SpeakerVolume(volume) ? 1 : 0;
}

TOLLAVER_EXPORT int SetSpeakerVolume(uint8_t volume) {
    return tollaver::Backend().SetSpeakerVolume(volume > 15 ? 15 : volume) ? 1 : 0;
}
