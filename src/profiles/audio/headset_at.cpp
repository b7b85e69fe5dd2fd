#include "profiles/audio/headset_at.h"

namespace {

// The decimal number at the start of `text` (digits only, kept in 8 bits as the gain fields are).
BYTE LeadingNumber(std::string_view text) {
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = (value * 10 + static_cast<unsigned>(c - '0')) & 0xFFFF;
    }
    return static_cast<BYTE>(value);
}

bool NumberAfter(std::string_view line, std::string_view key, BYTE* gain) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos)
        return false;
    *gain = LeadingNumber(line.substr(at + key.size()));
    return true;
}

}  // namespace

HeadsetCommand ParseHeadsetCommand(std::string_view line, BYTE* gain) {
    *gain = 0;
    if (line.find("AT+CKPD=200") != std::string_view::npos)
        return HeadsetCommand::kButton;
    if (NumberAfter(line, "AT+VGM=", gain))
        return HeadsetCommand::kMicGain;
    if (NumberAfter(line, "AT+VGS=", gain))
        return HeadsetCommand::kSpeakerGain;
    return HeadsetCommand::kOther;
}

GatewayResult ParseGatewayResult(std::string_view line, BYTE* gain) {
    *gain = 0;
    if (line.find("RING") != std::string_view::npos)
        return GatewayResult::kRing;
    if (line.find("OK") != std::string_view::npos)
        return GatewayResult::kOk;
    if (line.find("ERROR") != std::string_view::npos)
        return GatewayResult::kError;
    if (NumberAfter(line, "+VGM=", gain))
        return GatewayResult::kMicGain;
    if (NumberAfter(line, "+VGS=", gain))
        return GatewayResult::kSpeakerGain;
    return GatewayResult::kOther;
}
