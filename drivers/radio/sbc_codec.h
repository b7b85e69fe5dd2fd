// SBC, the codec A/V media travels in: 16-bit little-endian interleaved PCM in, frames out, and
// back. The encoder takes the stream's rate and channel count (a link's AV_FORMAT_*); PCM is
// encoded in whole frames, the remainder kept for the next call.
#pragma once

#include "drivers/radio/bytes.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace zorian {

struct PcmFormat {
    uint32_t rate = 44100;
    uint16_t channels = 2;
    bool operator==(const PcmFormat&) const = default;
};

// The PCM format of a link's stream format byte; nullopt outside the table.
std::optional<PcmFormat> PcmFormatOf(uint8_t avFormat);

class SbcEncoder {
  public:
    explicit SbcEncoder(PcmFormat format);
    ~SbcEncoder();
    SbcEncoder(const SbcEncoder&) = delete;
    SbcEncoder& operator=(const SbcEncoder&) = delete;
    PcmFormat format() const { return format_; }
    // Appends the PCM and returns the frames it completes.
    Bytes Encode(const Bytes& pcm);

  private:
    struct State;
    std::unique_ptr<State> state_;
    PcmFormat format_;
    Bytes pending_;
};

class SbcDecoder {
  public:
    SbcDecoder();
    ~SbcDecoder();
    SbcDecoder(const SbcDecoder&) = delete;
    SbcDecoder& operator=(const SbcDecoder&) = delete;
    // Decodes whole frames; the rate and channels of the last frame come out in `format`.
    Bytes Decode(const Bytes& frames, PcmFormat* format = nullptr);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zorian
