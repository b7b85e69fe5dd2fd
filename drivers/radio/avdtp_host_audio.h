// A host's stereo Bluetooth audio device as the radio reaches it: the sinks of the host's
// instance on the host's sound server (win32/bt_audio_names.h). On an A/V link the radio
// records what the source host plays into its device and plays what the sink host receives into
// its device.
//
// Each stream runs a thread of its own that talks to the sound server (whose calls block), and
// meets the radio's loop on a socket pair: the radio watches its end, reads recorded PCM from it
// or writes PCM to be played into it, and never waits on the sound server.
#pragma once

#include "drivers/radio/host_sound_server.h"
#include "drivers/radio/sbc_codec.h"

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace zorian {

class HostPcmStream {
  public:
    enum class Direction {
        FromHost,  // records the monitor of the device's "out" sink
        ToHost,    // plays into the device's "in" sink
    };
    // Starts the stream's thread; it connects to the server at once. A stream that cannot
    // connect ends: its end of the pair reports the end of the stream (FromHost) or refuses
    // writes (ToHost).
    HostPcmStream(const HostSoundServer& host, Direction direction, PcmFormat format);
    // Stops the thread and waits for it (at most one recording period).
    ~HostPcmStream();
    HostPcmStream(const HostPcmStream&) = delete;
    HostPcmStream& operator=(const HostPcmStream&) = delete;

    Direction direction() const { return direction_; }
    PcmFormat format() const { return format_; }
    // The radio's end of the pair, to watch for reading (FromHost).
    int fd() const { return radioEnd_; }
    // FromHost: the recorded PCM that is there now, up to the buffer's size; 0 when none is,
    // nullopt once the stream ended.
    std::optional<size_t> Read(std::span<uint8_t> buffer);
    // ToHost: hands PCM to be played; what the pair cannot take now is dropped (the device
    // plays in real time: audio that cannot keep up is late anyway). False once the stream
    // ended.
    bool Write(std::span<const uint8_t> pcm);

  private:
    void Run(HostSoundServer host);

    const Direction direction_;
    const PcmFormat format_;
    int radioEnd_ = -1;
    int threadEnd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zorian
