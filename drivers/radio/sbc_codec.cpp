#include "drivers/radio/sbc_codec.h"

#include "drivers/interface/profile_link_records.h"

#include <sbc/sbc.h>

namespace zorian {
namespace {

constexpr uint8_t kBitpool = 53;  // the usual high-quality setting for 44.1 and 48 kHz stereo

uint8_t FrequencyOf(uint32_t rate) {
    switch (rate) {
        case 16000:
            return SBC_FREQ_16000;
        case 32000:
            return SBC_FREQ_32000;
        case 44100:
            return SBC_FREQ_44100;
        default:
            return SBC_FREQ_48000;
    }
}

uint32_t RateOf(uint8_t frequency) {
    static constexpr uint32_t kRates[] = {16000, 32000, 44100, 48000};
    return frequency < 4 ? kRates[frequency] : 0;
}

}  // namespace

std::optional<PcmFormat> PcmFormatOf(uint8_t avFormat) {
    static constexpr PcmFormat kFormats[] = {{16000, 2}, {32000, 2}, {44100, 2}, {48000, 2},
                                             {16000, 1}, {32000, 1}, {44100, 1}, {48000, 1}};
    if (avFormat > AV_FORMAT_LAST)
        return std::nullopt;
    return kFormats[avFormat];
}

struct SbcEncoder::State {
    sbc_t sbc{};
};

SbcEncoder::SbcEncoder(PcmFormat format) : state_(std::make_unique<State>()), format_(format) {
    sbc_init(&state_->sbc, 0);
    state_->sbc.frequency = FrequencyOf(format.rate);
    state_->sbc.mode = format.channels == 1 ? SBC_MODE_MONO : SBC_MODE_JOINT_STEREO;
    state_->sbc.subbands = SBC_SB_8;
    state_->sbc.blocks = SBC_BLK_16;
    state_->sbc.allocation = SBC_AM_LOUDNESS;
    state_->sbc.bitpool = format.channels == 1 ? 31 : kBitpool;
    state_->sbc.endian = SBC_LE;
}

SbcEncoder::~SbcEncoder() {
    sbc_finish(&state_->sbc);
}

Bytes SbcEncoder::Encode(const Bytes& pcm) {
    pending_.insert(pending_.end(), pcm.begin(), pcm.end());
    const size_t codeSize = sbc_get_codesize(&state_->sbc);
    const size_t frameLength = sbc_get_frame_length(&state_->sbc);
    Bytes frames;
    size_t used = 0;
    Bytes frame(frameLength);
    while (pending_.size() - used >= codeSize) {
        ssize_t written = 0;
        const ssize_t consumed = sbc_encode(&state_->sbc, pending_.data() + used, codeSize,
                                            frame.data(), frame.size(), &written);
        if (consumed <= 0 || written <= 0)
            break;
        used += static_cast<size_t>(consumed);
        frames.insert(frames.end(), frame.begin(), frame.begin() + written);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return frames;
}

struct SbcDecoder::State {
    sbc_t sbc{};
};

SbcDecoder::SbcDecoder() : state_(std::make_unique<State>()) {
    sbc_init(&state_->sbc, 0);
}

SbcDecoder::~SbcDecoder() {
    sbc_finish(&state_->sbc);
}

Bytes SbcDecoder::Decode(const Bytes& frames, PcmFormat* format) {
    Bytes pcm;
    uint8_t block[4096];
    size_t used = 0;
    while (used < frames.size()) {
        size_t written = 0;
        const ssize_t consumed = sbc_decode(&state_->sbc, frames.data() + used,
                                            frames.size() - used, block, sizeof block, &written);
        if (consumed <= 0)
            break;
        used += static_cast<size_t>(consumed);
        pcm.insert(pcm.end(), block, block + written);
        if (format)
            *format = {RateOf(state_->sbc.frequency),
                       static_cast<uint16_t>(state_->sbc.mode == SBC_MODE_MONO ? 1 : 2)};
    }
    return pcm;
}

}  // namespace zorian
