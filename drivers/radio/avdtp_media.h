// A/V media on the radio: the source side's PCM is encoded as SBC at the stream format the link
// carries (a format change mid-link re-makes the encoder), the frames cross between the
// controllers, and the sink side decodes them into what the sink's audio device plays. This
// machine's sink side keeps the decoded PCM (the recording stand-in of the device).
#pragma once

#include "drivers/radio/radio.h"
#include "drivers/radio/sbc_codec.h"

#include <memory>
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
    Bytes played;              // PCM the sink's device got, in `playedFormat`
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

  private:
    void Follow(const ProfileLink& link, bool up);
    Radio& radio_;
    std::vector<std::unique_ptr<AvStream>> streams_;
};

AvMedia& AvMediaOf(Radio& radio);
void RegisterAvMedia(Radio& radio);

}  // namespace zorian
