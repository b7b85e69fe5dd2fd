// The Bluetooth audio device as the audio services need it: whether a device of a kind is
// installed, the machine's audio settings key that the device reads, and installation.
#pragma once

#include "win32/registry.h"
#include "win32/types.h"

inline constexpr int kVoiceAudioDevice = 0;
inline constexpr int kStereoAudioDevice = 1;

inline constexpr char kAudioSettingsKey[] = "Software\\Kelvorn\\BTConfig\\Audio";

// TRUE when the device installer has a device of that kind installed.
BOOL IsBtAudioDeviceInstalled(int kind);
// The audio settings key under HKEY_LOCAL_MACHINE, created when needed, open for writing; null
// when it cannot be had. The caller closes it.
HKEY OpenAudioSettingsKey();
// Has the device of that kind installed (installer request 167 voice, 177 stereo). Always TRUE:
// callers check presence afterwards.
BOOL InstallBluetoothAudioDevice(int kind);
