// The suite's audio device library, as far as start-up and the presence checks need it: the
// Bluetooth audio devices are the ones the device installer installed (kind 0 the voice device,
// kind 1 the stereo device).
#include "suite/common/call_log.h"
#include "suite/installer/installer_state.h"

extern "C" {

__attribute__((visibility("default"))) int IsBtAudioDevicePresent(int kind) {
    return installer::Load().HasDriver(kind == 0 ? installer::kAudioOldId : installer::kAudioId)
               ? 1
               : 0;
}

__attribute__((visibility("default"))) unsigned GetNumberWaveOutDevices() {
    installer::State state = installer::Load();
    return (state.HasDriver(installer::kAudioOldId) ? 1u : 0u) +
           (state.HasDriver(installer::kAudioId) ? 1u : 0u);
}

// Makes the system's own audio device the default again; there is no device switch to undo
// here, so the call is only recorded.
__attribute__((visibility("default"))) int SetupDefaultAudio() {
    suite::LogCall("SetupDefaultAudio");
    return 1;
}

}  // extern "C"
