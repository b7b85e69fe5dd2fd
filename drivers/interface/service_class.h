// The Bluetooth service classes, by their 16-bit value on the Bluetooth base UUID: what the
// configuration records, the SDP records, the connect requests and the driver's profile links
// name a service by. The one list of these numbers for the stack, the manager, the profiles and
// the driver.
#pragma once

#include <array>
#include <cstdint>

enum ServiceClass : uint16_t {
    UUID_SERIAL_PORT = 0x1101,
    UUID_LAN_ACCESS = 0x1102,  // LAN access using PPP
    UUID_DIALUP = 0x1103,      // dial-up networking
    UUID_IRMC_SYNC = 0x1104,
    UUID_OBJECT_PUSH = 0x1105,
    UUID_FILE_TRANSFER = 0x1106,
    UUID_IRMC_SYNC_COMMAND = 0x1107,
    UUID_HEADSET = 0x1108,
    UUID_CORDLESS_TELEPHONY = 0x1109,
    UUID_AUDIO_SOURCE = 0x110A,
    UUID_AUDIO_SINK = 0x110B,
    UUID_AV_REMOTE_TARGET = 0x110C,
    UUID_ADVANCED_AUDIO = 0x110D,
    UUID_AV_REMOTE = 0x110E,
    UUID_VIDEO_CONFERENCING = 0x110F,
    UUID_INTERCOM = 0x1110,
    UUID_FAX = 0x1111,
    UUID_HEADSET_GATEWAY = 0x1112,
    UUID_WAP = 0x1113,
    UUID_WAP_CLIENT = 0x1114,
    UUID_PANU = 0x1115,  // personal area networking: user
    UUID_NAP = 0x1116,   // network access point
    UUID_GN = 0x1117,    // group ad-hoc network
    UUID_DIRECT_PRINTING = 0x1118,
    UUID_REFERENCE_PRINTING = 0x1119,
    UUID_IMAGING = 0x111A,
    UUID_IMAGING_RESPONDER = 0x111B,
    UUID_IMAGING_ARCHIVE = 0x111C,
    UUID_IMAGING_REFERENCED_OBJECTS = 0x111D,
    UUID_HANDSFREE = 0x111E,
    UUID_HANDSFREE_GATEWAY = 0x111F,
    UUID_DIRECT_PRINTING_REFERENCED_OBJECTS = 0x1120,
    UUID_REFLECTED_UI = 0x1121,
    UUID_BASIC_PRINTING = 0x1122,
    UUID_PRINTING_STATUS = 0x1123,
    UUID_HID = 0x1124,
    UUID_HCRP = 0x1125,  // hardcopy cable replacement
    UUID_HCRP_PRINT = 0x1126,
};

// The Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB as it travels (most significant
// byte first), and a short value placed on it: the 128-bit form SDP, OBEX targets and the driver's
// records carry.
inline constexpr std::array<uint8_t, 16> kBaseUuidBytes = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

constexpr std::array<uint8_t, 16> BaseUuidBytes(uint32_t shortValue) {
    std::array<uint8_t, 16> uuid = kBaseUuidBytes;
    uuid[0] = static_cast<uint8_t>(shortValue >> 24);
    uuid[1] = static_cast<uint8_t>(shortValue >> 16);
    uuid[2] = static_cast<uint8_t>(shortValue >> 8);
    uuid[3] = static_cast<uint8_t>(shortValue);
    return uuid;
}
