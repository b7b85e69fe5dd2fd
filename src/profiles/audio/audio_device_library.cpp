#include "profiles/audio/audio_device_library.h"

#include "win32/library.h"

// The record of the audio library's GetPreferredWave*Device, under the library's own name: a
// call through a looked-up pointer must have the type of the function it reaches.
struct PreferredWaveDevice {
    uint32_t flags;
    uint32_t index;
};

namespace audio_device {
namespace {

HMODULE Library() {
    // Loaded once and never freed: the services call it from several threads for the life of
    // the process.
    static HMODULE library = LoadLibraryA("Tollaver.dll");
    return library;
}

template <typename Fn>
Fn Export(const char* name) {
    HMODULE library = Library();
    return library ? reinterpret_cast<Fn>(GetProcAddress(library, name)) : nullptr;
}

template <typename... Args>
BOOL Call(const char* name, Args... args) {
    auto fn = Export<int (*)(Args...)>(name);
    return fn && fn(args...) ? TRUE : FALSE;
}

}  // namespace

BOOL IsBtAudioDevicePresent(int kind) {
    return Call("IsBtAudioDevicePresent", kind);
}
UINT GetNumberWaveOutDevices() {
    auto fn = Export<unsigned (*)()>("GetNumberWaveOutDevices");
    return fn ? fn() : 0;
}
BOOL FindBtAudioDevice(DWORD* waveIn, DWORD* waveOut, int kind) {
    return Call("FindBtAudioDevice", waveIn, waveOut, kind);
}
BOOL GetPreferredWaveInDevice(DWORD* index) {
    PreferredWaveDevice record{};
    const BOOL ok = Call("GetPreferredWaveInDevice", &record);
    *index = record.index;
    return ok;
}
BOOL GetPreferredWaveOutDevice(DWORD* index) {
    PreferredWaveDevice record{};
    const BOOL ok = Call("GetPreferredWaveOutDevice", &record);
    *index = record.index;
    return ok;
}
BOOL SetPreferredWaveInDevice(DWORD index) {
    return Call("SetPreferredWaveInDevice", index);
}
BOOL SetPreferredWaveOutDevice(DWORD index) {
    return Call("SetPreferredWaveOutDevice", index);
}
BOOL EnableMultimediaTimer() {
    return Call("EnableMultimediaTimer");
}
BOOL DisableMultimediaTimer() {
    return Call("DisableMultimediaTimer");
}
BOOL OpenSpeakerConnection(DWORD waveIn, DWORD waveOut) {
    return OpenSpeakerConnection(waveIn, waveOut, nullptr);
}
BOOL OpenSpeakerConnection(DWORD waveIn, DWORD waveOut, const WAVEFORMATEX* format) {
    return Call("OpenSpeakerConnection", waveIn, waveOut, static_cast<const void*>(format));
}
BOOL OpenMicrophoneConnection(DWORD waveIn, DWORD waveOut) {
    return Call("OpenMicrophoneConnection", waveIn, waveOut, static_cast<const void*>(nullptr));
}
BOOL CloseSpeakerConnection() {
    return Call("CloseSpeakerConnection");
}
BOOL CloseMicrophoneConnection() {
    return Call("CloseMicrophoneConnection");
}
BOOL GetSpeakerVolume(BYTE* volume) {
    return Call("GetSpeakerVolume", volume);
}
BOOL SetSpeakerVolume(BYTE volume) {
    return Call("SetSpeakerVolume", volume);
}
BOOL SetupDefaultAudio() {
    return Call("SetupDefaultAudio");
}

}  // namespace audio_device
