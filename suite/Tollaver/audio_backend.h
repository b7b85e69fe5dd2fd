// Where the audio device library's work lands: the user's sound server, or, where none runs, a
// recording fake. Device indexes are the sound server's sink (wave-out) and source (wave-in)
// indexes; the Bluetooth audio device of kind 0 (voice) or 1 (stereo) is a sink/source pair
// named after the host instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tollaver {

// The PCM layout a connection carries: 16-bit samples at `rate`, `channels` of them.
struct ConnectionFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
};

struct DevicePair {
    uint32_t waveIn = 0;   // source: what the peer sends, as the PC records it
    uint32_t waveOut = 0;  // sink: what the PC plays to the peer
};

class AudioBackend {
  public:
    virtual ~AudioBackend() = default;
    virtual const char* Name() const = 0;
    // The instance's device of `kind`, made on first use; false when it cannot be had.
    virtual bool FindDevice(int kind, DevicePair* out) = 0;
    virtual bool PreferredWaveIn(uint32_t* index) = 0;
    virtual bool PreferredWaveOut(uint32_t* index) = 0;
    virtual bool SetPreferredWaveIn(uint32_t index) = 0;
    virtual bool SetPreferredWaveOut(uint32_t index) = 0;
    // A loopback from source `waveIn` to sink `waveOut`; `slot` 0 speaker, 1 microphone. With a
    // format the loopback carries that rate and channel count, else the devices' own.
    virtual bool OpenConnection(int slot, uint32_t waveIn, uint32_t waveOut,
                                const ConnectionFormat* format = nullptr) = 0;
    virtual void CloseConnection(int slot) = 0;
    // Volume 0..15 of the voice device's speaker side.
    virtual bool SpeakerVolume(uint8_t* volume) = 0;
    virtual bool SetSpeakerVolume(uint8_t volume) = 0;
};

// The instance name the devices are named after (MORVANE_INSTANCE, "morvane" by default).
std::string InstanceName();
// The sound server when one answers (PULSE_SERVER or the user's runtime folder), else the fake.
AudioBackend& Backend();
std::unique_ptr<AudioBackend> MakePulseBackend();
std::unique_ptr<AudioBackend> MakeRecordingBackend();

}  // namespace tollaver
