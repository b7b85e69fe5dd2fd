// Where the radio reaches a host's Bluetooth audio devices: the sound server the host process
// uses and the instance name its devices are named after (win32/bt_audio_names.h).
#pragma once

#include "drivers/radio/process_environment.h"

#include <optional>
#include <string>

namespace zorian {

struct HostSoundServer {
    std::string server;    // the sound server's address (PULSE_SERVER form)
    std::string instance;  // the host's instance name, which names its devices
};

// Where the host started with `env` finds its sound server and what its instance is called:
// PULSE_SERVER, else the server socket in its XDG_RUNTIME_DIR when one is there; the instance is
// MORVANE_INSTANCE, else "morvane". Nullopt without a server, with a server that is not a local
// socket ("unix:/path" or a path), or when the instance name is not a plain name.
std::optional<HostSoundServer> SoundServerOf(const Environment& env);
// The same for the host process `pid` (another process of this user).
std::optional<HostSoundServer> SoundServerOfProcess(int pid);

}  // namespace zorian
