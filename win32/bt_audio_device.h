// Where a host's Bluetooth audio device lives on the user's sound server: per host instance and
// kind (0 voice, 1 stereo) two sinks. What the PC plays to the peer goes into the "out" sink,
// whose monitor the radio records; what the peer sends the radio plays into the "in" sink, whose
// monitor is the device's wave-in. The audio device library makes them; the radio uses them.
#pragma once

#include <string>

namespace bt_audio_device {

inline std::string KindName(int kind) {
    return kind == 0 ? "voice" : "stereo";
}
// The sink the PC plays into for the peer.
inline std::string ToPeerSink(const std::string& instance, int kind) {
    return instance + "_bt_" + KindName(kind) + "_out";
}
// The sink the peer's sound is played into.
inline std::string FromPeerSink(const std::string& instance, int kind) {
    return instance + "_bt_" + KindName(kind) + "_in";
}
// An instance name that may be part of a sound server's device name: letters, digits, '-',
// '_' and '.', 1 to 64 of them.
inline bool PlainInstanceName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

}  // namespace bt_audio_device
