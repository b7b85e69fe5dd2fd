// A/V media on the radio: the source side's PCM is encoded as SBC at the stream format the link
// carries (a format change mid-link re-makes the encoder), the frames cross between the
// controllers, and the sink side decodes them into what the sink's audio device plays.
//
// A side run by a host uses the host's stereo Bluetooth audio device (avdtp_host_audio.h): the
// source host's device is recorded at the link's format, the sink host's device plays the
// decoded PCM. A scripted sink (no host) keeps the start of what it decoded, for tests to read.
#pragma once

#include "drivers/radio/avdtp_host_audio.h"
#include "drivers/radio/radio.h"
#include "drivers/radio/sbc_codec.h"

#include <memory>
#include <optional>
#include <vector>

namespace zorian {

struct ProfileLink;

struct AvStream {
    uint64_t linkId = 0;
    Controller* source = nullptr;
    Controller* sink = nullptr;
    // Both ends are made again at a format change: the sink's decoder takes its parameters from
    // the first frame it sees.
    std::unique_ptr<SbcEncoder> encoder;
    std::unique_ptr<SbcDecoder> decoder;
    size_t framesCarried = 0;  // SBC bytes that crossed
    // The hosts' sound servers (none for a scripted side) and their devices' streams.
    std::optional<HostSoundServer> sourceHost, sinkHost;
    std::unique_ptr<HostPcmStream> recording;  // the source host's device, at the link's format
    std::unique_ptr<HostPcmStream> playing;    // the sink host's device, at the decoded format
    uint64_t playRetryAt = 0;                  // no new try to play before this (radio time)
    Bytes played;  // a scripted sink: the first PCM its device got, in `playedFormat`
    PcmFormat playedFormat;
    bool open = true;
};

class AvMedia {
  public:
    explicit AvMedia(Radio& radio) : radio_(radio) {}
    void Register();
    // The source's audio device hands the link PCM (16-bit interleaved at the link's format):
    // false without such a link up.
    bool SendPcm(Controller& source, const BdAddr& sink, const Bytes& pcm);
    // The stream of that link (the closed ones too), else null.
    const AvStream* StreamOf(const Controller& source, const BdAddr& sink) const;

    // What a scripted sink keeps of what it decoded: some seconds of stereo.
    static constexpr size_t kMaxKeptPcm = 2 * 1024 * 1024;
    // How long the radio waits before it looks again for a host's device it could not record
    // or play into.
    static constexpr uint64_t kRecordRetryMs = 500;

  private:
    void Follow(const ProfileLink& link, bool up);
    void Record(AvStream& stream, PcmFormat format);
    void StopRecording(AvStream& stream);
    void Drain(uint64_t linkId);
    void Carry(AvStream& stream, const Bytes& pcm);
    void Play(AvStream& stream, const Bytes& pcm, PcmFormat format);
    AvStream* OpenStream(uint64_t linkId);

    Radio& radio_;
    std::vector<std::unique_ptr<AvStream>> streams_;
};

AvMedia& AvMediaOf(Radio& radio);
void RegisterAvMedia(Radio& radio);

}  // namespace zorian
