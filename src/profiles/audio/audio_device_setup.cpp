#include "profiles/audio/audio_device_setup.h"

#include "platform/installer_client.h"
#include "platform/installer_library.h"

BOOL IsBtAudioDeviceInstalled(int kind) {
    return InstallerIsDeviceInstalled(kind == kVoiceAudioDevice ? kAudioOldHardwareId
                                                                : kAudioHardwareId);
}

HKEY OpenAudioSettingsKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAudioSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != 0)
        return nullptr;
    return key;
}

BOOL InstallBluetoothAudioDevice(int kind) {
    InstallerRequest(kind != kVoiceAudioDevice ? kInstallerAudio : kInstallerAudioOld, 0);
    return TRUE;
}
