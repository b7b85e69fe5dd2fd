// The names of an instance's Bluetooth audio device on its sound server. The audio device library
// makes the device; the radio moves a link's sound through it. Kind 0 is the voice device
// (8 kHz, 16-bit mono), kind 1 the stereo device.
//
// Each kind is two null sinks:
//   "<instance>_bt_<kind>_out"  what the PC plays to the peer; the radio reads its monitor.
//   "<instance>_bt_<kind>_in"   what the peer sends; the radio plays into it, and its monitor is
//                               the PC's wave-in (what the PC records or loops to its speakers).
#pragma once

#include <string>

namespace win32 {

inline std::string BtAudioKindName(int kind) {
    return kind == 0 ? "voice" : "stereo";
}
// The sink the PC plays into for the peer.
inline std::string BtAudioToPeerSink(const std::string& instance, int kind) {
    return instance + "_bt_" + BtAudioKindName(kind) + "_out";
}
// The sink the peer's sound is played into.
inline std::string BtAudioFromPeerSink(const std::string& instance, int kind) {
    return instance + "_bt_" + BtAudioKindName(kind) + "_in";
}
inline std::string MonitorOf(const std::string& sink) {
    return sink + ".monitor";
}
// The instance a process names its devices after, from its MORVANE_INSTANCE value (null or
// empty when it is not set).
inline std::string BtAudioInstance(const char* value) {
    return value && *value ? value : "morvane";
}
// An instance name that may be part of a sound server's device name: letters, digits, '-',
// '_' and '.', 1 to 64 of them.
inline bool BtAudioPlainInstanceName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

}  // namespace win32
