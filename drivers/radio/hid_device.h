// HID devices on the radio: a scripted device (keyboard or mouse) whose HID and PnP information
// records carry its report descriptor, and the host side of a HID link, where the driver hands
// the connected device to the kernel (uhid_node.h) and passes it the device's input reports.
// Only a device the host is bonded with gets a link.
#pragma once

#include "drivers/radio/radio.h"
#include "drivers/radio/uhid_node.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorian {

struct ProfileLink;

struct HidDeviceScript {
    uint8_t subclass = 0x40;  // HIDDeviceSubclass: 0x40 keyboard, 0x80 pointing device
    Bytes reportDescriptor;
    std::string serviceName = "Keyboard";
    std::optional<uint16_t> vendorId, productId;  // a PnP information record when set
    uint16_t version = 0x0100;
};

// Report descriptors of a boot keyboard (8-byte reports) and a three-button mouse (3 bytes).
Bytes BootKeyboardDescriptor();
Bytes BootMouseDescriptor();

// Gives the device its HID record (and PnP information record) and makes it offer HID links.
void ScriptHidDevice(Controller& device, const HidDeviceScript& script);

// What a host's kernel got of one connected device.
struct HidHostNode {
    Controller* host = nullptr;
    BdAddr device;
    Bytes reportDescriptor;
    std::unique_ptr<HidNode> node;  // uhid, or the recording stand-in
    HidNode::Kind kind = HidNode::Kind::Recording;
    std::vector<Bytes> reports;  // the last kMaxKeptReports handed on, oldest first
    size_t reportCount = 0;      // every report handed on
    bool open = true;            // false once the link went
};

// How many of a node's reports the radio keeps for a look from outside.
inline constexpr size_t kMaxKeptReports = 64;

class HidHosts {
  public:
    explicit HidHosts(Radio& radio) : radio_(radio) {}
    void Register();
    // The device sends an input report on its interrupt channel to the host: false without a
    // link up.
    bool SendReport(Controller& device, const BdAddr& host, const Bytes& report);
    // Every node a host got, the closed ones too (in the order made; only the last closed node
    // of a host and device is kept).
    const std::vector<std::unique_ptr<HidHostNode>>& Nodes() const { return nodes_; }

  private:
    void LinkUp(const ProfileLink& link);
    void LinkDown(const ProfileLink& link);
    HidHostNode* OpenNodeOf(const Controller& host, const BdAddr& device);

    Radio& radio_;
    std::vector<std::unique_ptr<HidHostNode>> nodes_;
};

// Each runs on the radio's thread.
HidHosts& HidHostsOf(Radio& radio);
void RegisterHidHosts(Radio& radio);

}  // namespace zorian
