// Records of the radio diagnostics: the maker's persistent-store PDU carried on its vendor
// channel, the vendor channel bytes, and the entries of the device list some controllers keep
// for their HID-proxy function. Integers little-endian.
#pragma once

#include "drivers/interface/driver_codes.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "driver records are little-endian");

// Kinds of an HCI request (0x2A0508): the driver returns the command's completion, or the
// vendor event a vendor-specific command raises.
inline constexpr uint16_t HCI_REQUEST_KIND_HCI = 2;
inline constexpr uint16_t HCI_REQUEST_KIND_VENDOR = 3;
// Most bytes an HCI request's reply holds.
inline constexpr size_t HCI_REPLY_MAX = 272;

// The vendor command that carries a maker channel: its parameters are the channel byte and the
// channel's payload; the reply is a length byte (payload + 1), the channel byte and the payload.
inline constexpr uint16_t HCI_VENDOR_CHANNEL_OPCODE = 0xFC00;
inline constexpr uint8_t VENDOR_CHANNEL_PS = 0xC2;       // persistent store (channel 2)
inline constexpr uint8_t VENDOR_CHANNEL_CONTROL = 0xCD;  // channel 13
inline constexpr uint8_t CHANNEL13_VERSION_QUERY = 0x7C;
inline constexpr uint16_t CHANNEL13_VERSION_ANSWER = 0x007D;
inline constexpr uint8_t CHANNEL13_SUSPEND = 5;
inline constexpr uint8_t CHANNEL13_RESUME = 7;
inline constexpr uint8_t CHANNEL13_HOST_BIT = 0x40;  // set in the third byte by most hosts

// Types and variables of a persistent-store PDU.
inline constexpr uint16_t MAKER_PDU_GET = 0;
inline constexpr uint16_t MAKER_PDU_RESPONSE = 1;
inline constexpr uint16_t MAKER_PDU_SET = 2;
inline constexpr uint16_t MAKER_VAR_PS_KEY = 0x7003;
inline constexpr uint16_t MAKER_VAR_RESET = 0x4001;
inline constexpr uint16_t MAKER_VAR_MODE_ON = 0x4007;
inline constexpr uint16_t MAKER_VAR_MODE_OFF = 0x4008;
inline constexpr uint16_t MAKER_VAR_KEY_A = 0x2834;
inline constexpr uint16_t MAKER_VAR_KEY_B = 0x2835;

#pragma pack(push, 1)

struct MakerPdu {
    uint16_t type;        // 0: MAKER_PDU_GET, _RESPONSE or _SET
    uint16_t words;       // 2: 9
    uint16_t sequence;    // 4
    uint16_t variable;    // 6
    uint16_t status;      // 8: 0 in requests and in a good response
    uint16_t key;         // 10: persistent-store key, else 0
    uint16_t valueWords;  // 12: 1
    uint16_t store;       // 14: 0
    uint16_t value;       // 16
};
static_assert(sizeof(MakerPdu) == 18);
static_assert(offsetof(MakerPdu, status) == 8 && offsetof(MakerPdu, value) == 16);
inline constexpr uint16_t MAKER_PDU_WORDS = sizeof(MakerPdu) / 2;

// One entry of a controller's device list. Chip type 2: address, class, one byte; chip type 1:
// the index byte first. Address and class least significant byte first.
struct RadioDeviceEntry {
    uint8_t bytes[10];
};
static_assert(sizeof(RadioDeviceEntry) == 10);
// The reply to a device-list read: status, count, then the entries that fit.
inline constexpr size_t RADIO_DEVICE_LIST_HEAD = 2;
inline constexpr uint8_t RADIO_DEVICE_LIST_MAX = 38;

#pragma pack(pop)

// Vendor commands of the diagnostics.
inline constexpr uint16_t HCI_READ_LOCAL_VERSION = 0x1001;
inline constexpr uint16_t HCI_READ_BUFFER_SIZE = 0x1005;
inline constexpr uint16_t HCI_READ_COUNTRY_CODE = 0x1007;
inline constexpr uint16_t HCI_READ_BD_ADDR = 0x1009;
inline constexpr uint16_t HCI_RESET = 0x0C03;
inline constexpr uint16_t HCI_READ_LOCAL_NAME = 0x0C14;
inline constexpr uint16_t HCI_VENDOR_COUNTRY = 0xFC0C;     // manufacturer 0
inline constexpr uint16_t HCI_VENDOR_FIRMWARE_0 = 0xFC0F;  // manufacturer 0: firmware text
inline constexpr uint16_t HCI_VENDOR_SETTING = 0xFC12;     // manufacturer 15: power, country
inline constexpr uint16_t HCI_VENDOR_MODE = 0xFC34;        // manufacturer 15
inline constexpr uint16_t HCI_VENDOR_VALUE_35 = 0xFC35;    // manufacturer 15
inline constexpr uint16_t HCI_VENDOR_LIST_READ_2 = 0xFC36;
inline constexpr uint16_t HCI_VENDOR_LIST_ADD_2 = 0xFC37;
inline constexpr uint16_t HCI_VENDOR_LIST_REMOVE_2 = 0xFC39;
inline constexpr uint16_t HCI_VENDOR_COMMAND_3B = 0xFC3B;
inline constexpr uint16_t HCI_VENDOR_FIRMWARE_28 = 0xFE00;  // manufacturer 28: firmware text
inline constexpr uint16_t HCI_VENDOR_LIST_REMOVE_1 = 0xFE02;
inline constexpr uint16_t HCI_VENDOR_LIST_READ_1 = 0xFE05;
