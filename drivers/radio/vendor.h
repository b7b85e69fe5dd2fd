// What a controller answers below the profiles: the vendor commands of its manufacturer (firmware
// texts, maker channels with the persistent store, power and country settings, the device list)
// and the requests of its transport device (USB instance and PCI or PC Card interface device ids,
// flags, maker PDUs over serial and interface devices).
#pragma once

#include "drivers/interface/diagnostics_records.h"
#include "drivers/radio/radio.h"

#include <deque>
#include <map>
#include <optional>
#include <span>

namespace zorian {

struct RadioDevice {
    BdAddr addr;
    DeviceClass cls;
    uint8_t flag = 0;
};

struct VendorState {
    // The transport device's ids (USB vendor and product, PCI vendor and device, PC Card
    // manufacturer and card), and whether an interface device sits on a PC Card, else on PCI.
    uint32_t deviceVendor = 0xF0A1;
    uint16_t deviceProduct = 0x0001;
    bool pcCard = false;
    std::string firmwareText = "Zorian firmware\r\n1.0";
    std::map<uint16_t, uint16_t> psKeys;  // persistent store of manufacturer 10
    uint8_t powerAdjust = 0;              // manufacturer 15
    uint8_t countryCode = 0;
    uint16_t channel13[2] = {4, 2};  // the version channel 13 gives
    bool suspended = false;
    uint8_t mode = 0;
    uint16_t value35 = 0x0102;
    std::vector<RadioDevice> devices;  // the device list, chip types 1 and 2
    std::deque<Bytes> makerPdus;       // answers waiting on the serial or interface device
};

// The controller's vendor state, made when first asked for.
VendorState& VendorOf(Controller& c);

// The reply to an HCI request the core stack does not answer itself; nullopt for an unknown
// command.
std::optional<Bytes> VendorAnswer(Controller& c, uint16_t opcode, std::span<const uint8_t> params);

void RegisterVendor(Radio& radio);

}  // namespace zorian
