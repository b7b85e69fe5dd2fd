// BNEP packets as a PAN link carries them between two controllers: an Ethernet frame from a
// host's network adapter goes on the air as a BNEP general Ethernet packet and comes off it as
// an Ethernet frame again. The receiving side also takes the compressed forms, whose missing
// addresses are the link's two ends.
#pragma once

#include "drivers/radio/bytes.h"

#include <array>
#include <optional>
#include <span>

namespace zorian {

using MacAddr = std::array<uint8_t, 6>;

// Packet types (low 7 bits of the first byte; bit 7 says extension headers follow).
inline constexpr uint8_t BNEP_GENERAL_ETHERNET = 0x00;
inline constexpr uint8_t BNEP_CONTROL = 0x01;
inline constexpr uint8_t BNEP_COMPRESSED_ETHERNET = 0x02;
inline constexpr uint8_t BNEP_COMPRESSED_SRC_ONLY = 0x03;
inline constexpr uint8_t BNEP_COMPRESSED_DST_ONLY = 0x04;
inline constexpr uint8_t BNEP_EXTENSION_FLAG = 0x80;

// An Ethernet header is destination, source, protocol; a frame is at least that.
inline constexpr size_t kEthernetHeaderLen = 14;
// The largest frame a network adapter hands over: a 1500-byte payload and the header.
inline constexpr size_t kMaxEthernetFrame = 1514;

// The general form of an Ethernet frame; nothing for a frame shorter than its header or longer
// than kMaxEthernetFrame.
std::optional<Bytes> BnepFromEthernet(std::span<const uint8_t> frame);

// The Ethernet frame a BNEP data packet carries. `sender` and `receiver` stand in for the
// addresses a compressed form leaves out. Nothing for control packets, unknown types, and
// packets whose fields or extension headers run past their end.
std::optional<Bytes> EthernetFromBnep(std::span<const uint8_t> packet, const MacAddr& sender,
                                      const MacAddr& receiver);

}  // namespace zorian
