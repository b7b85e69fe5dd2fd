#include "drivers/radio/bnep_frame.h"

namespace zorian {

std::optional<Bytes> BnepFromEthernet(std::span<const uint8_t> frame) {
    if (frame.size() < kEthernetHeaderLen || frame.size() > kMaxEthernetFrame)
        return std::nullopt;
    Bytes packet;
    packet.reserve(frame.size() + 1);
    packet.push_back(BNEP_GENERAL_ETHERNET);
    packet.insert(packet.end(), frame.begin(), frame.end());
    return packet;
}

std::optional<Bytes> EthernetFromBnep(std::span<const uint8_t> packet, const MacAddr& sender,
                                      const MacAddr& receiver) {
    if (packet.empty())
        return std::nullopt;
    const uint8_t type = packet[0] & 0x7F;
    const bool extended = (packet[0] & BNEP_EXTENSION_FLAG) != 0;
    size_t at = 1;
    auto take = [&](size_t n) -> std::optional<std::span<const uint8_t>> {
        if (packet.size() - at < n)
            return std::nullopt;
        auto field = packet.subspan(at, n);
        at += n;
        return field;
    };
    std::span<const uint8_t> dst(receiver), src(sender);
    switch (type) {
        case BNEP_GENERAL_ETHERNET: {
            auto d = take(6), s = take(6);
            if (!d || !s)
                return std::nullopt;
            dst = *d, src = *s;
            break;
        }
        case BNEP_COMPRESSED_ETHERNET:
            break;
        case BNEP_COMPRESSED_SRC_ONLY: {
            auto s = take(6);
            if (!s)
                return std::nullopt;
            src = *s;
            break;
        }
        case BNEP_COMPRESSED_DST_ONLY: {
            auto d = take(6);
            if (!d)
                return std::nullopt;
            dst = *d;
            break;
        }
        default:
            return std::nullopt;
    }
    auto protocol = take(2);
    if (!protocol)
        return std::nullopt;
    // Extension headers (type with a follow-on bit, length, body) sit between the protocol and
    // the payload; none of them matters to the frame.
    for (bool more = extended; more;) {
        auto head = take(2);
        if (!head || !take((*head)[1]))
            return std::nullopt;
        more = ((*head)[0] & BNEP_EXTENSION_FLAG) != 0;
    }
    const auto payload = packet.subspan(at);
    if (kEthernetHeaderLen + payload.size() > kMaxEthernetFrame)
        return std::nullopt;
    Bytes frame;
    frame.reserve(kEthernetHeaderLen + payload.size());
    frame.insert(frame.end(), dst.begin(), dst.end());
    frame.insert(frame.end(), src.begin(), src.end());
    frame.insert(frame.end(), protocol->begin(), protocol->end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace zorian
