// The suite's audio device library "Tollaver.dll", loaded once for the process and kept: the
// Bluetooth audio device's wave devices, the preferred wave devices, speaker and microphone
// connections, the speaker volume and the multimedia timer. Every call is a no-op returning
// failure when the library or the export is missing.
#pragma once

#include "win32/types.h"
#include "win32/wave_format.h"

namespace audio_device {

// Device presence as the library sees it (the connection manager's check before it starts a
// server), and the count of wave output devices.
BOOL IsBtAudioDevicePresent(int kind);
UINT GetNumberWaveOutDevices();

BOOL FindBtAudioDevice(DWORD* waveIn, DWORD* waveOut, int kind);
// The preferred device's index (the second word of the library's record).
BOOL GetPreferredWaveInDevice(DWORD* index);
BOOL GetPreferredWaveOutDevice(DWORD* index);
BOOL SetPreferredWaveInDevice(DWORD index);
BOOL SetPreferredWaveOutDevice(DWORD index);
BOOL EnableMultimediaTimer();
BOOL DisableMultimediaTimer();
BOOL OpenSpeakerConnection(DWORD waveIn, DWORD waveOut);
// A speaker connection that carries the PCM layout of `format`.
BOOL OpenSpeakerConnection(DWORD waveIn, DWORD waveOut, const WAVEFORMATEX* format);
BOOL OpenMicrophoneConnection(DWORD waveIn, DWORD waveOut);
BOOL CloseSpeakerConnection();
BOOL CloseMicrophoneConnection();
BOOL GetSpeakerVolume(BYTE* volume);
BOOL SetSpeakerVolume(BYTE volume);
BOOL SetupDefaultAudio();

}  // namespace audio_device
