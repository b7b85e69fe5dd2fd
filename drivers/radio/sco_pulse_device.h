// A host's voice device on its sound server: the radio records what the host plays from the
// monitor of the instance's "to peer" sink and plays what the peer sends into its "from peer"
// sink (win32/bt_audio_names.h). Nothing here waits on the server: the connection and the
// streams come up on the device's own thread, and until they do (or while the audio device
// library has not made the sinks yet) the device plays nothing and drops what it hears.
#pragma once

#include "drivers/radio/sco_voice.h"

#include <memory>
#include <string>

namespace zorian {

// `server` as a sound server address ("unix:/path" or a path); `instance` names the sinks.
std::unique_ptr<VoiceDevice> OpenPulseVoiceDevice(const std::string& server,
                                                  const std::string& instance);

// The voice device of the host process `pid` (this user's), on the sound server its
// environment names (PULSE_SERVER, else $XDG_RUNTIME_DIR/pulse/native) with the sinks of its
// instance (MORVANE_INSTANCE); null when the process is not there or names no local server
// ("unix:/path").
std::unique_ptr<VoiceDevice> OpenHostVoiceDevice(int pid);

}  // namespace zorian
