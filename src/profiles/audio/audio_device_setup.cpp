#include "profiles/audio/audio_device_setup.h"

#include "platform/installer_client.h"
#include "platform/installer_library.h"
#include "platform/os_class.h"
#include "platform/run_program.h"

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
    // Before Windows 2000 the suite's installation library installs the audio device, whatever
    // the kind (it is looked for where every library of the suite is).
    if (GetOsClass() < kOsWin2000) {
        RunDllEntry("RunAudioInstall", "Drovel.dll", INFINITE, TRUE);
        return TRUE;
    }
    InstallerRequest(kind != kVoiceAudioDevice ? kInstallerAudio : kInstallerAudioOld, 0);
    return TRUE;
}
