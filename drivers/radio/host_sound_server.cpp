#include "drivers/radio/host_sound_server.h"

#include "win32/bt_audio_names.h"

#include <sys/stat.h>

namespace zorian {

std::optional<HostSoundServer> SoundServerOf(const Environment& env) {
    HostSoundServer host;
    if (const char* server = EnvironmentValue(env, "PULSE_SERVER")) {
        host.server = server;
        if (host.server.rfind('/', 0) == 0)
            host.server = "unix:" + host.server;
        // Only a local socket: a server named by host name would be looked up, and connected
        // to, on the radio's own thread.
        if (host.server.rfind("unix:/", 0) != 0)
            return std::nullopt;
    } else if (const char* runtime = EnvironmentValue(env, "XDG_RUNTIME_DIR")) {
        const std::string socket = std::string(runtime) + "/pulse/native";
        struct stat st {};
        if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return std::nullopt;
        host.server = "unix:" + socket;
    } else {
        return std::nullopt;
    }
    host.instance = win32::BtAudioInstance(EnvironmentValue(env, "MORVANE_INSTANCE"));
    if (!win32::BtAudioPlainInstanceName(host.instance))
        return std::nullopt;
    return host;
}

std::optional<HostSoundServer> SoundServerOfProcess(int pid) {
    const std::optional<Environment> env = EnvironmentOfProcess(pid);
    return env ? SoundServerOf(*env) : std::nullopt;
}

}  // namespace zorian
